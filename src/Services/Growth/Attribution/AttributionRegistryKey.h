#pragma once
// The attribution state of this user in the registry: typed reads that tell a missing value from
// an unusable one, and writes that count only when the value reads back as written.
//
// Contract
// 1. `readDword` is present only for a REG_DWORD; a value of another type is invalid; any other
//    error is failed. `readString` is present only for a REG_SZ of at most 127 ASCII characters.
// 2. A write that another writer overtakes before its read-back (another process storing another
//    "DeviceId" at the same moment) counts as failed.
// 3. Not locked here: the attribution service holds its lock around every use.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry/Registry.h"

namespace murmurquill {

enum class RegistryReadStatus { missing, present, invalid, failed };

struct RegistryDword {
  RegistryReadStatus status = RegistryReadStatus::missing;
  std::uint32_t value = 0;
  bool is(std::uint32_t expected) const { return status == RegistryReadStatus::present && value == expected; }
};

struct RegistryText {
  RegistryReadStatus status = RegistryReadStatus::missing;
  std::string value;
};

class AttributionRegistryKey {
 public:
  AttributionRegistryKey(platform::registry::RegistryHive hive, std::string key);
  const std::string& key() const { return key_; }
  RegistryDword readDword(std::string_view name) const;
  bool writeDword(std::string_view name, std::uint32_t value);
  RegistryText readString(std::string_view name) const;
  bool writeString(std::string_view name, std::string_view text);

 private:
  platform::registry::RegistryHive hive_;
  std::string key_;
};

}  // namespace murmurquill
