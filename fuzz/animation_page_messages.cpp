// Web messages the entry screens' animation wrapper posts to its host, read as the running host
// reads them: one host for the summary page on a scripted browser (manual time, so no deadline
// ever passes), loaded, and every input posted as one message from the wrapper document.
//
// Besides memory and undefined-behaviour faults, a finding is: the host falling back because of a
// message; the observer told anything but "ready" for exactly the string "ready" and "complete"
// for exactly "complete"; more than one call for one message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Views/Shared/EntryVisuals/AnimationView.h"
#include "fuzz/FuzzScratch.h"
#include "fuzz/FuzzText.h"
#include "platform/core/Utf.h"
#include "platform/webview/WebViewPage.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/AppPackage.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace {

using namespace murmurquill;
namespace fs = std::filesystem;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "animation_page_messages: %s: %s\n", what, detail.c_str());
  std::abort();
}

class WrapperPage final : public platform::webview::IWebViewPage {
 public:
  void load(std::shared_ptr<platform::webview::WebPageContext> context) override {
    context->completeNavigation(true);
    if (context->uri() == u"about:blank") context_ = std::move(context);
  }
  std::shared_ptr<platform::webview::WebPageContext> context_;
};

struct Observer final : IAnimationObserver {
  std::vector<std::string> heard;
  void onAnimationReady() override { heard.push_back("ready"); }
  void onAnimationComplete() override { heard.push_back("complete"); }
  void onAnimationDegraded() override { heard.push_back("degraded"); }
};

fs::path makePackage() {
  const fs::path folder = fuzz::makeScratchFolder("animation");
  fs::create_directories(folder / "assets" / "Animations");
  std::ofstream(folder / "assets" / "Animations" / "onboarding-complete.html") << "<!doctype html>";
  return folder;
}

struct Rig {
  Rig() {
    window = platform::winui::Window::create();
    auto host = std::make_shared<platform::winui::Grid>();
    window->setContent(host);
    window->activate();
    view = AnimationView::create(std::u16string(AnimationView::completionPage), u"", observer, "{}");
    host->children().append(view->root());
    ui.queue().runUntilIdle();
    if (!page || !page->context_ || view->isDegraded()) finding("set-up", "the wrapper did not load");
  }

  fs::path folder = makePackage();
  platform::winui::ScopedPackageFolder package{folder};
  platform::winui::testing::UiThread ui;
  std::shared_ptr<WrapperPage> page;
  platform::webview::ScopedWebViewRuntime runtime{[this](const std::u16string&) {
    page = std::make_shared<WrapperPage>();
    return page;
  }};
  std::shared_ptr<Observer> observer = std::make_shared<Observer>();
  std::shared_ptr<platform::winui::Window> window;
  std::shared_ptr<AnimationView> view;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never destroyed: its UI thread's state is thread-local and is gone before static objects are.
  static Rig& rig = *new Rig;
  const std::u16string text = fuzz::unitsFromBytes(data, size);
  rig.observer->heard.clear();
  rig.page->context_->postMessageFrom(u"about:blank", text);
  rig.ui.queue().runUntilIdle();

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (rig.view->isDegraded()) finding("a message made the host fall back", bytes);
  const auto utf8 = platform::utf16ToUtf8(text);
  const nlohmann::json message = utf8 ? nlohmann::json::parse(*utf8, nullptr, false) : nlohmann::json();
  std::vector<std::string> expected;
  if (message == nlohmann::json("ready")) expected = {"ready"};
  if (message == nlohmann::json("complete")) expected = {"complete"};
  if (rig.observer->heard != expected) finding("the observer heard something else", bytes);
  return 0;
}
