#pragma once
// What the machine says about itself, in the form the client-identity callers read it: the
// firmware's maker and product names, the operating-system version triple, the user's preferred
// interface languages and the country of the user's default locale.
//
// Contract
// 1. Every read is done anew on each call; nothing is cached. All functions are thread-safe.
// 2. A fact that cannot be read is `nullopt` (or an empty list); nothing here throws except on
//    memory exhaustion.
// 3. Texts are UTF-8 exactly as the source holds them (no trimming: callers trim).
// 4. Linux sources: /sys/class/dmi/id/{sys_vendor,product_name} (at most 2047 bytes; longer counts
//    as unreadable), uname(2) release numbers, and the LANGUAGE / LC_ALL / LC_MESSAGES / LANG
//    environment ("de_DE.UTF-8" reads as "de-DE"; "C" and "POSIX" name no language).
// 5. Tests replace any of the facts with `ScopedSystemIdentityOverride`; overrides nest.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmurquill::platform::sysinfo {

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  friend bool operator==(const OsVersion&, const OsVersion&) = default;
};

std::optional<std::string> systemManufacturer();
std::optional<std::string> systemProductName();
std::optional<OsVersion> operatingSystemVersion();
// Language names such as "en-US", most preferred first; empty when none is known.
std::vector<std::string> preferredUiLanguages();
// The language of the user's default locale ("pt-BR" for LC_ALL, LC_MESSAGES or LANG of
// "pt_BR.UTF-8", the first of them that is set), whatever LANGUAGE lists; nullopt without one.
std::optional<std::string> defaultUiLanguage();
// Two-letter country of the default locale ("US"), or nullopt.
std::optional<std::string> defaultLocaleCountryCode();

// Test control. A field that is set replaces that fact while the override lives; a field set to
// an empty optional inside `Value` makes the fact unreadable.
class ScopedSystemIdentityOverride {
 public:
  template <typename T>
  using Value = std::optional<std::optional<T>>;  // outer empty: keep the real fact
  struct Facts {
    Value<std::string> manufacturer = std::nullopt;
    Value<std::string> productName = std::nullopt;
    Value<OsVersion> osVersion = std::nullopt;
    std::optional<std::vector<std::string>> uiLanguages = std::nullopt;
    Value<std::string> countryCode = std::nullopt;
    Value<std::string> defaultUiLanguage = std::nullopt;
  };
  explicit ScopedSystemIdentityOverride(Facts facts);
  ~ScopedSystemIdentityOverride();
  ScopedSystemIdentityOverride(const ScopedSystemIdentityOverride&) = delete;
  ScopedSystemIdentityOverride& operator=(const ScopedSystemIdentityOverride&) = delete;

 private:
  Facts previous_;
};

}  // namespace murmurquill::platform::sysinfo
