// Never-failing JSON reads by path.
#include "base/uQV_JSONUtils.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "core/QvUtf.h"

using nlohmann::json;

namespace {

// Walks "a.b[2].c": names select object members, [n] array elements.
const json* Walk(const json& aRoot, const std::string& aPath) {
  // The path "items[2].code" takes member "items", then element 2 (the array needs at least 3),
  // skips the '.', then takes member "code". An empty path yields the root itself. Names end at
  // the next '.' or '[', so they cannot contain those.
  const json* node = &aRoot;
  size_t i = 0, n = aPath.size();
  while (i < n) {
    if (aPath[i] == '.') {
      ++i;
      // A trailing dot, two dots in a row, or ".[" make the whole path a miss.
      if (i == n || aPath[i] == '.' || aPath[i] == '[') return nullptr;
      continue;
    }
    if (aPath[i] == '[') {
      size_t close = aPath.find(']', i);
      if (close == std::string::npos || close == i + 1) return nullptr;
      size_t index = 0;
      // from_chars takes digits only: a sign, a blank ("[ 2]") or an index too large for size_t
      // all fail.
      auto [end, ec] = std::from_chars(aPath.data() + i + 1, aPath.data() + close, index);
      if (ec != std::errc() || end != aPath.data() + close) return nullptr;
      if (!node->is_array() || index >= node->size()) return nullptr;
      node = &(*node)[index];
      i = close + 1;
      continue;
    }
    size_t stop = aPath.find_first_of(".[", i);
    if (stop == std::string::npos) stop = n;
    if (!node->is_object()) return nullptr;
    auto it = node->find(aPath.substr(i, stop - i));
    if (it == node->end()) return nullptr;
    node = &*it;
    i = stop;
  }
  return node;
}

// Text of a scalar: strings as they are, numbers in shortest form, booleans as true/false.
std::string ScalarText(const json& aValue) {
  // Null, objects and arrays give "", the same as a missing path.
  switch (aValue.type()) {
    case json::value_t::string:
      return aValue.get_ref<const std::string&>();
    case json::value_t::number_integer:
      return std::to_string(aValue.get<int64_t>());
    case json::value_t::number_unsigned:
      return std::to_string(aValue.get<uint64_t>());
    case json::value_t::number_float: {
      std::string text = aValue.dump();  // shortest round-trip form
      // A float with no fraction, dumped as "12.0", comes back as "12".
      if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
      return text;
    }
    case json::value_t::boolean:
      return aValue.get<bool>() ? "true" : "false";
    default:
      return {};
  }
}

// Values out of range for Int give 0 rather than being clamped, and floats give 0 even when whole
// (3.0). Text must be a plain integer with an optional leading '+': "12a", "" and "+" give 0.
template <typename Int>
Int ReadInteger(const json* aValue) {
  if (!aValue) return 0;
  if (aValue->is_number_integer() || aValue->is_number_unsigned()) {
    if (aValue->is_number_unsigned()) {
      uint64_t u = aValue->get<uint64_t>();
      return u <= static_cast<uint64_t>(std::numeric_limits<Int>::max()) ? static_cast<Int>(u) : 0;
    }
    int64_t v = aValue->get<int64_t>();
    return v >= std::numeric_limits<Int>::min() && v <= std::numeric_limits<Int>::max() ? static_cast<Int>(v) : 0;
  }
  if (aValue->is_string()) {
    const std::string& s = aValue->get_ref<const std::string&>();
    Int v = 0;
    const char* first = s.data();
    if (!s.empty() && s[0] == '+') ++first;
    auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() && first != end ? v : 0;
  }
  return 0;
}

}  // namespace

// Any exception while walking becomes a miss; each getter below guards its own conversion the same
// way.
const json* tQV_JSONUtils::Find(const json& aObject, const std::string& aPath) {
  try {
    return Walk(aObject, aPath);
  } catch (...) {
    return nullptr;
  }
}

std::string tQV_JSONUtils::GetString(const json& aObject, const std::string& aPath) {
  try {
    const json* v = Walk(aObject, aPath);
    return v ? ScalarText(*v) : std::string();
  } catch (...) {
    return {};
  }
}

int32_t tQV_JSONUtils::GetInteger(const json& aObject, const std::string& aPath) {
  try {
    return ReadInteger<int32_t>(Walk(aObject, aPath));
  } catch (...) {
    return 0;
  }
}

int64_t tQV_JSONUtils::GetInt64(const json& aObject, const std::string& aPath) {
  try {
    return ReadInteger<int64_t>(Walk(aObject, aPath));
  } catch (...) {
    return 0;
  }
}

bool tQV_JSONUtils::GetBoolean(const json& aObject, const std::string& aPath) {
  try {
    const json* v = Walk(aObject, aPath);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    // Numbers count as false: 1 does not read as true, while "TRUE" does.
    return v->is_string() && SameText(v->get_ref<const std::string&>(), "true");
  } catch (...) {
    return false;
  }
}

Currency tQV_JSONUtils::GetCurrency(const json& aObject, const std::string& aPath) {
  try {
    const json* v = Walk(aObject, aPath);
    // Booleans, null and containers give a zero Currency. Numbers go through ScalarText, so 12.5
    // is parsed from "12.5".
    if (!v || !(v->is_number() || v->is_string())) return Currency();
    return Currency::TryParse(ScalarText(*v)).value_or(Currency());
  } catch (...) {
    return Currency();
  }
}

const json* tQV_JSONUtils::GetObject(const json& aObject, const std::string& aPath) {
  // Find already turns an exception into nullptr, so no guard is needed here.
  const json* v = Find(aObject, aPath);
  return v && v->is_object() ? v : nullptr;
}

const json* tQV_JSONUtils::GetArray(const json& aObject, const std::string& aPath) {
  const json* v = Find(aObject, aPath);
  return v && v->is_array() ? v : nullptr;
}
