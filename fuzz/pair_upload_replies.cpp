// The backend's answers to the pair uploader: the privacy settings reply and the upload reply.
// The first byte picks the status among those the uploader tells apart.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Services/Pairs/Upload/PairUploadReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::uint32_t statuses[] = {200, 201, 204, 400, 401, 409, 422, 500};
  const std::uint32_t status = statuses[data[0] % 8];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    (void)murmurquill::pairs::readDataSyncEnabled(status, body);
  } catch (const nlohmann::json::exception&) {
    // A present member that is not a boolean: the documented refusal.
  }
  (void)murmurquill::pairs::readPairUploadReply(status, body, "audio-1", "pair-1");
  return 0;
}
