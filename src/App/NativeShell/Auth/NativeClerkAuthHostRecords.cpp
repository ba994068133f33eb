// The records the host keeps: start-up stages, the page's and the host's diagnostics, and the
// progress of a desktop-browser sign-in.

#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostImpl.h"

#include <fstream>

#include "App/NativeShell/Auth/AuthHostText.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/Debugger.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Thread.h"

namespace murmurquill {

namespace fs = std::filesystem;
using namespace auth_host_detail;

namespace auth_host_detail {

// Status files nothing reads back: rewritten in place, any error ignored.
void writeStatusFile(const fs::path& path, const std::string& text) {
  try {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // A stream reports a failed open or write through its state instead of throwing, so those
    // failures leave no log line; the catch is for what does throw, such as a failed allocation.
    if (out) out << text;
  } catch (...) {
    writeRecordingDiagnostic("domain=auth_webview stage=status_file_write_failed reason=",
                             platform::currentExceptionKind());
  }
}

// The caller supplies the revision: `requestJs` passes the one its request belonged to when the UI
// queue refuses the record.
void writeAuthDiagnosticLine(std::uint64_t revision, const std::string& text) {
  writeRecordingDiagnostic("domain=auth_webview revision=", revision, " diagnostic=", text);
}

}  // namespace auth_host_detail

// ---- stage and progress records ----

bool NativeClerkAuthHost::startupReportsEnabled() const {
  const auto& check = state_->options.startupReportsEnabled;
  // The full qualification matters: the bare name would find this member again and recurse without
  // end.
  return check ? check() : ::murmurquill::startupReportsEnabled();
}

void NativeClerkAuthHost::recordStage(std::string_view stage, std::int64_t detail) {
  State& s = *state_;
  const std::uint64_t rev = revision();
  // The callback gets the low 32 bits of `detail` as a signed number, while the log line keeps the
  // whole value: 0x80004005 is logged as 2147500037 but arrives here as -2147467259.
  if (s.options.recordMilestone) {
    s.options.recordMilestone(stage, static_cast<std::int32_t>(static_cast<std::uint32_t>(detail & 0xFFFFFFFF)),
                              static_cast<std::int32_t>(rev));
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - s.viewTime).count();
  writeRecordingDiagnostic("domain=auth_webview stage=", stage, " pid=", platform::currentProcessId(),
                           " tid=", platform::currentThreadId(), " revision=", rev, " detail=", detail,
                           " elapsed_ms=", static_cast<std::int64_t>(elapsed),
                           " debugger=", platform::isDebuggerPresent() ? 1 : 0);
}

void NativeClerkAuthHost::recordAuthDiagnostic(const nlohmann::json& record) {
  State& s = *state_;
  if (!record.is_object()) return;
  // Milestones are taken from the raw record before cleaning, so a bootstrap or initialize phase
  // is reported even when the record is then rejected.
  if (auto phase = record.find("phase"); phase != record.end() && phase->is_string()) {
    const std::string p = phase->get<std::string>();
    const bool bootstrap = p.size() >= 10 && p.starts_with("bootstrap.");
    const bool initialize = p.size() >= 11 && p.starts_with("initialize.");
    if ((bootstrap || initialize) && s.options.recordMilestone) {
      s.options.recordMilestone(p, 0, static_cast<std::int32_t>(revision()));
    }
  }
  const auto cleaned = cleanAuthDiagnostic(record);
  // A rejected record goes no further: no log line, no status file, no observer.
  if (!cleaned) return;
  const std::string text = serializeAuthDiagnostic(*cleaned);
  writeAuthDiagnosticLine(revision(), text);
  writeStatusFile(s.statusFolder() / "auth-diagnostic.json", text);
  const NativeAuthDiagnostic diagnostic = nativeAuthDiagnosticOf(*cleaned);
  s.observers.notify(&INativeClerkHostObserver::onAuthDiagnostic, diagnostic);
  // Observers hear of this conflict twice, first as the diagnostic and then as a host state.
  if (diagnostic.providerCode == "origin_authorization_headers_conflict") {
    notifyHostState(static_cast<std::int32_t>(NativeClerkHostState::authorizationConflict));
  }
}

void NativeClerkAuthHost::recordMilestone(std::string_view name) {
  if (state_->options.recordMilestone) state_->options.recordMilestone(name, 0, static_cast<std::int32_t>(revision()));
}
void NativeClerkAuthHost::reportDesktopProgress(const std::shared_ptr<PendingRequest>& request, std::string stage,
                                                std::string outcome) {
  State& s = *state_;
  nlohmann::json record;
  {
    std::lock_guard lock(s.mutex);
    // A stage is reported once per request and its first outcome stands. When a restarted page
    // gets the same request, `requestJs` reports "creating" again and that repeat ends here.
    if (!request->reportedStages.insert(stage).second) return;
    // `requestJs` copies this into its failure record, which so names the last stage reached.
    request->desktopStage = stage;
    // The duration runs from the start of `requestJs`, so it includes the wait for the page to
    // become ready.
    record = {
        {"phase", "desktop." + stage},
        {"stage", stage},
        {"operation", "signInWithBrowser"},
        {"outcome", outcome},
        {"requestId", request->requestId},
        {"durationMs",
         static_cast<std::int64_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - request->created).count())}};
  }
  // Queued after the lock is released; the weak pointer keeps a waiting record from prolonging the
  // host's life.
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  s.uiQueue.tryEnqueue([weak, record] {
    if (auto host = weak.lock()) host->recordAuthDiagnostic(record);
  });
}

}  // namespace murmurquill
