#pragma once
// A host on a test UI thread: manual time for both the platform clock and the dispatcher queue,
// a scripted browser whose pages are ScriptedWebPage peers (or the test's own factory), captured
// stage lines and milestones, an observer that keeps every state and diagnostic, and a consent
// switch.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "platform/core/Clock.h"
#include "platform/crypto/UserProtection.h"
#include "platform/fs/LocalPath.h"
#include "platform/core/Environment.h"
#include "platform/http/HttpClient.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/signin/SignInServiceStandin.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/webview/ScriptedWebPage.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::testing {

class CapturedLines final : public CollectedDiagnosticLines {
 public:
  // The stage names of "domain=auth_webview stage=" lines, in order.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      const auto at = line.find("domain=auth_webview stage=");
      if (at == std::string::npos) continue;
      const auto start = at + 26;
      out.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return out;
  }
  // The line of the last record of `stage`, empty when none.
  std::string lastLineOf(const std::string& stage) const {
    std::string found;
    for (const auto& line : lines()) {
      if (line.find("domain=auth_webview stage=" + stage + " ") != std::string::npos) found = line;
    }
    return found;
  }
  std::size_t count(const std::string& stage) const {
    std::size_t n = 0;
    for (const auto& s : stages()) n += s == stage;
    return n;
  }
};

class RecordingHostObserver final : public INativeClerkHostObserver {
 public:
  void onHostStateChanged(std::int32_t state) override { states.push_back(state); }
  void onAuthDiagnostic(const NativeAuthDiagnostic& d) override { diagnostics.push_back(d); }
  void onBrowserAuthenticationStage(BrowserAuthenticationStage stage) override { browserStages.push_back(stage); }
  std::vector<std::int32_t> states;
  std::vector<NativeAuthDiagnostic> diagnostics;
  std::vector<BrowserAuthenticationStage> browserStages;
};

// The credential store's surroundings for a test: the user's protection key in a folder of the
// test, and test folders counted as a fixed drive (they may lie on tmpfs).
struct CredentialTestEnvironment {
  explicit CredentialTestEnvironment(const std::filesystem::path& keyFolder) : keys(keyFolder) {}
  platform::crypto::ScopedUserKeyFolder keys;
  platform::fs::ScopedDriveTypeOverride fixedDrive{platform::fs::DriveType::fixed};
};

struct Milestone {
  std::string name;
  std::int32_t value = 0;
  std::int32_t tag = 0;
};

class HostRig {
 public:
  // `configure` may change the host's options before it is made.
  explicit HostRig(std::string environment = "test", platform::webview::WebViewPageFactory factory = {},
                   const std::function<void(NativeClerkAuthHostOptions&)>& configure = {})
      : clockOverride_(clock),
        runtime(factory ? std::move(factory) : scriptedFactory()),
        environment_(std::move(environment)),
        configure_(configure) {
    recordingDiagnosticSink.store(lines);
    container = std::make_shared<platform::winui::ContentControl>();
    makeHost();
  }
  ~HostRig() {
    stopHost();
    recordingDiagnosticSink.store(nullptr);
  }

  // The application stopped and started again: the host shuts down and is destroyed, and a new
  // one is made on the same folders (the credential files stay), attached if the old one was.
  void restart() {
    const bool attached = attached_;
    // Work the old host started on threads of its own (a business token issuance) keeps it, and
    // its credential store's lock, until that work has handed it back to the UI thread; a new
    // process would only start after the old one is gone.
    std::weak_ptr<NativeClerkAuthHost> old = host;
    stopHost();
    ui.queue().runUntil([&] { return old.expired(); });
    ASSERT_TRUE(old.expired()) << "the stopped host is still kept";
    makeHost();
    if (attached) attach();
  }

 private:
  void stopHost() {
    connection.reset();
    if (host) host->shutdown();
    ui.queue().runUntilIdle();
    host.reset();
    ui.queue().runUntilIdle();
  }
  void makeHost() {
    NativeClerkAuthHostOptions options;
    options.recordMilestone = [this](std::string_view name, std::int32_t value, std::int32_t tag) {
      milestones.push_back({std::string(name), value, tag});
    };
    options.startupReportsEnabled = [this] { return reportsEnabled.load(); };
    options.runInBackground = [](std::function<void()> job) { job(); };
    if (configure_) configure_(options);
    host = NativeClerkAuthHost::create(platform::winui::DispatcherQueue::getForCurrentThread(), worker,
                                       folder / "assets", folder / "AuthWebView2" / environment_, folder.path(),
                                       environment_, -1, std::move(options));
    connection = host->addObserver(observer);
  }

 public:
  // Moves the platform clock and the dispatcher queue together, in steps of at most 100 ms.
  void advance(std::chrono::milliseconds span) {
    while (span.count() > 0) {
      const auto step = std::min(span, std::chrono::milliseconds(100));
      clock.advance(step);
      ui.queue().advanceBy(std::chrono::duration_cast<platform::winui::TimeSpan>(step));
      span -= step;
    }
  }
  void settle() { ui.queue().runUntilIdle(); }
  void attach() {
    attached_ = true;
    host->attachHostElement(container);
    settle();
  }
  std::shared_ptr<platform::webview::ScriptedWebPage> page() const { return pages.empty() ? nullptr : pages.back(); }
  std::shared_ptr<platform::webview::WebView2Control> control() const {
    return container->content().get<std::shared_ptr<platform::webview::WebView2Control>>();
  }
  std::filesystem::path statusFolder() const { return folder / "AuthWebView2"; }

  platform::ManualClock clock;
  platform::winui::testing::UiThread ui;
  platform::testing::TempFolder folder;
  CredentialTestEnvironment credentials{folder / "user-keys"};
  std::shared_ptr<CapturedLines> lines = std::make_shared<CapturedLines>();
  std::vector<Milestone> milestones;
  std::atomic<bool> reportsEnabled{true};
  platform::webview::ScriptedWebPage::Script pageScript;
  std::vector<std::shared_ptr<platform::webview::ScriptedWebPage>> pages;
  ThreadSerialExecutor worker;

 private:
  platform::ScopedClockOverride clockOverride_;

 public:
  platform::webview::ScopedWebViewRuntime runtime;
  std::shared_ptr<platform::winui::ContentControl> container;
  std::shared_ptr<RecordingHostObserver> observer = std::make_shared<RecordingHostObserver>();
  std::shared_ptr<NativeClerkAuthHost> host;
  ObserverConnection connection;

 private:
  std::string environment_;
  std::function<void(NativeClerkAuthHostOptions&)> configure_;
  bool attached_ = false;

  platform::webview::WebViewPageFactory scriptedFactory() {
    return [this](const std::u16string&) {
      auto page = std::make_shared<platform::webview::ScriptedWebPage>(pageScript);
      pages.push_back(page);
      return page;
    };
  }
};

// The sign-in service stand-in over https under the frontend and API host names of both
// environments, reached through the HTTP layer's remap with its authority trusted; the settings
// that could name other hosts are cleared for the rig's lifetime.
class SignInServiceRig {
 public:
  SignInServiceRig() {
    for (const char* name :
         {"MURMURQUILL_SERVICE_SETTINGS", "MURMURQUILL_AUTH_FRONTEND_HOST", "MURMURQUILL_API_HOST"}) {
      cleared_.push_back(std::make_unique<platform::ScopedEnvironmentVariable>(name, std::nullopt));
    }
    standins::SignInServiceStandin::Options options;
    options.authority = &authority;
    options.hostNames = {"clerk.test.murmurquill.com", "clerk.murmurquill.com", "api.test.murmurquill.com",
                         "api.murmurquill.com"};
    service = std::make_unique<standins::SignInServiceStandin>(options);
    previous_ = platform::http::networkOverrides();
    platform::http::NetworkOverrides overrides;
    for (const auto& host : options.hostNames) overrides.remaps.push_back({host, 0, service->server().port()});
    overrides.extraTrustedCaPem = {authority.certificatePem()};
    platform::http::setNetworkOverrides(overrides);
  }
  ~SignInServiceRig() {
    platform::http::setNetworkOverrides(previous_);
    service.reset();
  }
  SignInServiceRig(const SignInServiceRig&) = delete;
  SignInServiceRig& operator=(const SignInServiceRig&) = delete;

  standins::TestCertificateAuthority authority;
  std::unique_ptr<standins::SignInServiceStandin> service;

 private:
  std::vector<std::unique_ptr<platform::ScopedEnvironmentVariable>> cleared_;
  platform::http::NetworkOverrides previous_;
};

}  // namespace murmurquill::testing
