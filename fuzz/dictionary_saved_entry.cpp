// The stored entry answered to a save, read back into the entry's JSON form.
#include "DictionaryReplyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzzDictionaryReply(data, size, [](const nlohmann::json& reply) {
    const auto entry = murmurquill::readSavedEntry(reply, 1, 0);
    (void)murmurquill::parseDictionaryEntry(murmurquill::dictionaryEntryToJson(entry));
  });
}
