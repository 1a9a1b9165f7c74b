// Typed accessors: defaults for missing elements, conversions, and the wrapped error texts.
#include <gtest/gtest.h>

#include <functional>

#include "core/QvError.h"
#include "receipt/uQvReceipt.h"

namespace {

using U = krptUtil;

// Holds one case's parsed document. A parse failure is only a non-fatal expectation that names the
// XML, so the remaining checks of that case still run.
struct Doc {
  pugi::xml_document doc;
  // Uses pugixml's default parse options, unlike the blanks-only case further down, which passes
  // U::kParseOptions.
  explicit Doc(const char* aXml) { EXPECT_TRUE(doc.load_string(aXml)) << aXml; }
  pugi::xml_node root() const { return doc.document_element(); }
};

// Returns the text of the EQvError the call throws, or the marker "<no error>" if the call returns
// normally. An exception of any other type escapes and fails the test.
std::string ErrorOf(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const EQvError& e) {
    return e.what();
  }
  return "<no error>";
}

// Dereferences TryEncodeDate's result without checking it, so callers must pass only real calendar
// dates.
TDateTime Date(int y, int m, int d) { return *TryEncodeDate(y, m, d); }

// Raw() is the amount scaled by 10000: 12.5 gives 125000, and 1.23456 gives 12345.6, which rounds
// to 12346. Exact halves go to the even neighbour: 0.00005 is 0.5 units and becomes 0, while
// 0.00015 is 1.5 units and becomes 2. An empty element and a missing element both read as 0.
TEST(KrptUtilAccessors, CurrencyValues) {
  struct Case {
    const char* xml;
    int64_t raw;
  } cases[] = {
      {"<R><Amount>12.5</Amount></R>", 125000},
      {"<R><Amount/></R>", 0},
      {"<R/>", 0},
      {"<R><Amount>1.23456</Amount></R>", 12346},
      {"<R><Amount>-3.25</Amount></R>", -32500},
      {"<R><Amount>0.00005</Amount></R>", 0},  // ties to even
      {"<R><Amount>0.00015</Amount></R>", 2},
      {"<R><Other>5</Other><Amount>7</Amount><Amount>8</Amount></R>", 70000},  // first match only
  };
  // Each row parses its own document, and the XML is streamed into the failure message so a
  // failing row can be identified.
  for (const auto& c : cases) {
    Doc d(c.xml);
    EXPECT_EQ(U::GetNodeValueAsCurrency(d.root(), "Amount").Raw(), c.raw) << c.xml;
  }
}

// Only direct children are searched, and the name must match exactly. The nested Amount and the
// lowercase amount both leave "Amount" unmatched, so the currency read falls back to its
// missing-element value of 0.
TEST(KrptUtilAccessors, LookupIsDirectChildAndCaseSensitive) {
  Doc d("<R><Inner><Amount>5</Amount></Inner><amount>6</amount></R>");
  EXPECT_EQ(U::GetNodeValueAsCurrency(d.root(), "Amount").Raw(), 0);
  EXPECT_FALSE(U::HasNode(d.root(), "Amount"));
  EXPECT_TRUE(U::HasNode(d.root(), "amount"));
  EXPECT_TRUE(U::HasNode(d.root(), "Inner"));
}

// Each failure is an EQvError that reads "Error in processing node <name> as <kind>.", then CRLF,
// then the inner conversion message. An empty element is an error for boolean and date, although
// currency and integer read it as 0. A comma decimal, a value too large for the integer result, a
// two-digit year, a day that does not exist and a datetime without its time part are all rejected.
TEST(KrptUtilAccessors, WrappedErrorTexts) {
  struct Case {
    const char* xml;
    // The accessor under test, already bound to its element name. It receives the root of the
    // row's own document.
    std::function<void(pugi::xml_node)> call;
    std::string message;
  } cases[] = {
      {"<R><Amount>12,50</Amount></R>", [](pugi::xml_node n) { U::GetNodeValueAsCurrency(n, "Amount"); },
       "Error in processing node Amount as currency.\r\n'12,50' is not a valid floating point value"},
      {"<R><Size>x</Size></R>", [](pugi::xml_node n) { U::GetNodeValueAsInteger(n, "Size"); },
       "Error in processing node Size as integer.\r\n'x' is not a valid integer value"},
      {"<R><Size>99999999999</Size></R>", [](pugi::xml_node n) { U::GetNodeValueAsInteger(n, "Size"); },
       "Error in processing node Size as integer.\r\n'99999999999' is not a valid integer value"},
      {"<R><HRI/></R>", [](pugi::xml_node n) { U::GetNodeValueAsBoolean(n, "HRI", true); },
       "Error in processing node HRI as boolean.\r\n'' is not a valid boolean value"},
      {"<R><HRI>yes</HRI></R>", [](pugi::xml_node n) { U::GetNodeValueAsBoolean(n, "HRI", true); },
       "Error in processing node HRI as boolean.\r\n'yes' is not a valid boolean value"},
      {"<R><CustomerDateOfBirth/></R>", [](pugi::xml_node n) { U::GetNodeValueAsDate(n, "CustomerDateOfBirth"); },
       "Error in processing node CustomerDateOfBirth as date.\r\nDate Format invalid: []"},
      {"<R><D>80-07-01</D></R>", [](pugi::xml_node n) { U::GetNodeValueAsDate(n, "D"); },
       "Error in processing node D as date.\r\nDate Format invalid: [80-07-01]"},
      {"<R><T>2024-02-30T10:00:00</T></R>", [](pugi::xml_node n) { U::GetNodeValueAsDateTime(n, "T"); },
       "Error in processing node T as datetime.\r\nDateTime Format invalid: [2024-02-30T10:00:00]"},
      {"<R><T>2024-03-05</T></R>", [](pugi::xml_node n) { U::GetNodeValueAsDateTime(n, "T"); },
       "Error in processing node T as datetime.\r\nDateTime Format invalid: [2024-03-05]"},
      {"<R><Code><a>1</a></Code></R>", [](pugi::xml_node n) { U::GetNodeValueAsString(n, "Code"); },
       "Error in processing node Code as string.\r\nElement \"Code\" does not contain a single text node"},
  };
  // The lambda captures d and c by reference. Both outlive the ErrorOf call, which runs the lambda
  // before returning.
  for (const auto& c : cases) {
    Doc d(c.xml);
    EXPECT_EQ(ErrorOf([&] { c.call(d.root()); }), c.message) << c.xml;
  }
}

// A missing boolean returns the supplied default. Words are matched in any case (FALSE, True).
// Numeric text is true unless it equals zero, so -2.5 and 0.00001 are true and 0e5 is false.
// Integers accept a leading blank and a sign, and an empty or missing element gives 0. Strings
// come back with entities and CDATA already resolved.
TEST(KrptUtilAccessors, BooleansIntegersAndStrings) {
  Doc d("<R><A>FALSE</A><B>1</B><C>0</C><D>True</D><E>-2.5</E><F>0.00001</F><G>0e5</G><I/><J> 42</J><K>-7</K>"
        "<S>x &amp; y</S><Empty/><Cd><![CDATA[a<b]]></Cd></R>");
  auto r = d.root();
  EXPECT_TRUE(U::GetNodeValueAsBoolean(r, "Missing", true));
  EXPECT_FALSE(U::GetNodeValueAsBoolean(r, "Missing", false));
  EXPECT_FALSE(U::GetNodeValueAsBoolean(r, "A", true));
  EXPECT_TRUE(U::GetNodeValueAsBoolean(r, "B", false));
  EXPECT_FALSE(U::GetNodeValueAsBoolean(r, "C", true));
  EXPECT_TRUE(U::GetNodeValueAsBoolean(r, "D", false));
  EXPECT_TRUE(U::GetNodeValueAsBoolean(r, "E", false));
  EXPECT_TRUE(U::GetNodeValueAsBoolean(r, "F", false));
  EXPECT_FALSE(U::GetNodeValueAsBoolean(r, "G", true));
  EXPECT_EQ(U::GetNodeValueAsInteger(r, "I"), 0);
  EXPECT_EQ(U::GetNodeValueAsInteger(r, "Missing"), 0);
  EXPECT_EQ(U::GetNodeValueAsInteger(r, "J"), 42);
  EXPECT_EQ(U::GetNodeValueAsInteger(r, "K"), -7);
  EXPECT_EQ(U::GetNodeValueAsString(r, "S"), "x & y");
  EXPECT_EQ(U::GetNodeValueAsString(r, "Empty"), "");
  EXPECT_EQ(U::GetNodeValueAsString(r, "Missing"), "");
  EXPECT_EQ(U::GetNodeValueAsString(r, "Cd"), "a<b");
}

// Dates accept '-' or '/' as the separator and ignore a trailing time part, and a missing element
// gives 0. Datetimes keep milliseconds (.250). A +01:00 offset is dropped without shifting the
// clock time, so 14:07:09 stays 14:07:09. The Try variant returns 0 instead of throwing when the
// text is unparseable or the element is missing.
TEST(KrptUtilAccessors, DatesByPosition) {
  Doc d("<R><A>1980-07-01</A><B>1980/07/01</B><C>1980-07-01T12:00:00</C>"
        "<T1>2024-01-31T23:59:59</T1><T2>2024-03-05T14:07:09.250</T2><T3>2024-03-05T14:07:09+01:00</T3>"
        "<Bad>nonsense</Bad></R>");
  auto r = d.root();
  EXPECT_EQ(U::GetNodeValueAsDate(r, "A"), Date(1980, 7, 1));
  EXPECT_EQ(U::GetNodeValueAsDate(r, "B"), Date(1980, 7, 1));
  EXPECT_EQ(U::GetNodeValueAsDate(r, "C"), Date(1980, 7, 1));
  EXPECT_EQ(U::GetNodeValueAsDate(r, "Missing"), 0);
  EXPECT_EQ(U::GetNodeValueAsDateTime(r, "T1"), *TryEncodeDateTime(2024, 1, 31, 23, 59, 59, 0));
  EXPECT_EQ(U::GetNodeValueAsDateTime(r, "T2"), *TryEncodeDateTime(2024, 3, 5, 14, 7, 9, 250));
  EXPECT_EQ(U::GetNodeValueAsDateTime(r, "T3"), *TryEncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
  EXPECT_EQ(U::TryGetNodeValueAsDateTime(r, "Bad"), 0);
  EXPECT_EQ(U::TryGetNodeValueAsDateTime(r, "Missing"), 0);
  EXPECT_EQ(U::TryGetNodeValueAsDateTime(r, "T1"), *TryEncodeDateTime(2024, 1, 31, 23, 59, 59, 0));
}

// Attribute names are matched case-sensitively, and a missing attribute reads as an empty string.
// AddNode appends the new element as the last child of its parent.
TEST(KrptUtilAccessors, AttributesAndAddNode) {
  Doc d("<R Handle=\"7\"><C Handle=\"8\"/></R>");
  EXPECT_EQ(U::GetAttributeValueAsString(d.root(), "Handle"), "7");
  EXPECT_EQ(U::GetAttributeValueAsString(d.root(), "handle"), "");
  EXPECT_EQ(U::GetAttributeValueAsString(d.root(), "Other"), "");

  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Root");
  pugi::xml_node a = U::AddNode(root, "A", "");
  U::AddNode(a, "B", "x<y");
  U::AddNode(root, "C", "2");
  EXPECT_EQ(a.parent(), root);
  EXPECT_EQ(root.last_child().name(), std::string("C"));
  EXPECT_EQ(U::GetNodeValueAsString(a, "B"), "x<y");
  // a's first child is B, and B's first child is the text node holding "x<y". A non-empty value
  // therefore produces a text child.
  EXPECT_FALSE(a.first_child().first_child().empty());
  // AddNode returns the new element. An empty value leaves it without children, which is why it is
  // saved as <E/>.
  EXPECT_TRUE(U::AddNode(root, "E", "").first_child().empty());

  // With no extra arguments, SaveDocument writes raw output with a declaration and escapes text on
  // the way out.
  EXPECT_EQ(U::SaveDocument(doc), "<?xml version=\"1.0\"?><Root><A><B>x&lt;y</B></A><C>2</C><E/></Root>");
  EXPECT_EQ(U::SaveDocument(doc, "  ", pugi::format_default),
            "<?xml version=\"1.0\"?>\n<Root>\n  <A>\n    <B>x&lt;y</B>\n  </A>\n  <C>2</C>\n  <E />\n</Root>\n");
}

// Blanks-only text survives parsing with the system's options; typed values read it as empty.
TEST(KrptUtilAccessors, BlanksOnlyTextIsKeptAsTextAndEmptyAsValue) {
  pugi::xml_document doc;
  // U::kParseOptions keeps whitespace-only text nodes; the default options used elsewhere would
  // drop them.
  ASSERT_TRUE(doc.load_string("<R><S>  </S><N> </N><M>\t</M><B> </B><D> </D><T> </T></R>", U::kParseOptions));
  pugi::xml_node r = doc.first_child();
  EXPECT_EQ(U::GetNodeValueAsString(r, "S"), "  ");
  EXPECT_EQ(U::GetNodeValueAsInteger(r, "N"), 0);
  EXPECT_EQ(U::GetNodeValueAsCurrency(r, "M"), Currency());
  EXPECT_THROW(U::GetNodeValueAsBoolean(r, "B", true), EQvError);  // as an empty flag
  EXPECT_THROW(U::GetNodeValueAsDate(r, "D"), EQvError);  // as an empty date
  // Blank text decodes to cid_NA for customer id types, throws for alignment, and gives an empty
  // set for effects.
  EXPECT_EQ(U::DecodeCustomerIdType(U::GetNodeValueAsString(r, "T")), cid_NA);
  EXPECT_THROW(U::DecodeAlignment(U::GetNodeValueAsString(r, "T")), EQvError);
  EXPECT_TRUE(U::DecodeEffects(" ").Empty());
}

}  // namespace
