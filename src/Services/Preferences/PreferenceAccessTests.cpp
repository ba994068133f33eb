/*
 * Runs the typed readers and the theme write against a real LocalPreferencesService with a
 * scripted store. Two manually driven executors let a test stop between binding, loading and
 * ready, and look at the answers in each state. Loads are queued before binding; saves and
 * callback results are read back from shared logs.
 */
#include "Services/Preferences/PreferenceAccess.h"

#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/Preferences/PreferencesTestSupport.h"
#include "Services/Preferences/SwitchPreferences.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

using testing::RecordingWriteCallback;
using testing::ScriptedPreferencesStore;

// The executors are declared before the service, which is built on them, so they are also
// destroyed after it.
class PreferenceAccessTest : public ::testing::Test {
 protected:
  ManualSerialExecutor ui;
  ManualSerialExecutor worker;
  // Shared with the store that moves into the service, so tests can still queue loads and inspect
  // saves.
  std::shared_ptr<ScriptedPreferencesStore::State> store = std::make_shared<ScriptedPreferencesStore::State>();
  LocalPreferencesService service{ui,
                                  worker,
                                  std::make_unique<ScriptedPreferencesStore>(store),
                                  {std::make_shared<ShowToolkitBarAlwaysPreferenceDefinition>(),
                                   std::make_shared<EnabledByDefaultPreferenceDefinition>("audio.muteWhileDictating"),
                                   std::make_shared<OnboardingCompletedPreferenceDefinition>(),
                                   std::make_shared<AppearancePreferenceDefinition>()}};
  std::shared_ptr<RecordingWriteCallback::Log> log = std::make_shared<RecordingWriteCallback::Log>();

  void run() {
    // The sum runs both executors on every pass, where || could skip the second. Work on one may
    // post to the other, so the loop ends only after a pass in which neither ran anything.
    while (ui.runUntilIdle() + worker.runUntilIdle() > 0) {
    }
  }
  void bindWith(std::unordered_map<std::string, std::string> entries) {
    // The result is queued before the account is bound, so it is there when the service asks the
    // store to load.
    store->loads.push_back(
        {LocalPreferencesLoadStatus::Loaded, StoredLocalPreferencesDocument{1, std::move(entries)}, {}});
    service.bindAccount({"test", "a"});
  }
};

TEST_F(PreferenceAccessTest, ReadersAnswerDefaultsUntilLoadedThenTheStoredValues) {
  bindWith({{"widget.showAlways", "false"},
            {"audio.muteWhileDictating", "0"},
            {"onboarding.completed", "true"},
            {"ui.appearance", "\"dark\""}});
  ui.runUntilIdle();  // loading: the file holds false, the readers still say true
  EXPECT_TRUE(readShowWidgetAlways(service));
  EXPECT_TRUE(readMuteWhileDictating(service));
  EXPECT_FALSE(readBooleanPreference(service, "onboarding.completed"));
  EXPECT_EQ(readAppearancePreference(service), AppearancePreference::System);
  run();
  EXPECT_FALSE(readShowWidgetAlways(service));
  // The stored 0 gives no bool, so the answer is the default true. A reader that turned 0 into
  // false would fail here.
  EXPECT_TRUE(readMuteWhileDictating(service)) << "a stored 0 is not a switch";
  EXPECT_TRUE(readBooleanPreference(service, "onboarding.completed"));
  EXPECT_FALSE(readBooleanPreference(service, "ui.appearance")) << "not a bool";
  EXPECT_FALSE(readBooleanPreference(service, "onboarding.internalReplayPending")) << "no definition";
  EXPECT_EQ(readAppearancePreference(service), AppearancePreference::Dark);
}

// Writes three times, while unbound, loading and ready, to show both ways the callback can be
// reached: at once on the calling thread, or later through the executor.
TEST_F(PreferenceAccessTest, AppearanceWriteIsRejectedAtOnceWhileNotReady) {
  writeAppearancePreference(service, service, AppearancePreference::Dark,
                            std::make_unique<RecordingWriteCallback>(log, "unbound"));
  EXPECT_EQ(*log, (RecordingWriteCallback::Log{{"unbound", LocalPreferenceWriteResult::rejected}}));
  EXPECT_EQ(ui.pending(), 0u) << "nothing is posted";
  bindWith({});
  ui.runUntilIdle();
  writeAppearancePreference(service, service, AppearancePreference::Dark,
                            std::make_unique<RecordingWriteCallback>(log, "loading"));
  // Only the interface executor has run since binding, so the load is not finished and this write
  // is rejected at once too.
  EXPECT_EQ(log->back().second, LocalPreferenceWriteResult::rejected);
  run();
  writeAppearancePreference(service, service, AppearancePreference::Dark,
                            std::make_unique<RecordingWriteCallback>(log, "ready"));
  // Still the two earlier rejections; the third result appears once the executors run.
  EXPECT_EQ(log->size(), 2u) << "reported later, on the service executor";
  run();
  EXPECT_EQ(log->back(),
            (std::pair<std::string, LocalPreferenceWriteResult>{"ready", LocalPreferenceWriteResult::written}));
  EXPECT_EQ(readAppearancePreference(service), AppearancePreference::Dark);
  // One save for three writes: the rejected ones did not reach the store.
  ASSERT_EQ(store->saved.size(), 1u);
  EXPECT_EQ(store->saved[0].second.entries.at("ui.appearance"), "\"dark\"");
}

}  // namespace
}  // namespace murmurquill
