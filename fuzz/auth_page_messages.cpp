// Web messages the hidden sign-in page posts to the authentication host, read as the running host
// reads them: one host on a scripted browser (manual time, credential files on a scratch folder,
// browser launches answered by a script so no input ever starts the desktop's opener), attached and
// ready, and every input posted by its page as one message. The host checks the
// envelope, dispatches the call (configuration, ready, responses, diagnostics, tone questions,
// registration facts, credential storage on its worker) and replies.
//
// The host's generation is random, so every "$gen" in the input is replaced by it: seeds can then
// pass the envelope check and reach the calls behind it.
//
// Besides memory and undefined-behaviour faults, a finding is: the host closed by a page message;
// more than one reply to a message, or a reply to another call id; a reply that is not an envelope
// of version 1 and the host's generation. A registration fact the message carries is also checked
// directly (the host only reaches that check while a sign-up waits, which this target cannot
// start): only its documented std::invalid_argument may leave it.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/RegistrationFacts.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "fuzz/FuzzScratch.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "fuzz/FuzzText.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"
#include "platform/crypto/UserProtection.h"
#include "platform/fs/LocalPath.h"
#include "platform/process/SystemBrowser.h"
#include "platform/webview/WebViewPage.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/WinuiTestSupport.h"

namespace {

using namespace murmurquill;
using nlohmann::json;
namespace fs = std::filesystem;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "auth_page_messages: %s: %s\n", what, detail.c_str());
  std::abort();
}

// The page: loads, declares itself ready, and keeps what the host posts to it.
class EnvelopePage final : public platform::webview::IWebViewPage {
 public:
  void load(std::shared_ptr<platform::webview::WebPageContext> context) override {
    context_ = std::move(context);
    const std::u16string& uri = context_->uri();
    generation = platform::utf16ToUtf8(uri.substr(uri.rfind(u'#') + 1)).value_or(std::string());
    context_->domContentLoaded();
    context_->completeNavigation(true);
    post(u"{\"version\":1,\"generation\":\"" + platform::utf8ToUtf16(generation).value_or(u"") +
         u"\",\"callId\":1,\"method\":\"ready\",\"params\":{}}");
  }
  void receiveMessage(const std::u16string& text) override { received.push_back(text); }
  void executeScript(const std::u16string&, std::function<void(platform::hresult, std::u16string)> done) override {
    done(0, u"{\"channel\":true,\"declared\":2,\"resources\":2}");
  }
  void post(std::u16string text) {
    if (context_) context_->postMessage(std::move(text));
  }

  std::string generation;
  std::vector<std::u16string> received;

 private:
  std::shared_ptr<platform::webview::WebPageContext> context_;
};

// The storage calls flush every write, so the folder is in memory where the machine has one. The
// rig is never destroyed (its UI thread's state is thread-local and is gone before static objects
// are), so the folder is removed at exit by itself.
struct ScratchFolder {
  fs::path path = fuzz::makeScratchFolder("auth");
};

struct Rig {
  Rig() {
    fuzz::discardDiagnosticLines();
    host = NativeClerkAuthHost::create(platform::winui::DispatcherQueue::getForCurrentThread(), worker,
                                       folder.path / "assets", folder.path / "AuthWebView2" / "test", folder.path,
                                       "test", -1, {});
    host->setToneHooks([](const std::string&) { return true; },
                       [](const std::string&, const std::string&, const std::string&) { return true; });
    host->attachHostElement(std::make_shared<platform::winui::ContentControl>());
    settle();
    if (!page || page->generation != host->generation() || host->isClosed()) {
      finding("set-up", "the page did not load");
    }
    page->received.clear();
  }
  void settle() {
    do {
      ui.queue().runUntilIdle();
    } while (worker.runUntilIdle() > 0);
  }

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  platform::winui::testing::UiThread ui;
  ScratchFolder folder;
  platform::crypto::ScopedUserKeyFolder keys{folder.path / "user-keys"};
  platform::fs::ScopedDriveTypeOverride fixedDrive{platform::fs::DriveType::fixed};
  // A sign-in that reaches the browser is told it did not open.
  platform::process::ScopedBrowserLaunchScript browser{[](const std::u16string&) { return false; }};
  std::shared_ptr<EnvelopePage> page;
  platform::webview::ScopedWebViewRuntime runtime{[this](const std::u16string&) {
    page = std::make_shared<EnvelopePage>();
    return page;
  }};
  ManualSerialExecutor worker;
  std::shared_ptr<NativeClerkAuthHost> host;
};

std::optional<std::uint64_t> callIdOf(const json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto id = message.find("callId");
  if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

void checkFact(const json& message) {
  if (!message.is_object()) return;
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  const auto fact = params->find("fact");
  if (fact == params->end()) return;
  for (const char* method : {"email", "google"}) {
    try {
      (void)checkRegistrationFact(*fact, method, platform::systemTimeMs());
    } catch (const std::invalid_argument&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig& rig = *new Rig;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = bytes.find("$gen"); at != std::string::npos; at = bytes.find("$gen", at)) {
    bytes.replace(at, 4, rig.page->generation);
    at += rig.page->generation.size();
  }
  const std::u16string text = fuzz::unitsFromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

  rig.page->received.clear();
  rig.page->post(text);
  rig.settle();

  if (rig.host->isClosed()) finding("the host closed", bytes);
  const auto utf8 = platform::utf16ToUtf8(text);
  const json message = utf8 ? json::parse(*utf8, nullptr, false) : json(json::value_t::discarded);
  const auto sent = callIdOf(message);
  std::size_t replies = 0;
  for (const auto& posted : rig.page->received) {
    const auto postedText = platform::utf16ToUtf8(posted);
    const json reply = postedText ? json::parse(*postedText, nullptr, false) : json(json::value_t::discarded);
    if (!reply.is_object() || reply.value("version", json()) != json(1) ||
        reply.value("generation", json()) != json(rig.page->generation)) {
      finding("a message without the host's envelope", postedText.value_or("(not UTF-16)"));
    }
    if (!reply.contains("callId")) continue;  // a request or an event, not a reply
    ++replies;
    if (callIdOf(reply) != sent) finding("a reply to another call", reply.dump());
  }
  if (replies > 1) finding("more than one reply", bytes);
  checkFact(message);
  return 0;
}
