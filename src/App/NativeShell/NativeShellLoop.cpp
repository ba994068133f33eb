/*
 * Wires the UI thread's event sources to one dispatcher queue, blocks in its loop, then takes the
 * wiring apart. Window messages, exit requests and termination requests each reach the loop as
 * work posted through a copy of that queue. The sources are connected before the loop starts and
 * released once it returns, while the controller still exists.
 */
#include "App/NativeShell/NativeShellLoop.h"

#include "App/NativeShell/NativeInstanceGuard.h"
#include "App/NativeShell/NativeShellEntry.h"
#include "App/NativeShell/NativeShellHangMonitor.h"
#include "App/NativeShell/ToneShareLink.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/DispatcherQueueSerialExecutor.h"
#include "platform/process/TerminationRequests.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;

// Stands in for the shell's event sink until the application object takes the guard's
// activations: it records them and lets an exit request end the loop.
class LoopInstanceObserver final : public INativeInstanceObserver {
public:
  explicit LoopInstanceObserver(platform::DispatcherQueue queue) : queue_(std::move(queue)) {}
  void onNativeInstanceActivation(const std::u16string& text) override {
    // Text that is neither empty nor a tone share link counts as "auth", even if malformed. Only
    // the kind is logged, because a callback address carries a sign-in code.
    const char* kind = text.empty() ? "show" : parseToneShareLink(text) ? "tone_share" : "auth";
    writeRecordingDiagnostic("stage=native_instance_activation kind=", kind);
  }
  NativeExitOutcome onNativeInstanceExitRequested() override {
    writeRecordingDiagnostic("stage=native_exit_requested result=ok");
    queue_.enqueueEventLoopExit();
    return NativeExitOutcome::exitScheduled;
  }

private:
  platform::DispatcherQueue queue_;
};

}  // namespace

void runShellEventLoop(NativeShellRun& run) {
  auto controller = platform::DispatcherQueueController::createOnCurrentThread();
  const platform::DispatcherQueue queue = controller.dispatcherQueue();
  auto messages = winmsg::MessageQueue::forCurrentThread();
  // Dispatching is posted, not done in the handler, so forCurrentThread() resolves on the loop's
  // thread whichever thread wakes it.
  messages->setWakeHandler([queue] {
    queue.tryEnqueue([] { winmsg::MessageQueue::forCurrentThread()->dispatchPending(); });
  });
  // Messages that arrived before the loop existed.
  queue.tryEnqueue([] { winmsg::MessageQueue::forCurrentThread()->dispatchPending(); });

  auto observer = std::make_shared<LoopInstanceObserver>(queue);
  ObserverConnection connection;
  if (run.instanceGuard) connection = run.instanceGuard->addObserver(observer);
  auto termination = platform::TerminationRequests::start([queue] { queue.enqueueEventLoopExit(); });

  // The full application watches its UI thread for hangs.
  std::shared_ptr<NativeShellHangMonitor> hangMonitor;
  // Without widget assets the monitor stays null, hence the check before stop().
  if (!run.options.widgetAssets.empty()) {
    hangMonitor = NativeShellHangMonitor::create(std::make_shared<DispatcherQueueSerialExecutor>(queue),
                                                 run.options.stateRoot / "native-hang.json", 5000);
  }

  writeRecordingDiagnostic("stage=native_loop_started");
  queue.runEventLoop();
  // The exit code is read after the loop, so a value set while it ran is logged.
  writeRecordingDiagnostic("stage=native_loop_ended exit_code=", run.options.exitCode);

  if (hangMonitor) hangMonitor->stop();
  hangMonitor.reset();
  termination.reset();
  connection.reset();
  // The handler holds a queue copy; clearing it keeps later messages from posting to an ended
  // loop.
  messages->setWakeHandler({});
}

}  // namespace murmurquill
