#include "Services/Backend/PrivacySettings.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace murmurquill {

bool addressesDataSync(const PrivacySettingChange& change) noexcept {
  return change.setting != PrivacySetting::privacyMode;
}

AccountPrivacySettings parsePrivacySettings(const nlohmann::json& object) {
  AccountPrivacySettings settings;
  settings.privacyModeEnabled = object.at("privacy_mode_enabled").get<bool>();
  settings.dataSyncEnabled = object.at("data_sync_enabled").get<bool>();
  return settings;
}

std::optional<AccountPrivacySettings> readPrivacyFile(const std::filesystem::path& directory) {
  if (directory.empty()) return std::nullopt;
  try {
    std::ifstream in(directory / privacyFileName, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parsePrivacySettings(nlohmann::json::parse(text));
  } catch (...) {
    // A privacy file that does not read holds no saved answer, which the caller is told.
    return std::nullopt;
  }
}

nlohmann::json privacyDocument(const AccountPrivacySettings& settings) {
  return nlohmann::json{{"data_sync_enabled", settings.dataSyncEnabled},
                        {"privacy_mode_enabled", settings.privacyModeEnabled}};
}

std::string privacyChangeBody(const PrivacySettingChange& change) {
  const char* member = addressesDataSync(change) ? "data_sync_enabled" : "privacy_mode_enabled";
  return nlohmann::json{{member, change.enabled}}.dump();
}

}  // namespace murmurquill
