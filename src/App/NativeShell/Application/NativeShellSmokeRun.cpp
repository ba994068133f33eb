// Smoke runs after their start-up result: a test driver watches "system-result.json" and asks for
// an update, an exit or a session end by dropping marker files into the state folder; a run that
// nobody asks to end ends on its own three minutes after its result.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "App/Composition/AuthenticatedRuntimeCoordinator.h"
#include "App/Composition/NativeApplication.h"
#include "App/NativeShell/Application/NativeShellApplication.h"
#include "App/NativeShell/Application/NativeShellApplicationState.h"
#include "App/NativeShell/Application/NativeShellRuntime.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Thread.h"

namespace murmurquill {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t supervisionInterval100ns = 1000000;  // 100 ms
constexpr platform::winui::TimeSpan smokeExitAfter = std::chrono::seconds(180);

// Deletes a marker; true only when this call removed a file (any failure counts as none).
bool takeMarker(const fs::path& path) {
  std::error_code ec;
  return fs::remove(path, ec) && !ec;
}

bool busyState(const AuthenticationSnapshot& snapshot) {
  return snapshot.state == AuthenticationState::restoring || snapshot.state == AuthenticationState::working ||
         snapshot.state == AuthenticationState::signingOut || snapshot.profileUpdateInProgress;
}

}  // namespace

void NativeShellApplication::startSmokeSupervision() {
  State& s = *state_;
  if (!s.options.smoke || s.closing || !s.uiQueue || s.smokeTimer) return;
  std::weak_ptr<NativeShellApplication> weak = s.self;
  s.smokeTimer = s.uiQueue.createTimer();
  s.smokeTimer.setInterval(supervisionInterval100ns);
  s.smokeTimer.setIsRepeating(true);
  s.smokeTimer.tick([weak](const platform::winui::DispatcherQueueTimer&) {
    auto app = weak.lock();
    if (!app) return;
    // A failed tick (a file error) ends that tick only; the next one tries again.
    try {
      app->superviseSmokeRun();
    } catch (const std::exception&) {
      writeRecordingDiagnostic("stage=smoke_supervision result=tick_failed");
    }
  });
  s.smokeTimer.start();
}

void NativeShellApplication::superviseSmokeRun() {
  auto self = state_->self.lock();
  if (!self) return;
  State& s = *state_;
  const fs::path& root = s.options.stateRoot;
  if (!s.closing) {
    NativeApplication* application = s.application();
    if (s.runtime && application && s.authentication) {
      const AuthenticationSnapshot snapshot = s.authentication->snapshot();
      const auto* coordinator = application->authenticatedRuntimeCoordinator();
      const bool recoveryTimer = static_cast<bool>(s.sessionRecoveryTimer);
      nlohmann::json result = nlohmann::json::object();
      result["authenticationAttemptId"] = snapshot.attemptId.value_or(0);
      result["busy"] = busyState(snapshot);
      result["processId"] = platform::currentProcessId();
      result["runtimeReady"] = coordinator && coordinator->state() == AuthenticatedRuntimeState::running;
      result["schemaVersion"] = 1;
      result["sessionRecoveryDelaySeconds"] =
          recoveryTimer ? s.sessionRecoveryTimer.interval().count() / 10000000 : std::int64_t{0};
      result["sessionRecoveryScheduled"] = recoveryTimer && s.sessionRecoveryTimer.isRunning();
      result["signedIn"] = snapshot.state == AuthenticationState::signedIn;
      writeStateFile(root, "system-result.json", result.dump());
    }
    if (takeMarker(root / "update-requested")) installReadyUpdate();
    if (takeMarker(root / "user-exit-requested")) beginExit(true);
    if (takeMarker(root / "session-end-requested")) beginExit(false);
  }
  std::error_code ec;
  const bool closeRequested = fs::exists(root / "close-requested", ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("close-requested", ec);
  if (closeRequested || s.uiQueue.now() - s.smokeFinishTime >= smokeExitAfter) beginExit(false);
}

}  // namespace murmurquill
