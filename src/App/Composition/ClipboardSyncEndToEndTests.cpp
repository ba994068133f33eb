// The cross-device clipboard through the whole signed-in runtime: a text copied in another
// application reaches the backend stand-in as a clip, and a clip another device of the account
// added there lands in the local clipboard, with the widget told where it came from.

#include "App/Composition/ClipboardSyncRuntime.h"
#include "App/Composition/DictationScenarioTestSupport.h"
#include "App/Composition/NativeApplication.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Authentication/ClerkJsBridgeTestSupport.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/TargetInteraction/TargetInteractionTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/http/HttpClient.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/winmsg/NetworkStatus.h"
#include "standins/backend/BackendRestStandin.h"
#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

struct DeliveredTo final : IClipboardWidgetObserver {
  void onClipboardHistoryChanged() override {}
  void onClipboardTransferPending() override {}
  void onClipboardContentDelivered(const std::string& sourcePlatform) override { platforms.push_back(sourcePlatform); }
  std::vector<std::string> platforms;
};

class ClipboardSyncEndToEnd : public testing::SignedInApplicationTest {};

TEST_F(ClipboardSyncEndToEnd, ACopyHereIsUploadedAndAnotherDevicesClipLandsInTheClipboard) {
  // The backend stand-in over TLS, reached through the application's own host setting, with the
  // account's clipboard history and data sync on.
  standins::TestCertificateAuthority authority;
  standins::BackendRestStandin::Options backendOptions;
  backendOptions.authority = &authority;
  standins::BackendRestStandin backend(backendOptions);
  const std::string serverTime = "2026-12-19T09:00:00Z";
  backend.clipboard().changePolicy(
      json{{"enabled", true}, {"data_sync_enabled", true}, {"server_time", serverTime}}.dump());
  testing::ScopedStandinHost apiHost(temp / "backend", "MURMURQUILL_API_HOST", backend.server().port(), authority);
  ASSERT_TRUE(platform::http::applyNetworkOverridesFromEnvironment());
  platform::winmsg::ScopedNetworkProfiles network(testing::wiredNetworkProfiles(),
                                                  testing::wiredNetworkInterface(true));

  testing::DeliveryDesktop desktop;
  desktop.openEditor();

  auto app = startSignedIn("user_a");
  ASSERT_TRUE(pumpUntil([&] { return app->clipboardSync() && app->clipboardSync()->isSyncActive(); }))
      << "the runtime's clipboard sync follows the account's policy";
  auto delivered = std::make_shared<DeliveredTo>();
  auto connection = app->clipboardSync()->addWidgetObserver(std::weak_ptr<IClipboardWidgetObserver>(delivered));

  // Copied in another application: queued, then uploaded under its own clip id.
  desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7800), u"copied on this computer");
  const auto uploads = [&] {
    std::vector<standins::RecordedRequest> found;
    for (const auto& request : backend.requests()) {
      if (request.method == "PUT" && request.path.starts_with("/api/clipboard-sync/clips/")) found.push_back(request);
    }
    return found;
  };
  ASSERT_TRUE(pumpUntil([&] { return !uploads().empty(); })) << "the copy is uploaded";
  const auto upload = uploads().front();
  EXPECT_EQ(upload.body, "copied on this computer");
  // The stand-in records a request as it arrives, before its handler keeps the clip.
  const std::string clipId = upload.path.substr(std::string("/api/clipboard-sync/clips/").size());
  EXPECT_TRUE(pumpUntil([&] { return backend.clipboard().hasClip(clipId); }));

  // Another device of the account copies something once this computer's copy is behind a poll
  // (a clip that arrives in the same poll as a local copy is not written over it). It is written
  // only between two answered polls at most 3 s apart on the real clock; a machine too loaded for
  // that lets the clip go by, so the other device copies again.
  const auto polls = [&] {
    std::size_t count = 0;
    for (const auto& request : backend.requests())
      count += request.method == "GET" && request.path == "/api/clipboard-sync";
    return count;
  };
  const std::size_t pollsAtUpload = polls();
  ASSERT_TRUE(pumpUntil([&] { return polls() >= pollsAtUpload + 2; }));
  for (int attempt = 1; attempt <= 5 && delivered->platforms.empty(); ++attempt) {
    char clipId[40];
    std::snprintf(clipId, sizeof clipId, "0b5e0000-0000-4000-8000-%012d", attempt);
    backend.clipboard().putClip(json{{"clip_id", clipId},
                                     {"platform", "mac"},
                                     {"device_id", "the-other-device"},
                                     {"received_at", serverTime},
                                     {"mime", "text/plain"},
                                     {"id", 900 + attempt},
                                     {"replay", false},
                                     {"captured_at", serverTime},
                                     {"kind", "text"},
                                     {"byte_count", 15}}
                                    .dump(),
                                "from the laptop");
    const std::size_t before = polls();
    (void)pumpUntil([&] { return !delivered->platforms.empty() || polls() >= before + 3; });
  }
  ASSERT_FALSE(delivered->platforms.empty()) << "the widget hears of the other device's clip";
  const auto reader = desktop.clipboard.otherApplicationWindow(7801);
  EXPECT_EQ(desktop.clipboard.pasteText(reader).text, u"from the laptop");
  EXPECT_EQ(delivered->platforms, std::vector<std::string>{"mac"});
  // Written here, it is not taken for a copy of this computer's and sent back: two more polls.
  (void)pumpUntil([] { return false; }, 4500ms);
  EXPECT_EQ(uploads().size(), 1u);
}

}  // namespace
}  // namespace murmurquill
