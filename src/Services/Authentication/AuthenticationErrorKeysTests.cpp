/*
 * Pins the failure-to-key table by raw number, so renumbering the enumeration breaks the test just
 * as a changed key does.
 */
#include "Services/Authentication/AuthenticationErrorKeys.h"

#include <gtest/gtest.h>

#include <map>

namespace murmurquill {
namespace {

TEST(AuthenticationErrorMessageKey, IsATableNotAShiftedEnumeration) {
  // Number 2 gives the generic key between two numbers with keys of their own, which a table
  // shifted by one place would get wrong.
  const std::map<int, const char*> keys = {
      {0, "SignIn_ErrorRequiredFields"},
      {1, "Authentication_ErrorInvalidEmail"},
      {2, "Common_ErrorGeneric"},
      {3, "PasswordReset_ErrorWeakPassword"},
      {4, "PasswordReset_ErrorTooLong"},
      {11, "Common_ErrorGeneric"},
      {14, "Verification_ErrorIncorrectCode"},
      {15, "Verification_ErrorExpiredCode"},
      {16, "Authentication_ErrorRateLimited"},
      {17, "Common_ErrorGeneric"},
      {18, "SignIn_ErrorNetwork"},
      {21, "Common_ErrorGeneric"},
      {22, "SignIn_ErrorSessionExpired"},
      {23, "SignOut_ErrorSessionStillActive"},
      {24, "SignOut_ErrorOutcomeUnknown"},
      {25, "Common_ErrorGeneric"},
      {26, "Common_ErrorGeneric"},
  };
  for (const auto& [value, key] : keys) {
    // `key` is compared as text with the returned view, not by address.
    EXPECT_EQ(authenticationErrorMessageKey(static_cast<AuthenticationFailure>(value)), key) << value;
  }
}

}  // namespace
}  // namespace murmurquill
