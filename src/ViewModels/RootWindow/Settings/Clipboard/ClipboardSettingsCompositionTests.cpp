// The Clipboard and Privacy and data sections as the Settings page builds them from a signed-in
// application whose backend is the stand-in: a clip the account holds is listed, copied to the
// clipboard through the runtime, pinned and deleted, and data sync turned off.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "App/Composition/ClipboardSyncRuntime.h"
#include "App/Composition/NativeApplication.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "Services/TargetInteraction/TargetInteractionTestSupport.h"
#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsViewModel.h"
#include "ViewModels/RootWindow/Settings/Privacy/PrivacySettingsViewModel.h"
#include "platform/http/HttpClient.h"
#include "platform/winmsg/NetworkStatus.h"
#include "standins/backend/BackendRestStandin.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill {
namespace {

using nlohmann::json;

// Runs a function on the application's UI executor.
struct FunctionItem final : ISerialWorkItem {
  // The executor takes work items rather than plain functions, so this wraps one. The item owns
  // the function and everything it captured until the executor lets go of it.
  explicit FunctionItem(std::function<void()> f) : function(std::move(f)) {}
  void run() override { function(); }
  std::function<void()> function;
};

class ClipboardSettingsComposition : public testing::SignedInApplicationTest {};

TEST_F(ClipboardSettingsComposition, AClipTheAccountHoldsIsListedCopiedPinnedAndDeletedAndDataSyncGoesOff) {
  // The authority, backend, host override, network profile and desktop are declared before the
  // application, so they are destroyed after it and stay usable while it runs and shuts down.
  standins::TestCertificateAuthority authority;
  standins::BackendRestStandin::Options backendOptions;
  backendOptions.authority = &authority;
  standins::BackendRestStandin backend(backendOptions);
  // One fixed time serves the policy and the clip, so the test does not depend on the clock.
  const std::string serverTime = "2026-12-19T09:00:00Z";
  backend.clipboard().changePolicy(
      json{{"enabled", true}, {"data_sync_enabled", true}, {"server_time", serverTime}}.dump());
  const std::string clipId = "0b5e0000-0000-4000-8000-000000000001";
  // The clip comes from another device, so the application can learn of it only through the
  // backend. The byte count matches the text passed separately: "from the laptop" is 15 bytes.
  backend.clipboard().putClip(json{{"clip_id", clipId},
                                   {"platform", "mac"},
                                   {"device_id", "the-other-device"},
                                   {"received_at", serverTime},
                                   {"mime", "text/plain"},
                                   {"id", 901},
                                   {"replay", false},
                                   {"captured_at", serverTime},
                                   {"kind", "text"},
                                   {"byte_count", 15}}
                                  .dump(),
                              "from the laptop");
  // The host override has to be in place before the next line reads the environment, and both must
  // precede the start of the application.
  testing::ScopedStandinHost apiHost(temp / "backend", "MURMURQUILL_API_HOST", backend.server().port(), authority);
  ASSERT_TRUE(platform::http::applyNetworkOverridesFromEnvironment());
  platform::winmsg::ScopedNetworkProfiles network(testing::wiredNetworkProfiles(),
                                                  testing::wiredNetworkInterface(true));
  testing::DeliveryDesktop desktop;

  auto app = startSignedIn("user_a");
  // These parts come up while the executor is pumped. The code below dereferences them without
  // further checks, so all four conditions must hold first.
  ASSERT_TRUE(pumpUntil([&] {
    return app->clipboardSync() && app->clipboardSync()->isSyncActive() && app->clipboardHistoryService() &&
           app->privacySettingsService();
  }));
  // A weak reference, so the test does not keep the runtime alive past shutdown.
  const std::weak_ptr<ClipboardSyncRuntime> runtime = app->clipboardSyncRuntime();
  auto presentation = runtime.lock()->presentation();
  NativeApplication& application = *app;
  const auto post = [&application](std::function<void()> f) {
    application.uiExecutor().post(std::make_unique<FunctionItem>(std::move(f)));
  };
  // The change callback is empty because the test polls the model through pumpUntil. The
  // presentation is the runtime's own, so the model shows what the runtime holds.
  auto model = ClipboardSettingsViewModel::forPresentation(
      *app->clipboardHistoryService(), app->localizer(), post, [] {}, presentation);
  model->refresh();
  // Finds a row by its text and returns a copy, which stays valid when the list changes while
  // pumping.
  const auto listed = [&](const std::u16string& text) -> std::optional<ClipboardHistoryEntry> {
    for (const auto& entry : model->visibleEntries(u"")) {
      if (entry.text == text) return entry;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(pumpUntil([&] { return listed(u"from the laptop").has_value(); })) << "the account's clip is listed";
  const ClipboardHistoryEntry clip = *listed(u"from the laptop");
  EXPECT_FALSE(clip.pinned);

  // An optional tells a completion that never ran from one that reported failure. The check
  // follows without pumping, so the copy has to complete before copyEntry returns.
  std::optional<bool> copied;
  ASSERT_TRUE(model->canUseEntries());
  runtime.lock()->copyEntry(clip, SettingsCompletion<bool>::of([&](bool ok) { copied = ok; }),
                            ClipboardSyncRuntime::CopyOrigin::settings);
  EXPECT_EQ(copied, true);
  // Pasting as another application's window checks what really reached the clipboard, not what the
  // runtime reported.
  EXPECT_EQ(desktop.clipboard.pasteText(desktop.clipboard.otherApplicationWindow(7801)).text, u"from the laptop");

  std::optional<bool> pinned;
  model->change(ClipboardHistoryAction::Pin, clip, [&](bool ok) { pinned = ok; });
  ASSERT_TRUE(pumpUntil([&] { return pinned.has_value(); }));
  EXPECT_TRUE(*pinned);
  std::optional<ClipboardHistoryEntry> phrase;
  // The completion alone is not enough to go on: the list must show the entry as pinned and its
  // row must no longer be busy. The entry is read again here so that its id and content are the
  // current ones.
  ASSERT_TRUE(pumpUntil([&] {
    const auto found = listed(u"from the laptop");
    if (found && found->pinned && !model->rowActions(*found).busy) phrase = found;
    return phrase.has_value();
  }));
  EXPECT_TRUE(backend.clipboard().hasPinnedPhrase(phrase->id));

  std::optional<std::pair<bool, std::int64_t>> deleted;
  // Uses the entry read after pinning. The earlier copy still says unpinned, and the view model
  // refuses to delete an entry that has changed since it was read.
  model->changeWithReceipt(ClipboardHistoryAction::Delete, *phrase,
                           [&](bool ok, std::int64_t deadline) { deleted.emplace(ok, deadline); });
  ASSERT_TRUE(pumpUntil([&] { return deleted.has_value(); }));
  EXPECT_TRUE(deleted->first);
  EXPECT_FALSE(backend.clipboard().hasPinnedPhrase(phrase->id));

  auto privacy = PrivacySettingsViewModel::create(*app->privacySettingsService(), app->localizer(), application.uiExecutor());
  privacy->request(std::nullopt, std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return privacy->uiState().editable; }));
  // Data sync must be on to begin with, or finding it off later would prove nothing.
  ASSERT_TRUE(privacy->uiState().dataSyncEnabled);
  privacy->setSetting(PrivacySetting::dataSync, false);
  // The model being editable again marks the end of the write, so the backend's stored value is
  // checked below without more pumping.
  ASSERT_TRUE(pumpUntil([&] { return privacy->uiState().editable; }));
  EXPECT_FALSE(privacy->uiState().dataSyncEnabled);
  EXPECT_FALSE(privacy->uiState().failed);
  EXPECT_EQ(json::parse(backend.privacySettings())["data_sync_enabled"], false);

  // The view models and the presentation are built on the application's services, so they are
  // released before it shuts down.
  model.reset();
  privacy.reset();
  presentation.reset();
  app->shutdown();
}

}  // namespace
}  // namespace murmurquill
