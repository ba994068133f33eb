/*
 * Turns raw registry reads into a status plus a value and confirms writes by reading them back.
 * Single reads ask the hive for one type, while a group read takes several values of whatever
 * type, and both end in dwordOf or textOf, so both judge a value by the same rules. RegistryValues
 * keeps the results of a group read, and looking one up by name does not touch the registry again.
 */
#include "Services/Growth/Attribution/AttributionRegistryKey.h"

namespace murmurquill {

namespace reg = platform::registry;

namespace {

// A value read with any type allowed: a value of another type than asked is invalid, as a read
// restricted to the asked type answers for it.
RegistryDword dwordOf(platform::win32Error error, const reg::RegistryValue& value) {
  if (error == platform::win32::fileNotFound) return {RegistryReadStatus::missing, 0};
  if (error == platform::win32::unsupportedType || error == platform::win32::moreData) {
    return {RegistryReadStatus::invalid, 0};
  }
  if (error != platform::win32::success) return {RegistryReadStatus::failed, 0};
  // Matters for the group read, which names no type: a string value can arrive here with success
  // and is still no number.
  if (value.type != reg::ValueType::dword) return {RegistryReadStatus::invalid, 0};
  return {RegistryReadStatus::present, static_cast<std::uint32_t>(value.number)};
}

RegistryText textOf(platform::win32Error error, const reg::RegistryValue& value) {
  if (error == platform::win32::fileNotFound) return {RegistryReadStatus::missing, {}};
  if (error == platform::win32::unsupportedType || error == platform::win32::moreData) {
    return {RegistryReadStatus::invalid, {}};
  }
  if (error != platform::win32::success) return {RegistryReadStatus::failed, {}};
  // The limit of 127 counts bytes, and the loop below holds each byte to 1-127, so an embedded
  // zero or an accented UTF-8 letter makes the whole text invalid rather than cut short.
  if (value.type != reg::ValueType::string || value.text.size() > 127) return {RegistryReadStatus::invalid, {}};
  for (const char c : value.text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 127 || byte == 0) return {RegistryReadStatus::invalid, {}};
  }
  return {RegistryReadStatus::present, value.text};
}

}  // namespace

// A linear search that returns the first match, so for a name asked for twice the earlier entry
// answers.
const reg::RegistryHive::ValueRead* RegistryValues::find(std::string_view name) const {
  for (const auto& read : reads_) {
    if (read.name == name) return &read;
  }
  return nullptr;
}

RegistryDword RegistryValues::dword(std::string_view name) const {
  const auto* read = find(name);
  if (read == nullptr) return {RegistryReadStatus::failed, 0};
  return dwordOf(read->result, read->value);
}

RegistryText RegistryValues::text(std::string_view name) const {
  const auto* read = find(name);
  if (read == nullptr) return {RegistryReadStatus::failed, {}};
  return textOf(read->result, read->value);
}

AttributionRegistryKey::AttributionRegistryKey(reg::RegistryHive hive, std::string key)
    : hive_(std::move(hive)), key_(std::move(key)) {}

RegistryDword AttributionRegistryKey::readDword(std::string_view name) const {
  if (key_.empty()) return {RegistryReadStatus::failed, 0};
  reg::RegistryValue value;
  const auto error = hive_.getValue(key_, name, reg::restrictType::dword, value);
  return dwordOf(error, value);
}

bool AttributionRegistryKey::writeDword(std::string_view name, std::uint32_t value) {
  if (key_.empty() || hive_.setDword(key_, name, value) != platform::win32::success) return false;
  // A false does not mean the registry is unchanged: setDword may have succeeded and the read-back
  // found another number, another type or an error.
  return readDword(name).is(value);
}

RegistryText AttributionRegistryKey::readString(std::string_view name) const {
  if (key_.empty()) return {RegistryReadStatus::failed, {}};
  reg::RegistryValue value;
  const auto error = hive_.getValue(key_, name, reg::restrictType::string, value);
  return textOf(error, value);
}

bool AttributionRegistryKey::writeString(std::string_view name, std::string_view text) {
  if (key_.empty() || hive_.setString(key_, name, text) != platform::win32::success) return false;
  const auto back = readString(name);
  return back.status == RegistryReadStatus::present && back.value == text;
}

RegistryValues AttributionRegistryKey::read(std::initializer_list<std::string_view> names) const {
  RegistryValues values;
  values.reads_.reserve(names.size());
  for (const std::string_view name : names) values.reads_.emplace_back().name = name;
  if (key_.empty()) {
    // This code is none of those that dwordOf and textOf class as missing or invalid, so every
    // name answers failed, just as readDword and readString do for an empty key.
    for (auto& read : values.reads_) read.result = platform::win32::invalidParameter;
  } else {
    hive_.getValues(key_, values.reads_);
  }
  return values;
}

}  // namespace murmurquill
