/*
 * Answers each question about the machine from the test override if one is set, and otherwise from
 * firmware files, uname or the locale variables. The overrides live in one process-wide Facts
 * object guarded by a mutex; lookups copy a field out under the lock and do the real read after
 * releasing it. The scoped override saves the whole Facts object, merges its own fields in and
 * puts the saved one back at its end. The language and country functions share the same locale
 * splitting, so they agree on what counts as a real locale.
 */
#include "platform/sysinfo/SystemIdentity.h"

#include <sys/utsname.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

#include "platform/core/Environment.h"

namespace murmurquill::platform::sysinfo {
namespace {

constexpr std::size_t firmwareValueLimit = 2047;  // the caller's 2048-byte buffer less its terminator

// The mutex and the facts are function-local statics, built on first use, so a call from another
// file's static initialiser finds them constructed.
std::mutex& overrideMutex() {
  static std::mutex mutex;
  return mutex;
}

ScopedSystemIdentityOverride::Facts& activeOverride() {
  static ScopedSystemIdentityOverride::Facts facts;
  return facts;
}

// The outer optional says whether the fact is overridden, the inner one whether it has a value.
// Callers test only the outer one, so an override with an empty inner value is returned as nullopt
// and does not fall through to the real source.
template <typename T, typename Member>
std::optional<std::optional<T>> overridden(Member member) {
  std::lock_guard lock(overrideMutex());
  return activeOverride().*member;
}

std::optional<std::string> readFirmwareValue(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string value;
  char c = 0;
  while (in.get(c)) {
    // Tested before the append: a file of exactly 2047 bytes is accepted, and a 2048th byte makes
    // the value unreadable instead of cutting it short.
    if (value.size() == firmwareValueLimit) return std::nullopt;
    value.push_back(c);
  }
  // The kernel ends each attribute with one line feed of its own.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// "de_DE.UTF-8@euro" -> language "de", territory "DE".
struct LocaleName {
  std::string language;
  std::string territory;
};

// Drops the codeset and modifier first, then splits at the first separator: "de_DE.UTF-8@euro" is
// cut to "de_DE" and gives "de" and "DE". "eo" has no separator and keeps an empty territory;
// "_DE" has no language and is refused.
std::optional<LocaleName> splitLocale(std::string_view text) {
  if (text.empty() || text == "C" || text == "POSIX" || text.starts_with("C.")) return std::nullopt;
  const auto end = text.find_first_of(".@");
  if (end != std::string_view::npos) text = text.substr(0, end);
  LocaleName name;
  const auto separator = text.find_first_of("_-");
  name.language = std::string(text.substr(0, separator));
  if (separator != std::string_view::npos) name.territory = std::string(text.substr(separator + 1));
  if (name.language.empty()) return std::nullopt;
  return name;
}

std::string languageName(const LocaleName& name) {
  return name.territory.empty() ? name.language : name.language + "-" + name.territory;
}

// The first variable with a value decides, even if it names no language: with LC_ALL=C and
// LANG=de_DE the answer is "C", and LANG is not consulted.
std::optional<std::string> firstLocaleVariable(std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    if (auto value = environmentVariable(name)) return value;
  }
  return std::nullopt;
}

}  // namespace

// The firmware's attributes stay as they are while the process runs: each is read once, not by
// every request that names the machine.
std::optional<std::string> systemManufacturer() {
  if (auto o = overridden<std::string>(&ScopedSystemIdentityOverride::Facts::manufacturer)) return *o;
  // Initialised by the first call that gets past the override, so an overridden value never ends
  // up in it. A failed read is kept as well.
  static const std::optional<std::string> value = readFirmwareValue("/sys/class/dmi/id/sys_vendor");
  return value;
}

std::optional<std::string> systemProductName() {
  if (auto o = overridden<std::string>(&ScopedSystemIdentityOverride::Facts::productName)) return *o;
  static const std::optional<std::string> value = readFirmwareValue("/sys/class/dmi/id/product_name");
  return value;
}

std::optional<OsVersion> operatingSystemVersion() {
  if (auto o = overridden<OsVersion>(&ScopedSystemIdentityOverride::Facts::osVersion)) return *o;
  utsname names{};
  if (uname(&names) != 0) return std::nullopt;
  // "6.1.0-18-amd64": the first three numbers, a missing one read as 0.
  std::string_view release(names.release);
  std::uint32_t parts[3] = {0, 0, 0};
  const char* p = release.data();
  const char* end = release.data() + release.size();
  // For "6.1.0-18-amd64" this reads 6, 1 and 0 and stops at the dash; "6.8-rc1" stops after 8 and
  // leaves the third part 0. On an error from_chars leaves its target unchanged, so a later part
  // stays 0, while a failure on the first part means there is no version at all.
  for (int i = 0; i < 3; ++i) {
    auto [next, error] = std::from_chars(p, end, parts[i]);
    if (error != std::errc{}) {
      if (i == 0) return std::nullopt;
      break;
    }
    p = next;
    if (p == end || *p != '.') break;
    ++p;
  }
  return OsVersion{parts[0], parts[1], parts[2]};
}

std::vector<std::string> preferredUiLanguages() {
  {
    std::lock_guard lock(overrideMutex());
    // This field has one optional level only: an override that means "no languages" sets an empty
    // list.
    if (activeOverride().uiLanguages) return *activeOverride().uiLanguages;
  }
  std::vector<std::string> result;
  // LANGUAGE lists several, separated by colons; it counts only beside a real locale.
  const auto locale = firstLocaleVariable({"LC_ALL", "LC_MESSAGES", "LANG"});
  if (!locale || !splitLocale(*locale)) return result;
  if (auto list = environmentVariable("LANGUAGE")) {
    std::string_view rest(*list);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      // "pt_BR:en" gives "pt-BR", then "en". Empty entries and "C" are skipped because splitLocale
      // refuses them; order and duplicates are kept.
      if (auto name = splitLocale(rest.substr(0, colon))) result.push_back(languageName(*name));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Reached with an empty list when LANGUAGE is unset or holds no usable entry. The early return
  // above has already shown that this split succeeds.
  if (result.empty()) result.push_back(languageName(*splitLocale(*locale)));
  return result;
}

std::optional<std::string> defaultUiLanguage() {
  if (auto o = overridden<std::string>(&ScopedSystemIdentityOverride::Facts::defaultUiLanguage)) return *o;
  const auto locale = firstLocaleVariable({"LC_ALL", "LC_MESSAGES", "LANG"});
  if (!locale) return std::nullopt;
  const auto name = splitLocale(*locale);
  if (!name) return std::nullopt;
  return languageName(*name);
}

std::optional<std::string> defaultLocaleCountryCode() {
  if (auto o = overridden<std::string>(&ScopedSystemIdentityOverride::Facts::countryCode)) return *o;
  // LC_MESSAGES is left out here, unlike for the language: with LC_ALL unset, LC_MESSAGES=fr_FR
  // and LANG=de_DE, the language is "fr-FR" but the country "DE".
  const auto locale = firstLocaleVariable({"LC_ALL", "LANG"});
  if (!locale) return std::nullopt;
  const auto name = splitLocale(*locale);
  // Only the length is tested, so "es_419" has a language but no country.
  if (!name || name->territory.size() != 2) return std::nullopt;
  return name->territory;
}

ScopedSystemIdentityOverride::ScopedSystemIdentityOverride(Facts facts) {
  std::lock_guard lock(overrideMutex());
  auto& active = activeOverride();
  // Saved before the merge, so fields this override leaves unset keep an enclosing override's
  // values.
  previous_ = active;
  if (facts.manufacturer) active.manufacturer = std::move(facts.manufacturer);
  if (facts.productName) active.productName = std::move(facts.productName);
  if (facts.osVersion) active.osVersion = facts.osVersion;
  if (facts.uiLanguages) active.uiLanguages = std::move(facts.uiLanguages);
  if (facts.countryCode) active.countryCode = std::move(facts.countryCode);
  if (facts.defaultUiLanguage) active.defaultUiLanguage = std::move(facts.defaultUiLanguage);
}

ScopedSystemIdentityOverride::~ScopedSystemIdentityOverride() {
  std::lock_guard lock(overrideMutex());
  // Restores the whole object, not single fields, so overrides must end in reverse order of their
  // creation. Ending an outer one first would let the inner one bring the outer values back.
  activeOverride() = std::move(previous_);
}

}  // namespace murmurquill::platform::sysinfo
