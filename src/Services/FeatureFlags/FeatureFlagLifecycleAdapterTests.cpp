/*
 * Checks the lifecycle adapter against a recording flag control, a scripted authentication source
 * and a manually run executor. Published snapshots and finished dictations queue work, which runs
 * when the test drains the executor, and the recorded calls are then compared in order. The tests
 * cover account sequences, dictation refreshes, stopping, and creation on the wrong thread.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/FeatureFlags/FeatureFlagLifecycleAdapter.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"

namespace murmurquill {
namespace {

// One flat record for all three control calls, so that a whole sequence can be compared as a
// vector. Fields a call does not use keep their empty values.
struct Call {
  std::string what;  // "set", "clear", "refresh"
  std::string key;
  std::string channel;
  // For a refresh this holds the force argument.
  bool loadCached = false;
  std::uint32_t reason = 0;
  friend bool operator==(const Call&, const Call&) = default;
};

// Lets a failed comparison print readable calls.
std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << c.what << "(" << c.key << "," << c.channel << "," << c.loadCached << "," << c.reason << ")";
}

class RecordingControl final : public IFeatureFlagAccountControl {
 public:
  void setAccount(FeatureFlagAccountContext c) override {
    calls.push_back({"set", c.accountKey, c.updateChannel, c.loadCachedValues, 0});
  }
  void clearAccount() override { calls.push_back({"clear", {}, {}, false, 0}); }
  void refreshNow(std::uint32_t reason, bool force) override { calls.push_back({"refresh", {}, {}, force, reason}); }
  std::vector<Call> calls;
};

// Notifies on the calling thread; the adapter does the move to the owner executor.
class DictationSource final : public IDictationOperationSource {
 public:
  ObserverConnection addObserver(std::weak_ptr<IDictationOperationObserver> observer) override {
    return observers.add(observer);
  }
  void finish() { observers.notify(&IDictationOperationObserver::onDictationOperationFinished, SessionId{}); }
  ObserverList<IDictationOperationObserver> observers;
};

// The restored flag only selects the operation, which is what decides whether the adapter
// remembers the account.
AuthenticationSnapshot signedIn(const std::string& account, const std::string& channel, bool restored) {
  AuthenticationSnapshot s = testing::signedInSnapshot(account);
  s.profile->updateChannel = channel;
  s.operation = restored ? AuthenticationOperation::restoreSession : AuthenticationOperation::signInWithPassword;
  return s;
}

AuthenticationSnapshot signedOut() {
  AuthenticationSnapshot s;
  s.state = AuthenticationState::signedOut;
  s.operation = AuthenticationOperation::signOut;
  return s;
}

Call set(std::string key, std::string channel, bool cached) {
  return {"set", std::move(key), std::move(channel), cached, 0};
}
const Call clear{"clear", {}, {}, false, 0};

class FeatureFlagLifecycleAdapterTest : public ::testing::Test {
 protected:
  // The test thread becomes the owner, so create passes its executor check.
  FeatureFlagLifecycleAdapterTest() { owner.bindToCurrentThread(); }

  // Drains the queue after each snapshot, so its calls are recorded before the next one is
  // published.
  void publish(const AuthenticationSnapshot& snapshot) {
    auth.publish(snapshot);
    owner.runUntilIdle();
  }

  // Adapters keep references to the executor and the control. They are locals of the tests, so
  // they are gone before these members are destroyed.
  ManualSerialExecutor owner;
  RecordingControl flags;
  testing::ScriptedAuthenticationStateSource auth;
};

// Runs each sequence of snapshots through a fresh adapter and compares the exact calls, including
// whether cached values may be loaded.
TEST_F(FeatureFlagLifecycleAdapterTest, AccountSequencesTable) {
  struct Case {
    std::string_view name;
    std::vector<AuthenticationSnapshot> published;
    std::vector<Call> expected;  // after the initial clear of creation
  };
  // Signed in with an account id but without a profile, so no channel is known.
  AuthenticationSnapshot noProfile = signedIn("A", "stable", true);
  noProfile.profile.reset();
  AuthenticationSnapshot otherUser = signedIn("A", "stable", true);
  // The account stays A while the profile names B, so its channel must not be used.
  otherUser.profile->userId = "B";
  const Case cases[] = {
      {"restored account loads its cache", {signedIn("A", "beta", true)}, {set("A", "beta", true)}},
      {"sign-out then interactive sign-in to the same account",
       {signedIn("A", "beta", true), signedOut(), signedIn("A", "beta", false)},
       {set("A", "beta", true), clear, set("A", "beta", false)}},
      {"interactive sign-in never loads the cache",
       {signedOut(), signedIn("A", "stable", false)},
       {clear, set("A", "stable", false)}},
      {"switch without sign-out forgets the restored account",
       {signedIn("A", "stable", true), signedIn("B", "stable", false), signedIn("A", "stable", false)},
       {set("A", "stable", true), set("B", "stable", false), set("A", "stable", false)}},
      {"channel in another case clears", {signedIn("A", "Beta", true)}, {clear}},
      {"empty channel clears", {signedIn("A", "", true)}, {clear}},
      {"no profile clears", {noProfile}, {clear}},
      {"profile of another user clears", {otherUser}, {clear}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flags.calls.clear();
    // Resets the shared source to a default snapshot. Creation must clear on it yet still await
    // the first sign-in, or the restored cases would not load their cache.
    auth.setSilently(AuthenticationSnapshot{});
    const auto adapter = FeatureFlagLifecycleAdapter::create(owner, flags, auth);
    ASSERT_EQ(flags.calls, std::vector<Call>{clear}) << "creation applies the initial snapshot";
    // Removes the call made by creation, so the expected lists start with the first published
    // snapshot.
    flags.calls.clear();
    for (const auto& snapshot : c.published) publish(snapshot);
    EXPECT_EQ(flags.calls, c.expected);
    // The source is shared by all cases, so an adapter left running could add calls to the next
    // one.
    adapter->stop();
  }
}

TEST_F(FeatureFlagLifecycleAdapterTest, FinishedDictationsRefreshWhileBound) {
  const auto adapter = FeatureFlagLifecycleAdapter::create(owner, flags, auth);
  DictationSource dictation;
  adapter->bindDictationOperations(&dictation);
  flags.calls.clear();
  dictation.finish();
  dictation.finish();
  owner.runUntilIdle();
  // Calls the control directly with no queueing, so it lands after the two refreshes already
  // drained.
  adapter->requestRefresh();
  const Call afterDictation{"refresh", {}, {}, false, 3};
  const Call onActivation{"refresh", {}, {}, false, 2};
  // Two finished dictations give two refreshes; the adapter does not merge them.
  EXPECT_EQ(flags.calls, (std::vector<Call>{afterDictation, afterDictation, onActivation}));
  adapter->bindDictationOperations(nullptr);
  flags.calls.clear();
  dictation.finish();
  owner.runUntilIdle();
  EXPECT_TRUE(flags.calls.empty());
}

TEST_F(FeatureFlagLifecycleAdapterTest, StoppedAdapterMakesNoCallsAndQueuedWorkDoesNothing) {
  const auto adapter = FeatureFlagLifecycleAdapter::create(owner, flags, auth);
  DictationSource dictation;
  adapter->bindDictationOperations(&dictation);
  flags.calls.clear();
  auth.publish(signedIn("A", "stable", true));  // queued, not yet run
  // Stops between posting and running, which exercises the second check on the owner side.
  adapter->stop();
  owner.runUntilIdle();
  publish(signedIn("B", "stable", false));
  dictation.finish();
  adapter->requestRefresh();
  owner.runUntilIdle();
  EXPECT_TRUE(flags.calls.empty());
  // The executor check comes before the stopped check, so the wrong thread still gets the
  // exception after stop.
  std::thread other([&] { EXPECT_THROW(adapter->requestRefresh(), std::logic_error); });
  other.join();
}

TEST_F(FeatureFlagLifecycleAdapterTest, CreationOffTheOwnerThrowsAndSubscribesNothing) {
  // The throw comes before the adapter is built or subscribed, so the snapshot published below
  // reaches nobody.
  std::thread other([&] { EXPECT_THROW(FeatureFlagLifecycleAdapter::create(owner, flags, auth), std::logic_error); });
  other.join();
  publish(signedIn("A", "stable", true));
  EXPECT_TRUE(flags.calls.empty());
}

}  // namespace
}  // namespace murmurquill
