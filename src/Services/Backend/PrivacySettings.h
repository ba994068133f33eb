#pragma once
// The account's two privacy switches as the backend keeps them (privacy mode and data sync), the
// copy of the last answer in "privacy.json", and the wire forms of both.
//
// Contract
// 1. `parsePrivacySettings` takes a JSON object holding both members as booleans, or throws.
// 2. `readPrivacyFile` never throws: no directory, no file, or a file that does not read as both
//    booleans gives nothing.
// 3. Free functions without shared state: callable from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Services/Backend/SettingsResultCallback.h"

namespace murmurquill {

// Privacy mode is 0; every other value addresses data sync.
enum class PrivacySetting : std::int32_t { privacyMode = 0, dataSync = 1 };

struct PrivacySettingChange {
  PrivacySetting setting = PrivacySetting::privacyMode;
  bool enabled = false;
  friend bool operator==(const PrivacySettingChange&, const PrivacySettingChange&) = default;
};

struct AccountPrivacySettings {
  bool privacyModeEnabled = false;
  bool dataSyncEnabled = false;
  friend bool operator==(const AccountPrivacySettings&, const AccountPrivacySettings&) = default;
};

struct PrivacySettingsSnapshot {
  std::optional<AccountPrivacySettings> settings;     // the last known values
  std::optional<PrivacySettingChange> pendingChange;  // submitted and not yet completed
};

using PrivacySettingsCallback = ISettingsResultCallback<std::optional<AccountPrivacySettings>>;

class IPrivacySettingsService {
 public:
  virtual ~IPrivacySettingsService() = default;
  // The last known settings and the pending change; answers from memory at once.
  virtual PrivacySettingsSnapshot privacySettings() = 0;
  // Without a change only refreshes. The callback gets the backend's settings, or nothing on any
  // failure, on the client's worker thread. Turning data sync off pauses clipboard sync at once,
  // before the backend answers, also when the request later fails.
  virtual void updatePrivacySettings(std::optional<PrivacySettingChange> change,
                                     std::unique_ptr<PrivacySettingsCallback> callback) = 0;
};

constexpr const char* privacyFileName = "privacy.json";

bool addressesDataSync(const PrivacySettingChange& change) noexcept;

AccountPrivacySettings parsePrivacySettings(const nlohmann::json& object);
std::optional<AccountPrivacySettings> readPrivacyFile(const std::filesystem::path& directory);
// {"data_sync_enabled":b,"privacy_mode_enabled":b}, as "privacy.json" holds it.
nlohmann::json privacyDocument(const AccountPrivacySettings& settings);
// {"privacy_mode_enabled":b} for privacy mode, {"data_sync_enabled":b} otherwise; compact.
std::string privacyChangeBody(const PrivacySettingChange& change);

}  // namespace murmurquill
