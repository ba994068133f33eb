#pragma once
// The attribution state of this user in the registry: typed reads that tell a missing value from
// an unusable one, and writes that count only when the value reads back as written.
//
// Contract
// 1. `readDword` is present only for a REG_DWORD; a value of another type is invalid; any other
//    error is failed. `readString` is present only for a REG_SZ of at most 127 ASCII characters.
// 2. A write that another writer overtakes before its read-back (another process storing another
//    "DeviceId" at the same moment) counts as failed.
// 3. `read` takes several values from one read of the key, for a step that decides on them
//    together; each answers as readDword or readString of it would have at that moment.
// 4. Not locked here: the attribution service holds its lock around every use.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

// Values of the key as one read found them.
class RegistryValues {
 public:
  // What readDword / readString of `name` would have answered; failed for a name not read.
  RegistryDword dword(std::string_view name) const;
  RegistryText text(std::string_view name) const;

 private:
  friend class AttributionRegistryKey;
  const platform::registry::RegistryHive::ValueRead* find(std::string_view name) const;
  std::vector<platform::registry::RegistryHive::ValueRead> reads_;
};

class AttributionRegistryKey {
 public:
  AttributionRegistryKey(platform::registry::RegistryHive hive, std::string key);
  const std::string& key() const { return key_; }
  RegistryDword readDword(std::string_view name) const;
  bool writeDword(std::string_view name, std::uint32_t value);
  RegistryText readString(std::string_view name) const;
  RegistryValues read(std::initializer_list<std::string_view> names) const;
  bool writeString(std::string_view name, std::string_view text);

 private:
  platform::registry::RegistryHive hive_;
  std::string key_;
};

}  // namespace murmurquill
