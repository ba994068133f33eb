// A page of the listing of every dictionary item, and the entries it carries.
#include "DictionaryReplyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzzDictionaryReply(data, size,
                             [](const nlohmann::json& reply) { (void)murmurquill::readDictionaryListPage(reply, 1); });
}
