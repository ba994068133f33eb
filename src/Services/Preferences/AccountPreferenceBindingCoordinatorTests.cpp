#include "Services/Preferences/AccountPreferenceBindingCoordinator.h"

#include "Services/Authentication/AuthenticationTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace murmurquill {
namespace {

using testing::ScriptedAuthenticationStateSource;
using testing::sessionExpiredSnapshot;
using testing::signedInSnapshot;
using testing::signingOutSnapshot;
using testing::stateSnapshot;

using Calls = std::vector<std::string>;

class RecordingBinding final : public ILocalPreferencesAccountBinding {
 public:
  explicit RecordingBinding(Calls& calls) : calls_(calls) {}
  void bindAccount(AccountPreferenceScope scope) override {
    calls_.push_back("bind " + scope.environment + "/" + scope.accountId);
  }
  void unbindAccount() override { calls_.push_back("unbind"); }

 private:
  Calls& calls_;
};

AuthenticationSnapshot signedInWithoutAccount() {
  AuthenticationSnapshot snapshot = signedInSnapshot("a");
  snapshot.accountId.reset();
  return snapshot;
}

AuthenticationSnapshot failedWith(std::optional<AuthenticationFailure> error) {
  return stateSnapshot(AuthenticationState::failed, error);
}

TEST(AccountPreferenceBindingCoordinator, FollowsAuthenticationStates) {
  using S = AuthenticationState;
  struct Case {
    std::string_view name;
    std::optional<AuthenticationSnapshot> atCreate;
    std::vector<AuthenticationSnapshot> published;
    Calls expected;
  } cases[] = {
      {"signed in at creation binds at once", signedInSnapshot("a"), {}, {"bind test/a"}},
      {"signed out at creation does nothing", stateSnapshot(S::signedOut), {stateSnapshot(S::signedOut)}, {}},
      {"restoring at creation does nothing", std::nullopt, {stateSnapshot(S::restoring)}, {}},
      {"two signed-in notifications bind once",
       std::nullopt,
       {signedInSnapshot("a"), signedInSnapshot("a")},
       {"bind test/a"}},
      {"signing out keeps the binding",
       std::nullopt,
       {signedInSnapshot("a"), signingOutSnapshot("a"), signedInSnapshot("a")},
       {"bind test/a"}},
      {"expired session unbinds",
       std::nullopt,
       {signedInSnapshot("a"), sessionExpiredSnapshot()},
       {"bind test/a", "unbind"}},
      {"other failures and states keep the binding",
       std::nullopt,
       {signedInSnapshot("a"), failedWith(AuthenticationFailure::provider), failedWith(std::nullopt),
        stateSnapshot(S::restoring), stateSnapshot(S::working), stateSnapshot(S::awaitingInput),
        stateSnapshot(S::unsupported)},
       {"bind test/a"}},
      {"an expired-session code outside the failed state keeps the binding",
       std::nullopt,
       {signedInSnapshot("a"), stateSnapshot(S::working, AuthenticationFailure::sessionExpired)},
       {"bind test/a"}},
      {"sign out and in with another account",
       std::nullopt,
       {signedInSnapshot("a"), stateSnapshot(S::signedOut), signedInSnapshot("b")},
       {"bind test/a", "unbind", "bind test/b"}},
      {"signed out while nothing is bound unbinds nothing",
       std::nullopt,
       {stateSnapshot(S::signedOut), sessionExpiredSnapshot()},
       {}},
      {"signed in without an account id binds nothing", std::nullopt, {signedInWithoutAccount()}, {}},
      {"another account without a sign-out in between rebinds",
       std::nullopt,
       {signedInSnapshot("a"), signedInSnapshot("b")},
       {"bind test/a", "unbind", "bind test/b"}},
      {"an account switch while signing out also rebinds",
       std::nullopt,
       {signedInSnapshot("a"), signingOutSnapshot("a"), signedInSnapshot("b"), stateSnapshot(S::signedOut)},
       {"bind test/a", "unbind", "bind test/b", "unbind"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAuthenticationStateSource source;
    if (c.atCreate) source.setSilently(*c.atCreate);
    Calls calls;
    RecordingBinding binding(calls);
    auto coordinator = AccountPreferenceBindingCoordinator::create(source, binding, "test");
    for (const auto& snapshot : c.published) source.publish(snapshot);
    EXPECT_EQ(calls, c.expected);
  }
}

// The binding must act on a change before anything registered later with the authentication state
// (the runtime coordinator) reacts to the same change.
TEST(AccountPreferenceBindingCoordinator, ActsBeforeObserversRegisteredAfterIt) {
  ScriptedAuthenticationStateSource source;
  Calls calls;
  RecordingBinding binding(calls);
  auto coordinator = AccountPreferenceBindingCoordinator::create(source, binding, "test");

  struct Later final : IAuthenticationStateObserver {
    Calls* calls = nullptr;
    void onAuthenticationStateChanged(const AuthenticationSnapshot&) override { calls->push_back("later"); }
  };
  auto later = std::make_shared<Later>();
  later->calls = &calls;
  auto laterConnection = source.addObserver(later);

  source.publish(signedInSnapshot("a"));
  source.publish(signedInSnapshot("b"));
  source.publish(stateSnapshot(AuthenticationState::signedOut));
  EXPECT_EQ(calls, (Calls{"bind test/a", "later", "unbind", "bind test/b", "later", "unbind", "later"}));
}

TEST(AccountPreferenceBindingCoordinator, DestroyingItStopsObservingWithoutUnbinding) {
  ScriptedAuthenticationStateSource source;
  Calls calls;
  RecordingBinding binding(calls);
  auto coordinator = AccountPreferenceBindingCoordinator::create(source, binding, "production");
  source.publish(signedInSnapshot("a"));
  coordinator.reset();
  source.publish(stateSnapshot(AuthenticationState::signedOut));
  source.publish(signedInSnapshot("b"));
  EXPECT_EQ(calls, (Calls{"bind production/a"}));
}

}  // namespace
}  // namespace murmurquill
