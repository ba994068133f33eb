#include "Services/Preferences/AccountPreferenceBindingCoordinator.h"

#include "Services/Foundation/Threading/ObserverList.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

class FakeSignInSource final : public IAccountSignInSource {
public:
  AccountSignInSnapshot current;
  ObserverList<IAccountSignInObserver> observers;

  AccountSignInSnapshot currentSignIn() const override { return current; }
  ObserverConnection addSignInObserver(std::weak_ptr<IAccountSignInObserver> observer) override {
    return observers.add(observer);
  }
  void publish(AccountSignInSnapshot snapshot) {
    current = std::move(snapshot);
    observers.notify(&IAccountSignInObserver::onAccountSignInChanged, current);
  }
};

class RecordingBinding final : public ILocalPreferencesAccountBinding {
public:
  std::vector<std::string> calls;
  void bindAccount(AccountPreferenceScope scope) override { calls.push_back("bind " + scope.environment + "/" + scope.accountId); }
  void unbindAccount() override { calls.push_back("unbind"); }
};

AccountSignInSnapshot signedIn(std::optional<std::string> account) { return {5, std::nullopt, std::move(account)}; }
AccountSignInSnapshot state(std::int32_t code, std::optional<std::int32_t> error = std::nullopt) { return {code, error, std::nullopt}; }

using Calls = std::vector<std::string>;

TEST(AccountPreferenceBindingCoordinator, FollowsSignInStates) {
  struct Case {
    std::string_view name;
    std::optional<AccountSignInSnapshot> atCreate;
    std::vector<AccountSignInSnapshot> published;
    Calls expected;
  } cases[] = {
      {"signed in at creation binds at once", signedIn("a"), {}, {"bind test/a"}},
      {"signed out at creation does nothing", state(1), {state(1)}, {}},
      {"two signed-in notifications bind once", std::nullopt, {signedIn("a"), signedIn("a")}, {"bind test/a"}},
      {"signing out keeps the binding", std::nullopt, {signedIn("a"), state(4), signedIn("a")}, {"bind test/a"}},
      {"expired session unbinds", std::nullopt, {signedIn("a"), state(7, 22)}, {"bind test/a", "unbind"}},
      {"other failures keep the binding", std::nullopt, {signedIn("a"), state(7, 21), state(7), state(0)}, {"bind test/a"}},
      {"sign out and in with another account", std::nullopt, {signedIn("a"), state(1), signedIn("b")},
       {"bind test/a", "unbind", "bind test/b"}},
      {"signed in without an account id binds nothing", std::nullopt, {signedIn(std::nullopt)}, {}},
      {"another account without a sign-out in between rebinds", std::nullopt, {signedIn("a"), signedIn("b")},
       {"bind test/a", "unbind", "bind test/b"}},
      {"an account switch while signing out also rebinds", std::nullopt, {signedIn("a"), state(4), signedIn("b"), state(1)},
       {"bind test/a", "unbind", "bind test/b", "unbind"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSignInSource source;
    if (c.atCreate) source.current = *c.atCreate;
    RecordingBinding binding;
    auto coordinator = AccountPreferenceBindingCoordinator::create(source, binding, "test");
    for (const auto& snapshot : c.published) source.publish(snapshot);
    EXPECT_EQ(binding.calls, c.expected);
  }
}

TEST(AccountPreferenceBindingCoordinator, DestroyingItStopsObservingWithoutUnbinding) {
  FakeSignInSource source;
  RecordingBinding binding;
  auto coordinator = AccountPreferenceBindingCoordinator::create(source, binding, "production");
  source.publish(signedIn("a"));
  coordinator.reset();
  source.publish(state(1));
  EXPECT_EQ(binding.calls, (Calls{"bind production/a"}));
}

}  // namespace
}  // namespace murmurquill
