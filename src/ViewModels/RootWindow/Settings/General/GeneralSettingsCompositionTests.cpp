// The view model as the General page builds it from a signed-in application.

#include <gtest/gtest.h>

#include "App/Composition/SignedInApplicationTestSupport.h"
#include "Services/DictationLanguages/DictationLanguageCatalog.h"
#include "Services/Dictionary/DictionaryDataSession.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsViewModel.h"

namespace murmurquill {
namespace {

class GeneralSettingsComposition : public testing::SignedInApplicationTest {};

TEST_F(GeneralSettingsComposition, AShortcutChangedOnTheSignedInPageReachesTheHotkeyServiceAndThePreferences) {
  // The account's backend requests go to a closed loopback port: this test needs none of them.
  platform::ScopedEnvironmentVariable backend("MURMURQUILL_API_HOST", std::string("127.0.0.1:9"));
  platform::input::InputTestControl input;
  auto audio = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem audioOverride{audio};
  auto app = startSignedIn("user_a");
  ASSERT_TRUE(pumpUntil([&] {
    return app->isAuthenticatedRuntimeActive() && app->microphoneSelectionService() && app->audioInputDeviceCatalog() &&
           app->learnedDictationLanguages() && app->dictionaryDataSession() &&
           app->localPreferencesService()->status().state == LocalPreferencesState::ready;
  }));

  GeneralSettingsDependencies dependencies{*app->recordingHotkeyService(), *app->localPreferencesService(),
                                           *app->localPreferencesCommands(), app->localizer()};
  for (const auto& language : app->dictationLanguageCatalog().languages()) {
    dependencies.languageOptions.push_back({language.code, language.englishName, language.nativeName});
  }
  NativeApplication& application = *app;
  dependencies.microphoneApplier = [&application](const MicrophonePreference& p) {
    application.applyMicrophonePreference(p);
  };
  dependencies.metrics = app->metrics();
  const auto catalog = app->audioInputDeviceCatalog();
  const auto selection = app->microphoneSelectionService();
  dependencies.deviceCatalog = catalog.get();
  dependencies.microphoneSelection = selection.get();
  auto viewModel = GeneralSettingsViewModel::create(std::move(dependencies), app->uiExecutor());
  viewModel->attachDictionary(*app->dictionaryDataSession());
  viewModel->attachLearnedLanguages(app->learnedDictationLanguages());
  const auto state = viewModel->uiState();
  EXPECT_EQ(state.audio.languageSelector.options.size(), app->dictationLanguageCatalog().languages().size());
  ASSERT_EQ(state.hotkeys.dictationRows.size(), 1u);

  const RecordingShortcut rightCtrl{{RecordingShortcutInput{0x1D, 1, 0}}};
  viewModel->applyHotkeyPreset(SettingsHotkeyFeature::dictation, state.hotkeys.dictationRows[0].id,
                               HotkeyPreset::rightCtrl, state.preferenceRevision);
  ASSERT_TRUE(pumpUntil(
      [&] { return app->recordingHotkeyService()->effectiveConfiguration().dictation == std::vector{rightCtrl}; }));
  const auto stored = app->localPreferencesService()->value("recording.hotkeys");
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::any_cast<RecordingHotkeyConfiguration>(*stored).dictation, std::vector{rightCtrl});
  EXPECT_EQ(viewModel->uiState().hotkeys.dictationRows.at(0).id, "shortcut:29,1,0");
  viewModel.reset();
  app->shutdown();
}

}  // namespace
}  // namespace murmurquill
