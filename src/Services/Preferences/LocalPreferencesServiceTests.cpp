/*
 * Drives the preferences service one step at a time and checks its status, values, saved
 * documents, observer notices and write results. Posted work waits until a test pumps it: pumping
 * only `ui` leaves a load or save standing on `worker`, so a test can act between a request and
 * its result. The scripted store and the write callbacks record into state the test also holds, so
 * it can still be read after the service is destroyed. Tests queue load results before the bind or
 * write that consumes them, and many expected revisions simply count accepted binds and unbinds.
 */
#include "Services/Preferences/LocalPreferencesService.h"

#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"
#include "Services/Preferences/PreferencesTestSupport.h"
#include "Services/Preferences/SwitchPreferences.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace murmurquill {
namespace {

using testing::RecordingPreferencesObserver;
using testing::RecordingWriteCallback;
using testing::ScriptedPreferencesStore;
using Log = RecordingWriteCallback::Log;
using R = LocalPreferenceWriteResult;

// Both scopes share the first field, so only the second can make their file stems differ.
const AccountPreferenceScope alice{"production", "user_alice"};
const AccountPreferenceScope bob{"production", "user_bob"};

// Entry values are JSON text, not plain values: a string entry carries its own quotes, as in
// "\"dark\"", while a bool is just "false". The reason stays empty because it only matters for an
// unavailable load.
LocalPreferencesLoadResult loaded(std::unordered_map<std::string, std::string> entries) {
  return {LocalPreferencesLoadStatus::Loaded, StoredLocalPreferencesDocument{1, std::move(entries)}, {}};
}

// The reason decides what later changing writes do: after `transient` the next one reads the file
// again, after `refused` they fail without another read.
LocalPreferencesLoadResult unavailable(LocalPreferencesUnavailableReason reason) {
  return {LocalPreferencesLoadStatus::Unavailable, std::nullopt, reason};
}

// Encodes anything it is given as a string it cannot serialise: stands for a value that passes
// normalize and still cannot be written.
class ThrowingEncodeDefinition final : public ILocalPreferenceDefinition {
 public:
  // The key is returned by reference, so it lives in a static that outlasts the call.
  const std::string& key() const override {
    static const std::string k = "test.throwing";
    return k;
  }
  // The default has to differ from the value the encoding test writes. Writing 5 against a current
  // 0 is a change and reaches encode; writing 0 would complete `written` without encoding
  // anything.
  std::any defaultValue() const override { return std::any(0); }
  std::optional<std::any> decode(std::string_view) const override { return std::nullopt; }
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a missing
  // candidate and one that is not an int both come back as nullopt.
  std::optional<std::any> normalize(const std::any* candidate) const override {
    if (candidate == nullptr || std::any_cast<int>(candidate) == nullptr) return std::nullopt;
    return *candidate;
  }
  std::string encode(const std::any&) const override { throw std::runtime_error("cannot encode"); }
  // The null and type checks come first because && stops at the first false operand; only then are
  // both pointers valid to dereference. Two values of another type therefore compare unequal, even
  // to themselves.
  bool equals(const std::any* a, const std::any* b) const override {
    return a && b && std::any_cast<int>(a) && std::any_cast<int>(b) && *std::any_cast<int>(a) == *std::any_cast<int>(b);
  }
};

// Member order matters here. The service is declared last, so its initialiser can use the
// executors, store state and log, and it is destroyed before the executors it was given by
// reference.
class LocalPreferencesServiceTest : public ::testing::Test {
 protected:
  // The test thread counts as being on this executor, so bind and unbind calls made directly by a
  // test take effect inside the call. Calls from a separate std::thread are posted instead.
  ManualSerialExecutor ui;
  ManualSerialExecutor worker;
  // With nothing queued in `loads`, a bind still reaches `ready` and values read as defaults,
  // which is what the missing-file test uses.
  std::shared_ptr<ScriptedPreferencesStore::State> store = std::make_shared<ScriptedPreferencesStore::State>();
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::unique_ptr<LocalPreferencesService> service = makeService();

  // A key must have a definition in this list to be readable or writable in the tests.
  // `legacy.key` and `no.such.key` have none, which the checks on unknown entries and unknown
  // writes depend on.
  std::unique_ptr<LocalPreferencesService> makeService() {
    return std::make_unique<LocalPreferencesService>(
        ui, worker, std::make_unique<ScriptedPreferencesStore>(store),
        std::vector<std::shared_ptr<ILocalPreferenceDefinition>>{
            std::make_shared<ShowToolkitBarAlwaysPreferenceDefinition>(),
            std::make_shared<EnabledByDefaultPreferenceDefinition>("audio.muteWhileDictating"),
            std::make_shared<AppearancePreferenceDefinition>(), std::make_shared<ThrowingEncodeDefinition>()});
  }

  // Work on one executor posts work to the other, so one pass over each is not enough. After a
  // bind, one pass runs the load on `worker`, a later one takes its result on `ui`, and the loop
  // ends when a whole round finds nothing. The sum runs both executors in each round; || would
  // skip the second whenever the first had work. The order of the two operands is unspecified, and
  // the repetition makes it irrelevant.
  void run() {
    while (ui.runUntilIdle() + worker.runUntilIdle() > 0) {
    }
  }

  // Needs an unbound service, since a second bind is ignored. `ready` does not imply a readable
  // file: it is also the state after an unavailable load. A failing ASSERT here returns from this
  // helper only, and the calling test continues.
  void bindReady(const AccountPreferenceScope& scope = alice) {
    service->bindAccount(scope);
    run();
    ASSERT_EQ(service->status().state, LocalPreferencesState::ready);
  }

  // The revision is read now, not when the posted write runs. A write made at revision 1 therefore
  // becomes stale if the account is switched before `ui` gets to it.
  void write(const std::string& key, std::any value, const std::string& label) {
    writeAt(service->status().revision, key, std::move(value), label);
  }
  // Lets a test pass a revision that does not match the binding. The write is only posted, so its
  // label appears in the log after the executors have been pumped.
  void writeAt(std::uint64_t revision, const std::string& key, std::any value, const std::string& label) {
    service->apply(revision, PendingMutation{key, std::move(value)},
                   std::make_unique<RecordingWriteCallback>(log, label));
  }

  // Usable only while the service is ready and for a defined bool key: the optional is
  // dereferenced unchecked, and any_cast throws on another type.
  bool boolValue(const std::string& key) const { return std::any_cast<bool>(*service->value(key)); }
  // The service receives the observer as a weak_ptr, so the test must keep the returned pointer
  // alive for as long as it expects notices. The connection goes out through the reference so that
  // a test can reset or query it.
  std::shared_ptr<RecordingPreferencesObserver> observe(std::unordered_set<std::string> keys,
                                                        ObserverConnection& connection) {
    auto observer = std::make_shared<RecordingPreferencesObserver>();
    connection = service->addObserver(std::move(keys), observer);
    return observer;
  }
};

TEST(LocalPreferencesServiceConstruction, RefusesMissingStoreAndBadDefinitions) {
  ManualSerialExecutor ui, worker;
  using Definitions = std::vector<std::shared_ptr<ILocalPreferenceDefinition>>;
  auto state = std::make_shared<ScriptedPreferencesStore::State>();
  // Builds a new store per case because the constructor takes ownership of the one it is given.
  auto store = [&] { return std::make_unique<ScriptedPreferencesStore>(state); };
  // Each row breaks one rule. In the last row the two definitions are different classes that
  // report the same key, so it is the key that counts as repeated, not the type.
  struct Case {
    std::string_view name;
    bool withStore;
    Definitions definitions;
    std::string_view message;
  } cases[] = {
      {"no store", false, {}, "Local preference store is required"},
      {"empty definition", true, {nullptr}, "Invalid local preference definition"},
      {"empty key",
       true,
       {std::make_shared<EnabledByDefaultPreferenceDefinition>("")},
       "Invalid local preference definition"},
      {"repeated key",
       true,
       {std::make_shared<ShowToolkitBarAlwaysPreferenceDefinition>(),
        std::make_shared<EnabledByDefaultPreferenceDefinition>("widget.showAlways")},
       "Invalid local preference definition"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      LocalPreferencesService service(ui, worker, c.withStore ? store() : nullptr, c.definitions);
      ADD_FAILURE() << "constructed";
    } catch (const std::invalid_argument& error) {
      // Comparing against a string_view compares the text; two char pointers would be compared by
      // address.
      EXPECT_EQ(error.what(), c.message);
    }
  }
  // A constructor that threw must not have left work on either executor.
  EXPECT_EQ(ui.pending() + worker.pending(), 0u);
}

TEST_F(LocalPreferencesServiceTest, BindLoadsTheAccountsFileAndTellsObserversTwice) {
  EXPECT_EQ(service->status(), (LocalPreferencesStatus{LocalPreferencesState::unbound, 0}));
  EXPECT_FALSE(service->value("widget.showAlways"));
  // Three kinds of entry: one that decodes, one whose text the definition does not accept ("Dark",
  // where the recovery test uses "dark"), and one whose key has no definition.
  store->loads.push_back(
      loaded({{"widget.showAlways", "false"}, {"ui.appearance", "\"Dark\""}, {"legacy.key", "[1]"}}));
  ObserverConnection connection;
  auto observer = observe({"widget.showAlways"}, connection);
  // Checks the order from inside the notification: observers hear `loading` before the store has
  // been asked for anything.
  observer->onChange = [&](const LocalPreferencesChange& change) {
    if (change.status.state == LocalPreferencesState::loading) {
      EXPECT_TRUE(store->loadedKeys.empty());
    }
  };
  service->bindAccount(alice);
  // Only `ui` is pumped, so the load stays queued on `worker` and the loading state can be
  // examined.
  ui.runUntilIdle();
  ASSERT_EQ(observer->changes.size(), 1u);
  EXPECT_EQ(observer->changes[0].status, (LocalPreferencesStatus{LocalPreferencesState::loading, 1}));
  EXPECT_TRUE(observer->changes[0].everyKey);
  EXPECT_FALSE(service->value("widget.showAlways")) << "no values while loading";
  run();
  ASSERT_EQ(store->loadedKeys, std::vector<LocalPreferencesScopeKey>{localPreferencesFileStem(alice)});
  ASSERT_EQ(observer->changes.size(), 2u);
  EXPECT_EQ(observer->changes[1].status, (LocalPreferencesStatus{LocalPreferencesState::ready, 1}));
  EXPECT_TRUE(observer->changes[1].everyKey);
  EXPECT_FALSE(boolValue("widget.showAlways"));
  EXPECT_TRUE(boolValue("audio.muteWhileDictating")) << "missing entry reads as the default";
  EXPECT_EQ(std::any_cast<AppearancePreference>(*service->value("ui.appearance")), AppearancePreference::System)
      << "an entry that does not decode reads as the default";
  EXPECT_FALSE(service->value("legacy.key")) << "keys without definition have no value";

  // The next saved write drops the undecodable entry and keeps the unknown one as it was.
  write("audio.muteWhileDictating", false, "mute");
  run();
  ASSERT_EQ(store->saved.size(), 1u);
  EXPECT_EQ(store->saved[0].second.entries,
            (std::unordered_map<std::string, std::string>{
                {"widget.showAlways", "false"}, {"legacy.key", "[1]"}, {"audio.muteWhileDictating", "false"}}));
}

TEST_F(LocalPreferencesServiceTest, MissingFileGivesDefaultsAndTheFirstChangeCreatesIt) {
  bindReady();
  EXPECT_TRUE(boolValue("widget.showAlways"));
  // Binding an account without a file writes nothing; the file first appears with a changing
  // write.
  EXPECT_TRUE(store->saved.empty());
  write("widget.showAlways", false, "w");
  run();
  EXPECT_EQ(*log, (Log{{"w", R::written}}));
  ASSERT_EQ(store->saved.size(), 1u);
  EXPECT_EQ(store->saved[0].first, localPreferencesFileStem(alice));
  EXPECT_FALSE(boolValue("widget.showAlways"));
}

TEST_F(LocalPreferencesServiceTest, SwitchingAccountsTakesAnUnbindFirst) {
  bindReady(alice);
  service->bindAccount(bob);
  run();
  // The revision shows which calls were accepted: alice's bind makes it 1, the ignored bind leaves
  // it there, and the unbind and bob's bind below take it to 2 and then 3.
  EXPECT_EQ(service->status(), (LocalPreferencesStatus{LocalPreferencesState::ready, 1})) << "second bind is ignored";
  EXPECT_EQ(store->loadedKeys.size(), 1u);
  service->unbindAccount();
  service->bindAccount(bob);
  run();
  EXPECT_EQ(service->status(), (LocalPreferencesStatus{LocalPreferencesState::ready, 3}));
  EXPECT_EQ(store->loadedKeys.back(), localPreferencesFileStem(bob));
  write("widget.showAlways", false, "w");
  run();
  ASSERT_EQ(store->saved.size(), 1u);
  EXPECT_EQ(store->saved[0].first, localPreferencesFileStem(bob));
}

// The hazard: the account binding switches accounts from a sign-in notification on the service
// executor, and whatever that notification starts next reads the preferences at once. If the switch
// only took effect at the executor's next turn, those reads would get the previous account's values.
TEST_F(LocalPreferencesServiceTest, AccountSwitchOnTheServiceExecutorIsSeenBeforeTheCallReturns) {
  store->loads.push_back(loaded({{"widget.showAlways", "false"}}));
  bindReady(alice);
  ASSERT_FALSE(boolValue("widget.showAlways"));
  ObserverConnection connection;
  auto observer = observe({"widget.showAlways"}, connection);
  write("audio.muteWhileDictating", false, "in flight");
  ui.runUntilIdle();  // the save is on the store executor now, not yet run
  // Not pumped on purpose of the check that follows: one write now has its save on the store
  // executor, and this one is still waiting on the service executor when the account changes.
  write("audio.muteWhileDictating", true, "posted");
  ASSERT_TRUE(ui.isCurrent());

  service->unbindAccount();
  service->bindAccount(bob);
  EXPECT_EQ(service->status(), (LocalPreferencesStatus{LocalPreferencesState::loading, 3}));
  EXPECT_FALSE(service->value("widget.showAlways")) << "the previous account's value was still served";
  ASSERT_EQ(observer->changes.size(), 2u) << "observers are told inside the calls";
  EXPECT_EQ(observer->changes[0].status, (LocalPreferencesStatus{LocalPreferencesState::unbound, 2}));
  EXPECT_EQ(observer->changes[1].status, (LocalPreferencesStatus{LocalPreferencesState::loading, 3}));
  // Unbinding can reject only the write it already knows. The other is still an unprocessed post
  // and is rejected for its old revision once it runs.
  EXPECT_EQ(*log, (Log{{"in flight", R::rejected}}));

  // What was posted for the previous binding is stale when it runs: the write posted before the
  // switch is rejected, the first account's late save result changes nothing.
  run();
  EXPECT_EQ(*log, (Log{{"in flight", R::rejected}, {"posted", R::rejected}}));
  EXPECT_EQ(service->status(), (LocalPreferencesStatus{LocalPreferencesState::ready, 3}));
  EXPECT_EQ(store->loadedKeys.back(), localPreferencesFileStem(bob));
  EXPECT_TRUE(boolValue("widget.showAlways")) << "the second account reads the first account's value";
  EXPECT_TRUE(boolValue("audio.muteWhileDictating"));
  // The one save is alice's, handed over before the switch. Its late result must not touch bob's
  // values, which is why the mute preference above still reads as its default, true.
  ASSERT_EQ(store->saved.size(), 1u);
  EXPECT_EQ(store->saved[0].first, localPreferencesFileStem(alice)) << "a save already handed to the store still runs";
}

TEST_F(LocalPreferencesServiceTest, AccountSwitchFromAnotherThreadIsPostedToTheServiceExecutor) {
  bindReady(alice);
  std::thread other([&] {
    service->unbindAccount();
    service->bindAccount(bob);
  });
  // Joining before any check means the posts are complete and the test thread alone touches the
  // state from here on.
  other.join();
  EXPECT_EQ(service->status(), (LocalPreferencesStatus{LocalPreferencesState::ready, 1}))
      << "the state changed off the service executor";
  // One step for the unbind and one for the bind. They must run in that order, or the bind would
  // be ignored because alice is still bound.
  EXPECT_EQ(ui.pending(), 2u);
  run();
  EXPECT_EQ(service->status(), (LocalPreferencesStatus{LocalPreferencesState::ready, 3}));
  EXPECT_EQ(store->loadedKeys.back(), localPreferencesFileStem(bob));
}

TEST_F(LocalPreferencesServiceTest, LateLoadOfAnEarlierBindingIsDropped) {
  store->loads.push_back(loaded({{"widget.showAlways", "false"}}));
  ObserverConnection connection;
  auto observer = observe({"widget.showAlways"}, connection);
  service->bindAccount(alice);
  // Leaves alice's load queued at revision 1. The unbind then raises the revision to 2, so the
  // result no longer matches when it arrives.
  ui.runUntilIdle();
  service->unbindAccount();
  ui.runUntilIdle();
  EXPECT_EQ(observer->changes.back().status, (LocalPreferencesStatus{LocalPreferencesState::unbound, 2}));
  run();  // the load runs now and its result arrives late
  EXPECT_EQ(service->status(), (LocalPreferencesStatus{LocalPreferencesState::unbound, 2}));
  EXPECT_FALSE(service->value("widget.showAlways"));
  // The two notices are `loading` and `unbound`; the dropped load adds none.
  EXPECT_EQ(observer->changes.size(), 2u);
}

TEST_F(LocalPreferencesServiceTest, WritesThatDoNotMatchTheStatusAreRejectedOrFailed) {
  // Revision 0 is the current one here, so the rejection comes from the unbound state and not from
  // a stale number. The write during loading likewise passes the matching revision 1.
  writeAt(0, "widget.showAlways", false, "unbound");
  run();
  service->bindAccount(alice);
  ui.runUntilIdle();
  writeAt(1, "widget.showAlways", false, "loading");
  run();
  writeAt(0, "widget.showAlways", false, "stale revision");
  write("no.such.key", true, "unknown key");
  // An int for a bool key does not pass the definition. That counts as `failed`, like an unknown
  // key, whereas a wrong state or revision counts as `rejected`.
  write("widget.showAlways", 1, "wrong type");
  // True is already the current value through the default, so the write succeeds without a save.
  write("widget.showAlways", true, "same value");
  run();
  EXPECT_EQ(*log, (Log{{"unbound", R::rejected},
                       {"loading", R::rejected},
                       {"stale revision", R::rejected},
                       {"unknown key", R::failed},
                       {"wrong type", R::failed},
                       {"same value", R::written}}));
  EXPECT_TRUE(store->saved.empty());
}

TEST_F(LocalPreferencesServiceTest, WritesSaveOneAfterAnotherInCallOrder) {
  bindReady();
  ObserverConnection connection;
  auto observer = observe({"widget.showAlways", "audio.muteWhileDictating", "ui.appearance"}, connection);
  // Results are consumed one per save, so the second write is the one that fails.
  store->saves = {LocalPreferencesSaveStatus::Saved, LocalPreferencesSaveStatus::Failed,
                  LocalPreferencesSaveStatus::Saved};
  write("widget.showAlways", false, "1");
  write("audio.muteWhileDictating", false, "2");
  write("ui.appearance", AppearancePreference::Dark, "3");
  ui.runUntilIdle();
  EXPECT_EQ(worker.pending(), 1u) << "one save in flight, the rest queued";
  run();
  EXPECT_EQ(*log, (Log{{"1", R::written}, {"2", R::failed}, {"3", R::written}}));
  // The store records attempts, including the failed one, hence three entries for two successful
  // writes.
  ASSERT_EQ(store->saved.size(), 3u);
  EXPECT_EQ(store->saved[1].second.entries.count("widget.showAlways"), 1u) << "each save carries the whole document";
  EXPECT_EQ(store->saved[2].second.entries.count("audio.muteWhileDictating"), 0u) << "a failed save changes nothing";
  EXPECT_TRUE(boolValue("audio.muteWhileDictating"));
  // Only the successful saves are announced; the failed second write produces no notice.
  ASSERT_EQ(observer->changes.size(), 2u);
  EXPECT_EQ(observer->changes[0].changedKeys, std::unordered_set<std::string>{"widget.showAlways"});
  EXPECT_EQ(observer->changes[1].changedKeys, std::unordered_set<std::string>{"ui.appearance"});
  EXPECT_EQ(service->status().revision, 1u) << "writes never change the revision";
}

TEST_F(LocalPreferencesServiceTest, RefusedFileIsNeverOverwritten) {
  store->loads.push_back(unavailable(LocalPreferencesUnavailableReason::refused));
  bindReady();
  EXPECT_TRUE(boolValue("widget.showAlways"));
  // An unchanged value needs no save, so it completes `written` even while the file is blocked.
  write("widget.showAlways", true, "unchanged");
  write("widget.showAlways", false, "changed");
  write("ui.appearance", AppearancePreference::Light, "changed again");
  run();
  EXPECT_EQ(*log, (Log{{"unchanged", R::written}, {"changed", R::failed}, {"changed again", R::failed}}));
  EXPECT_TRUE(store->saved.empty());
  EXPECT_EQ(store->loadedKeys.size(), 1u) << "a refusal is not read again";
}

TEST_F(LocalPreferencesServiceTest, TransientReadFailureDoesNotBlockWritesForTheSession) {
  store->loads.push_back(unavailable(LocalPreferencesUnavailableReason::transient));
  bindReady();
  ObserverConnection connection;
  auto observer = observe({"ui.appearance"}, connection);

  // The file still cannot be read: this write fails and nothing is written.
  store->loads.push_back(unavailable(LocalPreferencesUnavailableReason::transient));
  write("widget.showAlways", false, "while unreadable");
  run();
  EXPECT_EQ(*log, (Log{{"while unreadable", R::failed}}));
  EXPECT_TRUE(store->saved.empty());

  // Now it reads: its values are adopted first, then the write goes through on top of them.
  store->loads.push_back(loaded({{"ui.appearance", "\"dark\""}, {"audio.muteWhileDictating", "false"}}));
  write("widget.showAlways", false, "after recovery");
  run();
  EXPECT_EQ(log->back(), (std::pair<std::string, R>{"after recovery", R::written}));
  ASSERT_EQ(store->saved.size(), 1u);
  EXPECT_EQ(store->saved[0].second.entries,
            (std::unordered_map<std::string, std::string>{
                {"ui.appearance", "\"dark\""}, {"audio.muteWhileDictating", "false"}, {"widget.showAlways", "false"}}));
  EXPECT_EQ(std::any_cast<AppearancePreference>(*service->value("ui.appearance")), AppearancePreference::Dark);
  ASSERT_GE(observer->changes.size(), 1u);
  // This observer watches only `ui.appearance`, yet the write is to another key. It hears the
  // adoption because an every-key change reaches all observers.
  EXPECT_TRUE(observer->changes[0].everyKey) << "adopted values are announced";
  EXPECT_EQ(service->status().revision, 1u);
  // One read for the bind, one for the write that failed, and one for the write that recovered.
  EXPECT_EQ(store->loadedKeys.size(), 3u);

  // Readable from now on: no further reads before writes.
  write("audio.muteWhileDictating", true, "later");
  run();
  EXPECT_EQ(store->loadedKeys.size(), 3u);
  EXPECT_EQ(log->back().second, R::written);
}

TEST_F(LocalPreferencesServiceTest, TransientReadThatTurnsIntoARefusalStaysBlocked) {
  store->loads.push_back(unavailable(LocalPreferencesUnavailableReason::transient));
  bindReady();
  store->loads.push_back(unavailable(LocalPreferencesUnavailableReason::refused));
  write("widget.showAlways", false, "a");
  write("widget.showAlways", false, "b");
  run();
  EXPECT_EQ(*log, (Log{{"a", R::failed}, {"b", R::failed}}));
  // The bind reads once and write "a" reads again. The refusal it gets replaces the transient
  // reason, so "b" fails without a third read.
  EXPECT_EQ(store->loadedKeys.size(), 2u);
  EXPECT_TRUE(store->saved.empty());
}

TEST_F(LocalPreferencesServiceTest, UnbindRejectsInFlightAndQueuedWritesAfterTellingObservers) {
  bindReady();
  ObserverConnection connection;
  auto observer = observe({"widget.showAlways"}, connection);
  // An empty log at this moment proves the order: observers learn of the unbind before any write
  // callback completes.
  observer->onChange = [&](const LocalPreferencesChange& change) {
    if (change.status.state == LocalPreferencesState::unbound) {
      EXPECT_TRUE(log->empty());
    }
  };
  write("widget.showAlways", false, "in flight");
  write("audio.muteWhileDictating", false, "queued 1");
  write("ui.appearance", AppearancePreference::Dark, "queued 2");
  // Takes all three posts: the first write's save goes to `worker`, and the other two wait inside
  // the service.
  ui.runUntilIdle();
  service->unbindAccount();
  ui.runUntilIdle();
  EXPECT_EQ(*log, (Log{{"in flight", R::rejected}, {"queued 1", R::rejected}, {"queued 2", R::rejected}}));
  run();  // the posted save still runs; its completion is dropped
  // Only the first write had reached the store executor; the two queued ones never become saves.
  EXPECT_EQ(store->saved.size(), 1u);
  EXPECT_EQ(log->size(), 3u);
  EXPECT_EQ(service->status(), (LocalPreferencesStatus{LocalPreferencesState::unbound, 2}));
}

TEST_F(LocalPreferencesServiceTest, ObserversHearOnlyTheirKeysAndEveryKeyChanges) {
  // An empty key set or an empty observer yields a connection with id 0, meaning nothing was
  // registered.
  ObserverConnection none = service->addObserver({}, std::make_shared<RecordingPreferencesObserver>());
  EXPECT_EQ(none.id(), 0u);
  EXPECT_EQ(service->addObserver({"widget.showAlways"}, {}).id(), 0u);

  ObserverConnection connection;
  auto widget = observe({"widget.showAlways"}, connection);
  EXPECT_TRUE(connection.isConnected());
  bindReady();
  write("audio.muteWhileDictating", false, "other key");
  write("widget.showAlways", false, "own key");
  run();
  ASSERT_EQ(widget->changes.size(), 3u);  // loading, ready, own key
  EXPECT_EQ(widget->changes[2].changedKeys, std::unordered_set<std::string>{"widget.showAlways"});
  EXPECT_FALSE(widget->changes[2].everyKey);

  connection.reset();
  EXPECT_FALSE(connection.isConnected());
  write("widget.showAlways", true, "after reset");
  run();
  EXPECT_EQ(widget->changes.size(), 3u);
}

TEST_F(LocalPreferencesServiceTest, ThrowingObserverIsDisconnectedForGood) {
  ObserverConnection throwingConnection;
  auto throwing = observe({"widget.showAlways"}, throwingConnection);
  throwing->onChange = [](const LocalPreferencesChange&) { throw std::runtime_error("observer failed"); };
  ObserverConnection steadyConnection;
  auto steady = observe({"widget.showAlways"}, steadyConnection);
  bindReady();
  // It threw on the `loading` notice and was disconnected, so it never hears `ready`; the steady
  // observer hears both.
  EXPECT_EQ(throwing->changes.size(), 1u);
  EXPECT_EQ(steady->changes.size(), 2u);
  EXPECT_FALSE(throwingConnection.isConnected());
  EXPECT_TRUE(steadyConnection.isConnected());
}

TEST_F(LocalPreferencesServiceTest, ObserverMayWriteFromItsCallback) {
  ObserverConnection connection;
  auto observer = observe({"widget.showAlways"}, connection);
  observer->onChange = [&](const LocalPreferencesChange& change) {
    // The everyKey test keeps the observer from answering its own write. That write's notice names
    // only the changed key; reacting to it would post a second write and put a second entry in the
    // log.
    if (change.status.state == LocalPreferencesState::ready && change.everyKey) {
      write("widget.showAlways", false, "from observer");
    }
  };
  bindReady();
  run();
  EXPECT_EQ(*log, (Log{{"from observer", R::written}}));
}

TEST_F(LocalPreferencesServiceTest, DisconnectFromAnotherThreadWhileTheCallbackAddsAnObserver) {
  ObserverConnection connection;
  auto observer = observe({"widget.showAlways"}, connection);
  std::atomic<bool> resetting{false};
  std::thread resetter;
  std::vector<ObserverConnection> added;
  observer->onChange = [&](const LocalPreferencesChange&) {
    // Assigning to a std::thread that is still joinable terminates the program, so a repeated
    // notice must leave here.
    if (resetter.joinable()) return;
    resetter = std::thread([&] {
      resetting = true;
      connection.reset();  // waits for this callback to return
    });
    // Give the other thread time to enter its reset, then register another observer, which
    // prunes registrations. Without the fix this deadlocks whenever the reset got there first.
    while (!resetting) std::this_thread::yield();
    // `resetting` is set just before the reset call, so seeing it true does not prove the other
    // thread is inside. The extra yields make that likely but cannot guarantee it.
    for (int i = 0; i < 20000; ++i) std::this_thread::yield();
    added.push_back(service->addObserver({"ui.appearance"}, std::make_shared<RecordingPreferencesObserver>()));
  };
  service->bindAccount(alice);
  ui.runUntilIdle();
  // The join has to wait until the notification has returned. Inside the callback it would
  // deadlock, because the reset waits for the callback and the callback would wait for the reset.
  resetter.join();
  EXPECT_EQ(observer->changes.size(), 1u);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(added[0].isConnected());
}

TEST_F(LocalPreferencesServiceTest, EncodingFailureFailsOneWriteAndTheQueueMovesOn) {
  bindReady();
  // The value 5 differs from the default 0, so the write gets as far as encoding. The exception
  // must end this write alone and let the queued one start.
  write("test.throwing", 5, "cannot encode");
  write("widget.showAlways", false, "next");
  run();
  EXPECT_EQ(*log, (Log{{"cannot encode", R::failed}, {"next", R::written}}));
}

TEST_F(LocalPreferencesServiceTest, NullCallbackIsAllowed) {
  bindReady();
  service->apply(service->status().revision, PendingMutation{"widget.showAlways", false}, nullptr);
  run();
  // With no callback there is no logged result, so the changed value is the evidence that the
  // write went through.
  EXPECT_FALSE(boolValue("widget.showAlways"));
}

TEST_F(LocalPreferencesServiceTest, DestroyingRejectsPendingWritesWithoutTellingObservers) {
  bindReady();
  ObserverConnection connection;
  auto observer = observe({"widget.showAlways"}, connection);
  write("widget.showAlways", false, "in flight");
  write("audio.muteWhileDictating", false, "queued");
  ui.runUntilIdle();
  const std::size_t heard = observer->changes.size();
  // No executor is pumped between this and the checks below, so both rejections must happen during
  // destruction itself.
  service.reset();
  EXPECT_EQ(*log, (Log{{"in flight", R::rejected}, {"queued", R::rejected}}));
  EXPECT_EQ(observer->changes.size(), heard);
  // The connection outlives the service and must still be able to answer.
  EXPECT_FALSE(connection.isConnected());
  run();  // late work finds nothing to do
  EXPECT_EQ(log->size(), 2u);
}

}  // namespace
}  // namespace murmurquill
