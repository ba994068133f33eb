#include "App/NativeShell/Entry/StartupFiles.h"

#include <nlohmann/json.hpp>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Thread.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill {
namespace {

const std::chrono::steady_clock::time_point processStart = platform::steadyNow();

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::chrono::steady_clock::time_point processStartTime() noexcept { return processStart; }

void removeAbandonedStateFileTemporaries(const std::filesystem::path& stateRoot) noexcept {
  try {
    platform::fs::removeAbandonedReplaceTemporaries(stateRoot, [](std::string_view) { return true; });
  } catch (...) {
    // Tried again by the next start.
  }
}

void writeStartupStage(const std::filesystem::path& stateRoot, std::string_view stage) noexcept {
  try {
    if (const auto error = platform::fs::replaceFileDurably(stateRoot / startupStageFileName, stage);
        error != platform::win32::success) {
      writeRecordingDiagnostic("stage=startup_file_write_failed file=stage dropped=update win32_error=", error);
    }
  } catch (...) {
    writeRecordingDiagnostic("stage=startup_file_write_failed file=stage dropped=update");
  }
}

bool writeStateFile(const std::filesystem::path& stateRoot, std::string_view name, std::string_view text) noexcept {
  try {
    if (const auto error = platform::fs::replaceFileDurably(stateRoot / name, text);
        error != platform::win32::success) {
      writeRecordingDiagnostic("stage=startup_file_write_failed file=state dropped=update win32_error=", error);
      return false;
    }
    return true;
  } catch (...) {
    writeRecordingDiagnostic("stage=startup_file_write_failed file=state dropped=update");
    return false;
  }
}

void writeFailureResult(const std::filesystem::path& stateRoot, platform::hresult hr,
                        std::string_view message) noexcept {
  try {
    nlohmann::json result = nlohmann::json::object();
    result["ready"] = false;
    result["hresult"] = hr;
    result["diagnostic"] = std::string(message);
    if (const auto error = platform::fs::replaceFileDurably(stateRoot / startupResultFileName, compact(result));
        error != platform::win32::success) {
      writeRecordingDiagnostic("stage=startup_file_write_failed file=result dropped=update win32_error=", error);
    }
  } catch (...) {
    writeRecordingDiagnostic("stage=startup_file_write_failed file=result dropped=update");
  }
}

std::string startupResultJson(const StartupResult& r) {
  nlohmann::json result = nlohmann::json::object();
  result["schemaVersion"] = 1;
  result["ready"] = r.ready;
  result["processId"] = r.processId;
  result["hresult"] = r.hresult;
  result["webView2Version"] = r.webView2Version;
  result["readyMilliseconds"] = r.readyMilliseconds;
  if (r.smoke) result["supportsUpdateRequest"] = true;
  return compact(result);
}

StartupFinisher::StartupFinisher(std::filesystem::path stateRoot, bool smoke, std::int32_t& exitCode,
                                 StartupFinishHooks hooks)
    : stateRoot_(std::move(stateRoot)), smoke_(smoke), exitCode_(exitCode), hooks_(std::move(hooks)) {
  if (!hooks_.now) hooks_.now = [] { return platform::steadyNow(); };
}

bool StartupFinisher::finish(bool ready, platform::hresult hr, std::string_view webView2Version) {
  if (finished_) return false;
  finished_ = true;
  finishedAt_ = hooks_.now();
  exitCode_ = ready ? 0 : 1;
  if (hooks_.stopDeadlineTimer) hooks_.stopDeadlineTimer();
  try {
    StartupResult result;
    result.ready = ready;
    result.processId = platform::currentProcessId();
    result.hresult = hr;
    result.webView2Version = std::string(webView2Version);
    result.readyMilliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(finishedAt_ - processStartTime()).count();
    result.smoke = smoke_;
    if (platform::fs::replaceFileDurably(stateRoot_ / startupResultFileName, startupResultJson(result)) !=
        platform::win32::success) {
      exitCode_ = 1;
    }
    const bool closing = hooks_.isClosing && hooks_.isClosing();
    if (smoke_ && !closing && hooks_.startSmokeSupervision) hooks_.startSmokeSupervision();
  } catch (...) {
    writeRecordingDiagnostic("stage=startup_result_failed exit_code=1 reason=", platform::currentExceptionReason());
    exitCode_ = 1;
    const bool closing = hooks_.isClosing && hooks_.isClosing();
    if (!closing && hooks_.closeMainWindow) hooks_.closeMainWindow();
  }
  return true;
}

}  // namespace murmurquill
