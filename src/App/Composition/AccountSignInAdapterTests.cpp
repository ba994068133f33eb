#include "App/Composition/AccountSignInAdapter.h"

#include "Services/Authentication/AuthenticationTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmurquill {
namespace {

using testing::ScriptedAuthenticationStateSource;
using testing::sessionExpiredSnapshot;
using testing::signedInSnapshot;
using testing::signingOutSnapshot;
using testing::stateSnapshot;

class RecordingBinding final : public ILocalPreferencesAccountBinding {
 public:
  explicit RecordingBinding(std::vector<std::string>& log) : log_(log) {}
  void bindAccount(AccountPreferenceScope scope) override { log_.push_back("bind:" + scope.environment + "/" + scope.accountId); }
  void unbindAccount() override { log_.push_back("unbind"); }

 private:
  std::vector<std::string>& log_;
};

TEST(AccountSignInAdapter, ConvertsStateFailureAndAccount) {
  const auto a = toAccountSignInSnapshot(signedInSnapshot("user_a"));
  EXPECT_EQ(a.stateCode, signInStateSignedIn);
  EXPECT_FALSE(a.lastErrorCode);
  EXPECT_EQ(a.accountId, "user_a");
  const auto expired = toAccountSignInSnapshot(sessionExpiredSnapshot());
  EXPECT_EQ(expired.stateCode, signInStateFailed);
  EXPECT_EQ(expired.lastErrorCode, signInErrorSessionExpired);
  EXPECT_FALSE(expired.accountId);
  EXPECT_EQ(toAccountSignInSnapshot(stateSnapshot(AuthenticationState::signedOut)).stateCode, signInStateSignedOut);
}

// The binding must see a change before anything registered later with the authentication state
// (the runtime coordinator), and must rebind when another account signs in without a sign-out.
TEST(AccountSignInAdapter, BindingFollowsAccountsBeforeLaterObservers) {
  std::vector<std::string> log;
  ScriptedAuthenticationStateSource source;
  source.setSilently(signedInSnapshot("user_a"));
  RecordingBinding binding(log);
  auto adapter = AccountSignInAdapter::create(source);
  auto preferenceBinding = AccountPreferenceBindingCoordinator::create(*adapter, binding, "test");
  EXPECT_EQ(log, (std::vector<std::string>{"bind:test/user_a"})) << "an account already signed in is bound at once";

  struct Later final : IAuthenticationStateObserver {
    std::vector<std::string>* log = nullptr;
    void onAuthenticationStateChanged(const AuthenticationSnapshot&) override { log->push_back("later"); }
  };
  auto later = std::make_shared<Later>();
  later->log = &log;
  auto laterConnection = source.addObserver(later);

  struct Step {
    std::string_view name;
    AuthenticationSnapshot snapshot;
    std::vector<std::string> expected;
  };
  const Step steps[] = {
      {"same account again", signedInSnapshot("user_a"), {"later"}},
      {"another account without a sign-out", signedInSnapshot("user_b"), {"unbind", "bind:test/user_b", "later"}},
      {"signing out keeps the binding", signingOutSnapshot("user_b"), {"later"}},
      {"signed out unbinds", stateSnapshot(AuthenticationState::signedOut), {"unbind", "later"}},
      {"signed in again binds", signedInSnapshot("user_a"), {"bind:test/user_a", "later"}},
      {"expired session unbinds", sessionExpiredSnapshot(), {"unbind", "later"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    log.clear();
    source.publish(step.snapshot);
    EXPECT_EQ(log, step.expected);
  }

  log.clear();
  preferenceBinding.reset();
  adapter.reset();
  source.publish(signedInSnapshot("user_c"));
  EXPECT_EQ(log, (std::vector<std::string>{"later"})) << "a released adapter forwards nothing";
}

}  // namespace
}  // namespace murmurquill
