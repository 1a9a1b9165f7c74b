/*
 * Writes JSON values as compact 7-bit ASCII wire text. AppendString escapes one string through its
 * UTF-16 code units, and Append walks objects and arrays recursively, counting depth so that deep
 * input stops with EQvError. WireJson runs Append for either JSON kind, while JsonNestingExceeds
 * measures depth on raw text without parsing it.
 */
#include "driver/QvWireJson.h"

#include "core/QvError.h"
#include "core/QvUtf.h"

namespace {

// Deeper values come only from a hostile peer; refusing them keeps the writer's recursion bounded.
constexpr int kMaxDepth = 256;

void AppendString(std::string& aOut, std::string_view aText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  aOut += '"';
  for (char16_t unit : Utf8ToUtf16(aText)) {
    switch (unit) {
      case u'\b': aOut += "\\b"; break;
      case u'\t': aOut += "\\t"; break;
      case u'\n': aOut += "\\n"; break;
      case u'\f': aOut += "\\f"; break;
      case u'\r': aOut += "\\r"; break;
      case u'"': aOut += "\\\""; break;
      case u'/': aOut += "\\/"; break;
      case u'\\': aOut += "\\\\"; break;
      default:
        if (unit < 32 || unit >= 128) {
          aOut += "\\u";
          // Four hex digits, high nibble first: unit 0x1F gives shifts 12, 8, 4 and 0, which write
          // "001F".
          for (int shift = 12; shift >= 0; shift -= 4) aOut += kHex[(unit >> shift) & 0xF];
        } else {
          aOut += static_cast<char>(unit);
        }
    }
  }
  aOut += '"';
}

template <class TJson>
void Append(std::string& aOut, const TJson& aValue, int aDepth = 0) {
  // The root is depth 0, so a value nested 257 levels below it raises.
  if (aDepth > kMaxDepth) throw EQvError("JSON value nested too deeply");
  switch (aValue.type()) {
    case nlohmann::detail::value_t::object: {
      aOut += '{';
      bool first = true;
      for (auto it = aValue.begin(); it != aValue.end(); ++it) {
        if (!first) aOut += ',';
        first = false;
        AppendString(aOut, it.key());
        aOut += ':';
        Append(aOut, it.value(), aDepth + 1);
      }
      aOut += '}';
      break;
    }
    case nlohmann::detail::value_t::array: {
      aOut += '[';
      bool first = true;
      for (const auto& item : aValue) {
        if (!first) aOut += ',';
        first = false;
        Append(aOut, item, aDepth + 1);
      }
      aOut += ']';
      break;
    }
    case nlohmann::detail::value_t::string:
      AppendString(aOut, aValue.template get_ref<const std::string&>());
      break;
    // A discarded value, the result of a failed non-throwing parse, is written as null.
    case nlohmann::detail::value_t::discarded:
      aOut += "null";
      break;
    default:
      // null, booleans and numbers: the library's shortest round-trip form is plain ASCII.
      aOut += aValue.dump();
  }
}

}  // namespace

std::string WireJsonString(std::string_view aText) {
  std::string out;
  // The two quotes plus the text; escapes can still grow the string.
  out.reserve(aText.size() + 2);
  AppendString(out, aText);
  return out;
}

std::string WireJson(const nlohmann::ordered_json& aValue) {
  std::string out;
  Append(out, aValue);
  return out;
}

std::string WireJson(const nlohmann::json& aValue) {
  std::string out;
  Append(out, aValue);
  return out;
}

bool JsonNestingExceeds(std::string_view aText, int aLimit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : aText) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > aLimit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}
