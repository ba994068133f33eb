#pragma once
// Who is signed in, as the Profile page and the account menu show it: the visible name, the
// e-mail line and the avatar's initials, all from the sign-in profile.

#include <optional>
#include <string>

#include "Services/Authentication/AuthenticationRecords.h"

namespace murmurquill {

struct AccountIdentityTexts {
  std::u16string displayName;
  std::u16string email;
  std::u16string initials;
  friend bool operator==(const AccountIdentityTexts&, const AccountIdentityTexts&) = default;
};

// The first letter of the first two words; only U+0020 separates words. A word starting with a
// character outside the Basic Multilingual Plane gives the whole character, never half of it.
// "MQ" when the text names no word.
std::u16string displayInitials(std::u16string_view name);

// The profile's display name (when it is valid UTF-8 and not empty) or `defaultName`, the
// profile's e-mail, and the initials of the name shown.
AccountIdentityTexts accountIdentityTexts(const std::optional<AccountProfile>& profile, std::u16string defaultName);

}  // namespace murmurquill
