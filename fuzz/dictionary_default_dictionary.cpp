// The default dictionary: the look-up's array, or the created object.
#include "DictionaryReplyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzzDictionaryReply(data, size, [](const nlohmann::json& reply) {
    (void)murmurquill::readDefaultDictionary(reply.is_array() && reply.size() == 1 ? reply.front() : reply);
  });
}
