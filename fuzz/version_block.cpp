// Version blocks of executables found on disk: the ELF section table, its notes and the block.
// A block that parses must encode back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/crypto/VersionBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace crypto = murmurquill::platform::crypto;
  const std::span<const std::uint8_t> bytes(data, size);
  for (const auto& candidate :
       {crypto::findVersionNote(bytes), std::optional(std::vector(bytes.begin(), bytes.end()))}) {
    if (!candidate) continue;
    const auto block = crypto::parseVersionBlock(*candidate);
    if (block && crypto::encodeVersionBlock(*block) != *candidate) std::abort();
  }
  return 0;
}
