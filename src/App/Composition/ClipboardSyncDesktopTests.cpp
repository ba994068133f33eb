// The clipboard-history sync over the real X display's clipboard, in a private desktop session:
// with sync on, another application's copy reaches the backend's outbox, but a password
// manager's copy (its "secret" hint) and a file manager's copy never do.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "App/Composition/ClipboardSyncRuntime.h"
#include "App/Composition/ClipboardSyncTestSupport.h"
#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Clipboard/ClipboardService.h"
#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/clipboard/X11SelectionTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
namespace cb = platform::clipboard;
using cb::testing::OfferedTarget;
using platform::testing::ScopedDesktopSession;

// The backend's clipboard requests as a stand-in server sees them: the test answers the polls,
// and every clip the sync hands over is kept.
class DesktopSyncBackend final : public IClipboardSyncBackend {
 public:
  void syncClipboardPolicyRepeating(std::shared_ptr<IClipboardPollRepeat> repeat, std::chrono::milliseconds) override {
    scripted.begin(std::move(repeat));
  }
  testing::ScriptedPollRepeats scripted;
  void uploadClipboardClip(ClipboardTransfer transfer, std::function<bool()>,
                           std::unique_ptr<ClipboardUploadCallback> callback) override {
    uploaded.push_back(std::move(transfer));
    uploadCallbacks.push_back(std::move(callback));
  }
  void queueClipboardClip(ClipboardTransfer transfer) override { queued.push_back(std::move(transfer)); }
  void readOutboxClips(std::int64_t, std::unique_ptr<ClipboardOutboxCallback> callback) override {
    outbox.push_back(std::move(callback));
  }
  void readImage(ClipboardHistoryEntry, std::unique_ptr<ClipboardImageCallback> callback) override {
    images.push_back(std::move(callback));
  }

  std::vector<ClipboardTransfer> uploaded;
  std::vector<std::unique_ptr<ClipboardUploadCallback>> uploadCallbacks;
  std::vector<ClipboardTransfer> queued;
  std::vector<std::unique_ptr<ClipboardOutboxCallback>> outbox;
  std::vector<std::unique_ptr<ClipboardImageCallback>> images;
};

TEST(ClipboardSyncDesktop, APasswordOrFileCopyOfAnotherApplicationNeverReachesTheBackend) {
  ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto selection = cb::X11Selection::connect();
  ASSERT_TRUE(selection);
  cb::ScopedX11Clipboard bridge(selection);
  platform::ManualClock clock{1772352930000};
  platform::ScopedClockOverride clockOverride{clock};
  WindowsClipboardService service;
  const auto access = clipboardSyncAccessOf(service);
  DesktopSyncBackend backend;
  testing::RecordingMetrics metrics;
  auto policy = std::make_shared<ClipboardRuntimePolicy>();
  policy->enabled = true;
  policy->syncActive = true;
  auto runtime = ClipboardSyncRuntime::create({backend, *access, [] { return false; }, policy, metrics});
  runtime->start();

  // Sync on: the account's answered poll says history and data sync are on.
  clock.advance(1s);
  runtime->tick();
  ASSERT_FALSE(backend.scripted.polls.empty());
  ClipboardHistorySnapshot on;
  on.enabled = true;
  on.dataSyncEnabled = true;
  on.revision = 7;
  on.deviceId = "device-here";
  on.serverTime = "2026-03-01T08:15:30.000Z";
  on.sequence = 1;
  on.generation = policy->generation;
  auto poll = std::move(backend.scripted.polls.front());
  backend.scripted.polls.pop_front();
  poll->onResult(on);
  clock.advance(10ms);
  runtime->tick();
  ASSERT_TRUE(runtime->isSyncActive());

  struct Case {
    const char* name;
    std::vector<OfferedTarget> copy;
    std::optional<std::string> synced;  // the clip the backend receives, if any
  };
  const std::vector<Case> cases = {
      {"a password manager's copy",
       {{"UTF8_STRING", "correct horse battery staple"}, {"x-kde-passwordManagerHint", "secret"}},
       std::nullopt},
      {"a file manager's files",
       {{"x-special/gnome-copied-files", "copy\nfile:///home/user/a.txt"},
        {"text/uri-list", "file:///home/user/a.txt\r\n"},
        {"UTF8_STRING", "/home/user/a.txt"}},
       std::nullopt},
      {"a plain text", {{"UTF8_STRING", "plain words"}}, "plain words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = bridge.imports();
    const auto queuedBefore = backend.queued.size();
    ASSERT_TRUE(cb::testing::otherClientOffers(session.folder(), c.copy));
    // The X server and the other client answer on their own: asked again in turn.
    ASSERT_TRUE(platform::becomesTrue([&] { return bridge.imports() != before; }, cb::testing::serverHungLimit, 10ms))
        << "the copy never reached the clipboard";
    clock.advance(200ms);
    runtime->tick();
    clock.advance(200ms);
    runtime->tick();
    std::vector<std::string> received;
    for (std::size_t i = queuedBefore; i < backend.queued.size(); ++i) received.push_back(backend.queued[i].content);
    EXPECT_EQ(received, c.synced ? std::vector<std::string>{*c.synced} : std::vector<std::string>{});
  }
  for (const auto& clip : backend.uploaded) {
    EXPECT_EQ(clip.content, "plain words") << "only the plain text went up";
  }
  runtime.reset();
}

}  // namespace
}  // namespace murmurquill
