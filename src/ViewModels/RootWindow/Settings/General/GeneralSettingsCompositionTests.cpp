// The view model as the General page builds it from a signed-in application.

#include <gtest/gtest.h>

#include "App/Composition/SignedInApplicationTestSupport.h"
#include "Services/DictationLanguages/DictationLanguageCatalog.h"
#include "Services/Dictionary/DictionaryDataSession.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsViewModel.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/process/ChildProcess.h"
#include "platform/wayland/DesktopSession.h"
#include "standins/shortcuts_portal/ShortcutsPortalStandin.h"

namespace murmurquill {
namespace {

// Starts a signed-in application for each test and builds the view model from its real services,
// so a change is followed from the page through to the stored preference.
class GeneralSettingsComposition : public testing::SignedInApplicationTest {};

TEST_F(GeneralSettingsComposition, AShortcutChangedOnTheSignedInPageReachesTheHotkeyServiceAndThePreferences) {
  // The account's backend requests go to a closed loopback port: this test needs none of them.
  platform::ScopedEnvironmentVariable backend("MURMURQUILL_API_HOST", std::string("127.0.0.1:9"));
  // Input and audio are replaced before the application starts, so that startup already finds the
  // test versions.
  platform::input::InputTestControl input;
  auto audio = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem audioOverride{audio};
  auto app = startSignedIn("user_a");
  // Sign-in completes in the background. The wait covers the services that the code below
  // dereferences or attaches, and the preferences have to be ready before a change can be stored.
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
  // Captures the application by reference, which holds only because the view model is reset before
  // the application shuts down.
  dependencies.microphoneApplier = [&application](const MicrophonePreference& p) {
    application.applyMicrophonePreference(p);
  };
  dependencies.metrics = app->metrics();
  // The dependencies take plain pointers, so these locals hold the catalog and the selection for
  // as long as the view model uses them.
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

  // The input's first number, 0x1D, is 29 in decimal, which is why the row's id reads
  // "shortcut:29,1,0" further down.
  const RecordingShortcut rightCtrl{{RecordingShortcutInput{0x1D, 1, 0}}};
  // Passes the row id and the revision from the state read above, as the page does with what it
  // has drawn.
  viewModel->applyHotkeyPreset(SettingsHotkeyFeature::dictation, state.hotkeys.dictationRows[0].id,
                               HotkeyPreset::rightCtrl, state.preferenceRevision);
  // Waits for the hotkey service to use the new shortcut; the checks after it then cover the
  // stored preference and the row the page shows.
  ASSERT_TRUE(pumpUntil(
      [&] { return app->recordingHotkeyService()->effectiveConfiguration().dictation == std::vector{rightCtrl}; }));
  const auto stored = app->localPreferencesService()->value("recording.hotkeys");
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::any_cast<RecordingHotkeyConfiguration>(*stored).dictation, std::vector{rightCtrl});
  EXPECT_EQ(viewModel->uiState().hotkeys.dictationRows.at(0).id, "shortcut:29,1,0");
  EXPECT_EQ(app->recordingShortcutNotice(), nullptr) << "off a Wayland desktop nothing needs saying";
  EXPECT_TRUE(viewModel->uiState().hotkeys.desktopNotice.empty());
  // Goes first because the view model refers to services owned by the application.
  viewModel.reset();
  app->shutdown();
}

// The desktop session is chosen once per process, as at the program's start, and would stay for
// every later test: so this one runs in a child process of its own (the test below).
class GeneralSettingsWaylandChild : public testing::SignedInApplicationTest {};

// The DISABLED_ prefix keeps this out of ordinary runs, and the environment variable keeps it out
// of runs that include disabled tests, so only the parent test below gets past this line.
TEST_F(GeneralSettingsWaylandChild, DISABLED_Run) {
  if (!platform::environmentVariable("MQ_GENERAL_SETTINGS_WAYLAND_CHILD")) GTEST_SKIP() << "runs as a child only";
  // Session and portal have to be up before `chooseDesktopSession` is called, since its first
  // choice holds for the whole process.
  platform::testing::ScopedDesktopSession session(platform::testing::ScopedDesktopSession::WindowManager::wayland);
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a Wayland session";
  standins::ShortcutsPortalStandin portal;
  ASSERT_TRUE(portal.started());
  // Checked before the application starts: with another session kind or hotkey route, the notice
  // awaited below might never come, and the failure would look like a timeout.
  const auto& choice = platform::wayland::chooseDesktopSession(nullptr);
  ASSERT_EQ(choice.kind, platform::wayland::SessionKind::wayland);
  ASSERT_EQ(choice.hotkey, platform::wayland::HotkeyRoute::portal);

  platform::ScopedEnvironmentVariable backend("MURMURQUILL_API_HOST", std::string("127.0.0.1:9"));
  platform::input::InputTestControl input;
  auto audio = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem audioOverride{audio};
  // The application's own strings, as it ships them: the page words the desktop's notice from them.
  std::filesystem::copy_file(MQ_STRINGS_CATALOG, catalog, std::filesystem::copy_options::overwrite_existing);
  auto app = startSignedIn("user_a");
  ASSERT_TRUE(pumpUntil([&] {
    return app->isAuthenticatedRuntimeActive() && app->recordingShortcutNotice() &&
           app->localPreferencesService()->status().state == LocalPreferencesState::ready;
  }));
  // Held in a local because the dependencies get only a plain pointer to it.
  const auto notice = app->recordingShortcutNotice();
  GeneralSettingsDependencies dependencies{*app->recordingHotkeyService(), *app->localPreferencesService(),
                                           *app->localPreferencesCommands(), app->localizer()};
  dependencies.shortcutNotice = notice.get();
  auto viewModel = GeneralSettingsViewModel::create(std::move(dependencies), app->uiExecutor());
  const auto line = viewModel->uiState().hotkeys.desktopNotice;
  // `rfind` with position 0 can match only at the start, so this is a prefix test. It fails with
  // its own message when the notice is of another kind, apart from the exact wording compared
  // next.
  EXPECT_EQ(line.rfind(u"The desktop binds this shortcut to ", 0), 0u)
      << std::string(line.begin(), line.end()) << ": the desktop's shortcuts service bound it";
  EXPECT_EQ(line, u"The desktop binds this shortcut to ALT_R; its shortcut settings change the keys.");
  EXPECT_EQ(notice->notice(), (RecordingShortcutNotice{RecordingShortcutNoticeKind::desktopBound, u"ALT_R"}));
  viewModel.reset();
  app->shutdown();
}

TEST_F(GeneralSettingsComposition, OnAWaylandDesktopThePageSaysWhatTheDesktopDidWithTheRecordingShortcut) {
  // Runs this same test program again, limited to the one disabled test. The variable matters:
  // without it the child would skip, exit with 0 and let this test pass with nothing checked.
  auto child = platform::process::ChildProcess::start(
      {platform::process::currentExecutablePath(),
       {"--gtest_filter=GeneralSettingsWaylandChild.DISABLED_Run", "--gtest_also_run_disabled_tests"},
       {{"MQ_GENERAL_SETTINGS_WAYLAND_CHILD", "1"}},
       {},
       true});
  ASSERT_NE(child, nullptr);
  const auto code = child->waitFor(std::chrono::minutes(3));
  // No exit code means the three minutes ran out; the child is ended so that it doesn't outlive
  // the test. The empty value then differs from 0 below, so a timeout fails just as a failed child
  // does.
  if (!code) child->kill();
  EXPECT_EQ(code, std::optional<int>(0)) << "the child's own output above says what failed";
}

}  // namespace
}  // namespace murmurquill
