#pragma once
// The round-trip property of a receipt document: what was read and written again reads back and
// writes the same text. The first read may normalise (defaults, dropped unknowns); from the first
// written text on, nothing may change.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include <pugixml.hpp>

#include "core/QvError.h"
#include "fuzz/FuzzCheck.h"

// TDocument has Deserialize(pugi::xml_node) and Serialize(). aReadBack reads a written text into a
// fresh document (the writers and readers do not frame the root the same way for every kind).
template <class TDocument>
void CheckRoundTrip(const uint8_t* aData, std::size_t aSize,
                    const std::function<void(const std::string&, TDocument&)>& aReadBack) {
  pugi::xml_document source;
  if (!source.load_buffer(aData, aSize, pugi::parse_default, pugi::encoding_utf8)) return;
  TDocument first;
  try {
    first.Deserialize(source);
  } catch (const EQvError&) {
    return;  // refused with a clear error: fine
  }
  const std::string written = first.Serialize();

  TDocument second;
  try {
    aReadBack(written, second);
  } catch (const std::exception& e) {
    QV_FUZZ_CHECK(false, "the written document does not read back (%s):\n%s", e.what(), written.c_str());
  }
  const std::string rewritten = second.Serialize();
  if (rewritten != written) {
    std::size_t at = 0;
    while (at < written.size() && at < rewritten.size() && written[at] == rewritten[at]) ++at;
    const std::size_t from = at < 120 ? 0 : at - 120;
    QV_FUZZ_CHECK(false, "read back and written again, the document changed at byte %zu:\n  written: ...%s\n  again:   ...%s",
                  at, written.substr(from, 240).c_str(), rewritten.substr(from, 240).c_str());
  }
}
