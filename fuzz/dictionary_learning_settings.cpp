// The self-learning setting of the dictionary.
#include "DictionaryReplyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzzDictionaryReply(data, size,
                             [](const nlohmann::json& reply) { (void)murmurquill::readLearningSettings(reply); });
}
