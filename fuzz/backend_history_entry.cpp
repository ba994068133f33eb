// History entries as the backend returns them, and their "created_at" timestamps.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "Services/Backend/HistoryEntryFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Both report bad input by throwing; anything else (a crash, a sanitizer report) is a finding.
  try {
    (void)murmurquill::parseHistoryEntry(text);
  } catch (const std::exception&) {
  }
  try {
    (void)murmurquill::parseHistoryTimestamp(text);
  } catch (const std::exception&) {
  }
  return 0;
}
