#include "Services/Pairs/Upload/PairUploadReplies.h"

#include <nlohmann/json.hpp>

namespace murmurquill::pairs {

using Json = nlohmann::json;

bool readDataSyncEnabled(std::uint32_t status, std::string_view body) {
  if (status != 200) return false;
  const Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object()) return false;
  const auto found = parsed.find("data_sync_enabled");
  if (found == parsed.end()) return false;
  return found->get<bool>();
}

PairUploadReply readPairUploadReply(std::uint32_t status, std::string_view body, const std::string& audioId,
                                    const std::string& pairId) {
  if (status >= 200 && status <= 299) {
    const Json parsed = Json::parse(body, nullptr, false);
    const auto member = [&parsed](const char* key) {
      const auto found = parsed.find(key);
      return found != parsed.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    if (parsed.is_object() && member("audio_id") == audioId && member("pair_id") == pairId) {
      return PairUploadReply::confirmed;
    }
    return PairUploadReply::failed;
  }
  if (status == 409) return PairUploadReply::alreadyPresent;
  if (status == 400 || status == 422) return PairUploadReply::rejected;
  return PairUploadReply::failed;
}

}  // namespace murmurquill::pairs
