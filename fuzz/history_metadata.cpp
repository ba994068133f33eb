// The metadata column of the history database, as the database file holds it. Whatever reads
// must write back and read again to the same fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Services/History/HistoryItem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  const auto fields = murmurquill::decodeHistoryMetadata(json);
  if (murmurquill::decodeHistoryMetadata(murmurquill::encodeHistoryMetadata(fields)) != fields) std::abort();
  return 0;
}
