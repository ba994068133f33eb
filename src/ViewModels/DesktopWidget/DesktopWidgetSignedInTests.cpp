// The widget's view model made as the widget session makes it, from the composition root's
// signed-in runtime: the real controller records from the scripted microphone, the view model
// shows the recording with its levels and comes back to the ready view.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "App/Composition/NativeApplication.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Dictionary/DictionaryDataSession.h"
#include "Services/Focus/FocusService.h"
#include "Services/History/HistoryStore.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"
#include "ViewModels/DesktopWidget/DesktopWidgetViewModelTestSupport.h"
#include "platform/http/HttpClient.h"
#include "standins/stt/SpeechToTextStandin.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

class DesktopWidgetSignedIn : public testing::SignedInApplicationTest {};

std::shared_ptr<DesktopWidgetViewModel> widgetOf(NativeApplication& app) {
  DictationController& controller = *app.dictationController();
  DesktopWidgetServices services{app.iconResolver(),
                                 app.localizer(),
                                 controller,
                                 controller,
                                 controller,
                                 *app.focusService(),
                                 *app.escapeCancellationService(),
                                 *app.recordingHotkeyService(),
                                 *app.textInjectionService(),
                                 *app.widgetPlacementService(),
                                 app.onboardingState(),
                                 app.microphoneSelectionService().get(),
                                 app.localPreferencesService(),
                                 app.localPreferencesCommands(),
                                 app.widgetTemporaryHideService(),
                                 app.dictionaryDataSession().get(),
                                 app.metrics(),
                                 app.historyStore(),
                                 app.toneDataSession(),
                                 {}};
  auto viewModel = DesktopWidgetViewModel::create(std::move(services), app.uiExecutor());
  viewModel->setLearnedLanguages(app.learnedDictationLanguages());
  return viewModel;
}

TEST_F(DesktopWidgetSignedIn, TheRuntimesServicesDriveTheWidgetThroughARecording) {
  standins::TestCertificateAuthority authority;
  standins::SpeechToTextStandin::Options sttOptions;
  sttOptions.authority = &authority;
  standins::SpeechToTextStandin stt(sttOptions);
  testing::ScopedStandinHost sttHost(temp / "stt", "MURMURQUILL_STT_HOST", stt.server().port(), authority);
  ASSERT_TRUE(platform::http::applyNetworkOverridesFromEnvironment());
  testing::DictationMachine machine([](double t) { return 0.4 * std::sin(2 * std::numbers::pi * 440 * t); });

  auto app = startSignedIn("user_a");
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
  ASSERT_TRUE(waitForDictationReady(*app));
  ASSERT_NE(app->widgetPlacementService(), nullptr);
  ASSERT_NE(app->widgetTemporaryHideService(), nullptr);
  ASSERT_TRUE(
      pumpUntil([&] { return app->localPreferencesService()->status().state == LocalPreferencesState::ready; }));

  auto viewModel = widgetOf(*app);
  auto observer = std::make_shared<widgettest::RecordingUiObserver>();
  auto stateConnection = viewModel->addUiStateObserver(observer);
  auto levelConnection = viewModel->addAudioLevelObserver(observer);
  ASSERT_TRUE(pumpUntil([&] { return viewModel->uiState().contentKind == DesktopWidgetViewKind::ready; }));
  EXPECT_TRUE(viewModel->uiState().isVisible);
  EXPECT_EQ(viewModel->uiState().contextMenu.bindingGeneration, app->localPreferencesService()->status().revision);
  EXPECT_TRUE(viewModel->uiState().contextMenu.canHideTemporarily);
  EXPECT_EQ(viewModel->placementForSize({153, 48}).bounds, (WidgetBounds{883, 968, 153, 48}));

  viewModel->activatePrimaryAction();
  eachPump = [&] { machine.audio->advance(10ms); };
  ASSERT_TRUE(pumpUntil([&] {
    const auto s = viewModel->uiState();
    return s.contentKind == DesktopWidgetViewKind::recording && !s.isWaveformMuted;
  })) << static_cast<int>(viewModel->uiState().contentKind)
      << " " << static_cast<int>(app->dictationController()->snapshot().phase);
  EXPECT_TRUE(viewModel->uiState().showsEndRecordingButton);
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard lock(observer->mutex);
    return observer->levels.size() >= 3;
  })) << "the recording's levels reach the widget";
  {
    std::lock_guard lock(observer->mutex);
    const SessionId recording = *app->dictationController()->snapshot().sessionId;
    for (const AudioLevelSample& level : observer->levels) EXPECT_EQ(level.sessionId, recording);
  }

  // The widget's end button stops the recording; the outcome it leaves is dismissed from the page.
  viewModel->endRecording();
  ASSERT_TRUE(pumpUntil([&] {
    const auto kind = viewModel->uiState().contentKind;
    return kind != DesktopWidgetViewKind::recording && kind != DesktopWidgetViewKind::processing;
  })) << static_cast<int>(app->dictationController()->snapshot().phase);
  eachPump = nullptr;
  const auto kind = viewModel->uiState().contentKind;
  if (kind != DesktopWidgetViewKind::ready) viewModel->dismissTransientState(kind);
  ASSERT_TRUE(pumpUntil([&] { return viewModel->uiState().contentKind == DesktopWidgetViewKind::ready; }))
      << static_cast<int>(viewModel->uiState().contentKind);

  viewModel->close();
  app->shutdown();
  EXPECT_EQ(app->widgetPlacementService(), nullptr);
}

}  // namespace
}  // namespace murmurquill
