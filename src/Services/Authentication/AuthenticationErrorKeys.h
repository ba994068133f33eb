#pragma once
// The one table from a failure code to the localization key of its message, shared by every page
// that shows authentication failures.

#include <string_view>

#include "Services/Authentication/AuthenticationSnapshot.h"

namespace murmurquill {

// Codes without a message of their own, and values outside the enumeration, give
// "Common_ErrorGeneric". Not a shifted copy of the enumeration: `weakPassword` has no message of
// its own, while `passwordTooShort` gives the weak-password message.
std::string_view authenticationErrorMessageKey(AuthenticationFailure code);

}  // namespace murmurquill
