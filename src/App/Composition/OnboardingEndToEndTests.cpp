// A new account's onboarding through the whole signed-in runtime: the steps hold the recording
// hotkey back from dictation, the dictation practice runs against the speech-to-text stand-in with
// a scripted microphone and lands in the practice box instead of another application, and once
// onboarding is complete (and stored) the hotkey dictates again.

#include <gtest/gtest.h>

#include <chrono>

#include "App/Composition/RecognisingSpeechToTextTestSupport.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "Services/DictationLanguages/DictationLanguageCatalog.h"
#include "Services/Onboarding/OnboardingController.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/Preferences/PreferenceAccess.h"
#include "ViewModels/Onboarding/OnboardingViewModel.h"
#include "platform/core/Thread.h"
#include "platform/http/HttpClient.h"
#include "standins/stt/SpeechToTextStandin.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
namespace keys = platform::input::keys;

class OnboardingApplicationLanguages final : public IDictationLanguagePreferenceApplier {
 public:
  explicit OnboardingApplicationLanguages(NativeApplication& app) : app_(app) {}
  void applyDictationLanguagePreference(const DictationLanguagePreference& preference) override {
    app_.applyDictationLanguagePreference(preference);
  }

 private:
  NativeApplication& app_;
};

class OnboardingEndToEnd : public testing::SignedInApplicationTest {};

TEST_F(OnboardingEndToEnd, ANewAccountPractisesADictationAndDictatesOnceOnboardingIsComplete) {
  const auto spoken = speak("open the window");
  ASSERT_TRUE(spoken) << "espeak-ng speaks the phrase";
  testing::RecognisingSpeechToText stt(temp / "stt");
  testing::DictationMachine machine(*spoken);
  auto& input = machine.desktop.desktop.input;
  // The application's own window, in front while the onboarding page shows.
  const auto own = input.createWindow({platform::currentProcessId(), platform::currentThreadId()});
  input.setForegroundWindow(own);

  auto app = startSignedIn("user_new", {}, /*onboardingCompleted=*/false);
  app->setAssistedInputWindow(own);
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
  ASSERT_TRUE(pumpUntil([&] {
    return app->onboardingState().state() == OnboardingState{3, 0};
  })) << "no completion stored: the steps begin";
  ASSERT_TRUE(waitForDictationReady(*app));

  OnboardingApplicationLanguages languages(*app);
  std::vector<OnboardingLanguageOption> catalogue;
  for (const auto& entry : app->dictationLanguageCatalog().languages()) {
    catalogue.push_back({entry.code, entry.englishName, entry.nativeName, {}, false});
  }
  auto* controller = app->dictationController();
  auto model = OnboardingViewModel::create(
      {app->onboardingState(), app->onboardingCommands(), app->authenticationState(), *app->recordingHotkeyService(),
       *controller, *controller, *controller, *app->localPreferencesService(), *app->localPreferencesCommands(),
       app->localizer(), app->uiExecutor(), languages},
      app->uiLanguage(), std::move(catalogue));

  // The shortcut step: holding right Alt confirms the shortcut and starts no dictation.
  input.keyDown(keys::rightAlt);
  ASSERT_TRUE(pumpUntil([&] { return model->uiState().primaryEnabled; })) << "the held shortcut is confirmed";
  input.keyUp(keys::rightAlt);
  model->primaryAction();
  ASSERT_TRUE(pumpUntil([&] { return app->onboardingState().state() == OnboardingState{3, 1}; }));
  EXPECT_FALSE(controller->snapshot().sessionId) << "the hold during the steps dictated nothing";
  model->primaryAction();  // the languages as they are
  ASSERT_TRUE(pumpUntil([&] { return app->onboardingState().state() == OnboardingState{3, 2}; }));

  // The dictation practice: the hold asks the page for its box, the page answers, the practice
  // records while the phrase plays.
  auto played = 0ms;
  eachPump = [&] {
    machine.audio->advance(10ms);
    played += 10ms;
  };
  input.keyDown(keys::rightAlt);
  ASSERT_TRUE(pumpUntil([&] { return model->uiState().practiceReportRequest != 0; }));
  const auto asked = model->uiState();
  model->updatePracticeText(asked.practiceRevision, asked.practiceText, 0, 0, asked.practiceReportRequest);
  ASSERT_TRUE(pumpUntil([&] {
    const auto snapshot = controller->snapshot();
    return snapshot.phase == ControllerPhase::recording && snapshot.practice;
  })) << "a practice dictation records";
  played = 0ms;
  ASSERT_TRUE(pumpUntil([&] { return played >= 2600ms; }));
  eachPump = nullptr;
  input.keyUp(keys::rightAlt);
  ASSERT_TRUE(pumpUntil([&] { return model->uiState().practiceReportRequest != 0; }))
      << "the practice result waits for the page";
  const auto result = model->uiState();
  model->updatePracticeText(result.practiceRevision, result.practiceText, result.practiceSelectionStart,
                            result.practiceSelectionEnd, result.practiceReportRequest);
  const auto done = model->uiState();
  EXPECT_TRUE(done.practiceSucceeded);
  EXPECT_NE(done.practiceText.find(u"window"), std::u16string::npos)
      << std::string(done.practiceText.begin(), done.practiceText.end());
  EXPECT_EQ(done.practiceSelectionStart, done.practiceText.size());
  EXPECT_EQ(machine.field.text(), u"Note:") << "a practice delivers to no application";
  model->primaryAction();
  ASSERT_TRUE(pumpUntil([&] { return app->onboardingState().state() == OnboardingState{3, 3}; }));

  // The rest of the steps, then completion, which the account's preferences keep.
  app->onboardingCommands().finishEditingPractice("edited");
  pumpUntil([&] { return model->uiState().step == 4; });
  model->primaryAction();
  ASSERT_TRUE(pumpUntil([&] { return app->onboardingState().state() == OnboardingState{4, 4}; }));
  ASSERT_TRUE(
      pumpUntil([&] { return readBooleanPreference(*app->localPreferencesService(), "onboarding.completed"); }));
  model.reset();

  // Completed, the hotkey dictates into the application in front again.
  machine.field.focus();
  eachPump = [&] { machine.audio->advance(10ms); };
  input.keyDown(keys::rightAlt);
  std::optional<bool> practice;
  EXPECT_TRUE(pumpUntil([&] {
    const auto snapshot = controller->snapshot();
    if (snapshot.phase == ControllerPhase::recording) practice = snapshot.practice;
    return practice.has_value();
  })) << "a dictation records; the controller is in phase "
      << static_cast<int>(controller->snapshot().phase);
  EXPECT_EQ(practice, std::optional<bool>(false));
  eachPump = nullptr;
  input.keyUp(keys::rightAlt);
  app->shutdown();
}

}  // namespace
}  // namespace murmurquill
