// Construction, the account gate and publication of the General settings view model.

#include "ViewModels/RootWindow/Settings/General/GeneralSettingsTestSupport.h"

namespace murmurquill {
namespace {

using namespace generalsettingstest;

TEST(GeneralSettingsViewModel, LanguageOptionsGetTheirIdsInOrderAndTheBuiltInEightWhenNoneAreGiven) {
  Harness h;
  h.signIn("a");
  h.make();
  const auto& options = h.state().audio.languageSelector.options;
  ASSERT_EQ(options.size(), 8u);
  EXPECT_EQ(options[0].name, u"English");
  EXPECT_EQ(options[1].name, u"Settings_LanguageChinese") << "a key missing from the catalogue shows as itself";
  EXPECT_EQ(options[7].nativeName, u"العربية");
  for (std::size_t i = 0; i < options.size(); ++i) EXPECT_EQ(options[i].id, "language-" + std::to_string(i));

  h.make([](GeneralSettingsDependencies& d) { d.languageOptions = {{"de", u"Deutsch (Catalogue)", u"Deutsch"}}; });
  const auto single = h.state().audio.languageSelector.options;
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].id, "language-0");
  EXPECT_EQ(single[0].name, u"German") << "a known code takes its localized name";
}

TEST(GeneralSettingsViewModel, CommandsOfThePreviousAccountOrWhileLoadingAreStale) {
  Harness h;
  h.signIn("a");
  h.make();
  const auto first = h.state();
  EXPECT_TRUE(first.hotkeys.preferencesReady);
  EXPECT_EQ(first.preferenceRevision, h.preferences.status().revision);
  EXPECT_EQ(first.title, u"Settings_GeneralSection");

  h.preferences.unbindAccount();
  h.preferences.bindAccount({"test", "b"});
  EXPECT_EQ(h.preferences.status().state, LocalPreferencesState::loading);
  const auto published = h.observer->seen.size();
  expectError([&] { h.viewModel->openMicrophoneDialog(h.preferences.status().revision); }, "Stale preference account");
  EXPECT_FALSE(h.state().hotkeys.preferencesReady) << "the notifications of the switch re-rendered";
  h.settle();
  expectError([&] { h.viewModel->openMicrophoneDialog(first.preferenceRevision); }, "Stale preference account");
  EXPECT_FALSE(h.state().audio.microphoneDialog.open);
  EXPECT_GT(h.observer->seen.size(), published);
  EXPECT_NE(h.revision(), first.preferenceRevision);
  h.viewModel->openMicrophoneDialog(h.revision());
  EXPECT_TRUE(h.state().audio.microphoneDialog.open) << "the editing flags survive the switch";
}

TEST(GeneralSettingsViewModel, EveryRenderRaisesTheRevisionAndOnlyConfigurationEventsRender) {
  Harness h;
  h.signIn("a");
  h.make();
  auto second = std::make_shared<RecordingUiObserver>();
  auto connection = h.viewModel->addObserver(second);
  EXPECT_FALSE(h.viewModel->addObserver(second).isConnected());
  const auto before = h.state().revision;
  h.viewModel->closeMicrophoneDialog();
  EXPECT_EQ(h.state().revision, before + 1);
  EXPECT_TRUE(second->seen.empty()) << "heard on the UI executor, not inside the command";
  h.ui.runUntilIdle();
  ASSERT_EQ(second->seen.size(), 1u);
  EXPECT_EQ(second->seen.back().revision, before + 1);

  RecordingHotkeyEvent gesture;
  gesture.kind = RecordingHotkeyEventKind::pushToTalkStart;
  h.viewModel->onRecordingHotkeyEvent(gesture);
  h.ui.runUntilIdle();
  EXPECT_EQ(second->seen.size(), 1u);
  EXPECT_EQ(h.state().revision, before + 1) << "a gesture is no render";
  h.viewModel->onRecordingHotkeyEvent(RecordingHotkeyEvent{});
  h.ui.runUntilIdle();
  ASSERT_EQ(second->seen.size(), 2u);
  EXPECT_EQ(second->seen.back().revision, before + 2);
}

TEST(GeneralSettingsViewModel, APreferenceNotificationDuringAHotkeyWritePublishesNothingUntilItCompletes) {
  Harness h;
  h.signIn("a");
  h.make();
  // Queued first, so its notification arrives while the shortcut write is in flight.
  class Probe final : public ILocalPreferenceWriteCallback {
   public:
    explicit Probe(std::function<void()> done) : done_(std::move(done)) {}
    void onWriteCompleted(LocalPreferenceWriteResult) override { done_(); }

   private:
    std::function<void()> done_;
  };
  // Every rebuild raises the record's revision, so the newest record at the microphone write's
  // completion tells whether its notification rebuilt the page.
  std::optional<GeneralSettingsUiState> atOtherWrite;
  h.preferences.apply(h.revision(), {"audio.microphone", MicrophonePreference{"windows", "built-in"}},
                      std::make_unique<Probe>([&] { atOtherWrite = h.state(); }));
  h.viewModel->addHotkeyPreset(SettingsHotkeyFeature::handsFree, HotkeyPreset::leftAlt, h.revision());
  const auto afterCommand = h.state();
  EXPECT_EQ(afterCommand.hotkeys.handsFreeRows.size(), 1u) << "shown before the write completes";
  h.settle();
  ASSERT_TRUE(atOtherWrite);
  EXPECT_EQ(atOtherWrite->revision, afterCommand.revision) << "the microphone write's notification published nothing";
  EXPECT_EQ(atOtherWrite->hotkeys.handsFreeRows.size(), 1u) << "the new shortcut stays while it is written";
  EXPECT_GT(h.state().revision, afterCommand.revision);
  ASSERT_FALSE(h.observer->seen.empty());
  EXPECT_EQ(h.observer->seen.back(), h.state()) << "the page heard the caught-up record";
  EXPECT_EQ(h.state().audio.microphoneSummary, u"Settings_BuiltInMicrophone") << "caught up after the write";
}

TEST(GeneralSettingsViewModel, SelfLearningFollowsTheDictionarySession) {
  Harness h;
  h.signIn("a");
  h.make();
  EXPECT_TRUE(h.state().selfLearning.learningEnabled);
  EXPECT_FALSE(h.state().selfLearning.learningAvailable) << "before the session is attached";
  h.viewModel->setSelfLearningDictionary(false);  // nothing attached: nothing happens

  FakeDictionarySession session;
  h.viewModel->attachDictionary(session);
  EXPECT_EQ(session.forcedRefreshes, 1);
  auto learning = h.state().selfLearning;
  EXPECT_TRUE(learning.learningAvailable);
  EXPECT_TRUE(learning.learningEnabled) << "settings not loaded yet";
  EXPECT_TRUE(learning.learningPendingText.empty());

  const auto revision = h.state().revision;
  session.current.learningLoaded = true;
  session.current.learning = {false, 7};
  session.publishFromWorker();
  EXPECT_EQ(h.state().selfLearning.learningEnabled, true) << "re-posted, not handled on the worker";
  h.ui.runUntilIdle();
  learning = h.state().selfLearning;
  EXPECT_FALSE(learning.learningEnabled);
  EXPECT_EQ(learning.learningPendingText, u"7 words waiting");
  EXPECT_EQ(h.state().revision, revision) << "the self-learning refresh is no render";

  h.viewModel->setSelfLearningDictionary(true);
  EXPECT_EQ(session.requested, std::vector<bool>{true});
  EXPECT_TRUE(h.state().selfLearning.learningEnabled) << "the requested value at once";
  EXPECT_TRUE(h.state().selfLearning.learningBusy);

  h.ui.runUntilIdle();  // the records so far reach the observer
  const auto heard = h.observer->seen.size();
  session.current.learningUpdating = false;  // a change a live view model would publish
  session.publishFromWorker();
  h.viewModel.reset();
  EXPECT_EQ(h.ui.runUntilIdle(), 1u) << "the work item runs and finds no view model";
  EXPECT_EQ(h.observer->seen.size(), heard) << "and nothing is delivered";
  h.connection.reset();
}

TEST(GeneralSettingsViewModel, NoDashboardEventWithoutMetrics) {
  Harness h;
  h.signIn("a");
  h.make([](GeneralSettingsDependencies& d) { d.metrics = nullptr; });
  h.viewModel->addHotkeyPreset(SettingsHotkeyFeature::handsFree, HotkeyPreset::leftAlt, h.revision());
  h.settle();
  EXPECT_TRUE(h.metrics.events().empty());
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

using namespace generalsettingstest;

// The tone-learning switch: the record follows the backend's answers, the user's choice holds
// while it is written, and a command while an answer is awaited asks nothing.
TEST(GeneralSettingsViewModel, TheToneSwitchFollowsTheBackendsAnswersOneRequestAtATime) {
  Harness h;
  h.signIn("a");
  h.localizer.texts["Tone_Pending"] = u"{0} rules waiting";
  ScriptedTone tone;
  h.make();
  h.viewModel->attachToneSession(tone);
  ASSERT_EQ(tone.requests, (std::vector<std::optional<bool>>{std::nullopt})) << "read once when attached";
  EXPECT_TRUE(h.state().toneLearning.available);
  EXPECT_FALSE(h.state().toneLearning.canToggle) << "until the first answer";
  h.viewModel->setToneLearning(false);
  EXPECT_EQ(tone.requests.size(), 1u) << "no write while the read is awaited";

  tone.answer(ToneLearningSetting{false, 4});
  EXPECT_FALSE(h.state().toneLearning.canToggle) << "the answer acts on the UI executor, not on the worker";
  h.settle();
  auto shown = h.state().toneLearning;
  EXPECT_FALSE(shown.enabled);
  EXPECT_TRUE(shown.canToggle);
  EXPECT_EQ(shown.pendingText, u"4 rules waiting");

  const auto published = h.observer->seen.size();
  h.viewModel->setToneLearning(false);
  EXPECT_EQ(tone.requests.size(), 1u) << "the value shown asks nothing";
  EXPECT_EQ(h.observer->seen.size(), published) << "and publishes nothing";

  h.viewModel->setToneLearning(true);
  ASSERT_EQ(tone.requests.size(), 2u);
  EXPECT_EQ(tone.requests[1], std::optional<bool>(true));
  EXPECT_TRUE(h.state().toneLearning.enabled) << "the user's choice holds while written";
  h.viewModel->retryToneLearning();
  EXPECT_EQ(tone.requests.size(), 2u) << "Retry waits for the awaited answer";

  tone.answer(std::nullopt);
  h.settle();
  shown = h.state().toneLearning;
  EXPECT_FALSE(shown.enabled) << "a failed write falls back to the stored value";
  EXPECT_TRUE(shown.failed);
  EXPECT_FALSE(shown.canToggle);
  h.viewModel->retryToneLearning();
  ASSERT_EQ(tone.requests.size(), 3u);
  EXPECT_EQ(tone.requests[2], std::nullopt) << "Retry reads again";
  EXPECT_FALSE(h.state().toneLearning.failed);

  // An answer that arrives after the view model is gone reaches nothing.
  h.connection.reset();
  h.viewModel.reset();
  tone.answer(ToneLearningSetting{true, 0});
  h.settle();
}

TEST(GeneralSettingsViewModel, WithoutToneDataTheSectionIsUnavailableAndAsksNothing) {
  Harness h;
  h.signIn("a");
  ScriptedTone tone;
  tone.available = false;
  h.make();
  h.viewModel->attachToneSession(tone);
  EXPECT_FALSE(h.state().toneLearning.available);
  h.viewModel->retryToneLearning();
  h.viewModel->setToneLearning(false);
  EXPECT_TRUE(tone.requests.empty());
}

}  // namespace
}  // namespace murmurquill
