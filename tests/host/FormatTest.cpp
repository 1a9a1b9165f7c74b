#include <gtest/gtest.h>

#include "host/uQVTaxFreeWrapper.h"

TEST(WrapperFormat, XMLEscapeReplacesAmpersandFirst) {
  EXPECT_EQ(kTaxFreeWrapper::XMLEscape("a & b <c> \"d\" 'e'"), "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;");
  EXPECT_EQ(kTaxFreeWrapper::XMLEscape("&lt;"), "&amp;lt;");
  EXPECT_EQ(kTaxFreeWrapper::XMLEscape(""), "");
}

TEST(WrapperFormat, FormatCurrShortestPlainForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"154.50", "154.5"}, {"100", "100"}, {"0", "0"}, {"0.0001", "0.0001"}, {"-12.3400", "-12.34"}, {"1234567.5", "1234567.5"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(kTaxFreeWrapper::FormatCurr(Currency::Parse(in)), out) << in;
}

// The cleared records: OPEN and CLOSE start failed, the others empty, and Format shows them.
TEST(WrapperFormat, ClearedRecords) {
  kTaxFreeWrapper_OPEN open;
  open.ClearResult();
  std::string out, error;
  int16_t result = 0;
  open.Format(out, error, result);
  EXPECT_EQ(out, "<Handle>0</Handle>\r\n<Error>True</Error>\r\n<ErrorText></ErrorText>\r\n<LogFileName></LogFileName>");
  EXPECT_EQ(result, -1);

  kTaxFreeWrapper_GETSUPPORT support;
  support.ClearResult();
  support.Format(out, error, result);
  EXPECT_EQ(out, "<Url></Url>\r\n<Error>False</Error>\r\n<ErrorText></ErrorText>\r\n<LogFileName></LogFileName>");
  EXPECT_EQ(result, 0);
}
