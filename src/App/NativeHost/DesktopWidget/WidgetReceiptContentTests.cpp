/*
 * Drives the receipt content through fakes: a preference map, an island that logs its calls and
 * loads content in a XAML window, and frames that come only when a test calls render. The
 * fixture's native window decides whether a frame counts as presented. A test attaches, shows or
 * hides that window, renders, and then reads the logged calls and the reported results.
 */
#include "App/NativeHost/DesktopWidget/WidgetReceiptContent.h"

#include <gtest/gtest.h>

#include <any>
#include <map>
#include <vector>

#include "Services/Preferences/LocalPreferences.h"
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"
#include "platform/winmsg/Window.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/FrameworkElement.h"
#include "platform/winui/Window.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;
namespace winui = platform::winui;

class FixedPreferences final : public ILocalPreferencesSource {
 public:
  LocalPreferencesStatus status() const override { return status_; }
  std::optional<std::any> value(const std::string& key) const override {
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  // Keeps no observer, so a changed preference is seen only when something reads it again; the
  // theme test therefore attaches once per case.
  ObserverConnection addObserver(std::unordered_set<std::string>, std::weak_ptr<ILocalPreferencesObserver>) override {
    return {};
  }
  LocalPreferencesStatus status_{LocalPreferencesState::ready, 1};
  // Holding std::any lets a test store a value of the wrong type under a key, as well as leave the
  // key out.
  std::map<std::string, std::any> values;
};

// An island hosts its content in a XAML window of its own, loaded once it shows.
struct IslandLog {
  // Checked by position in the size test, so one more island call, or another order, changes the
  // expected indexes.
  std::vector<std::string> calls;
  std::shared_ptr<winui::UIElement> content;
  std::shared_ptr<winui::Window> host;
};

class ScriptedIsland final : public IReceiptIsland {
 public:
  // The log is borrowed from the fixture and outlives the island, so the final "close" can still
  // be read after detach has destroyed the island.
  explicit ScriptedIsland(IslandLog& log) : log_(log) {}
  void initialize(winmsg::WindowHandle window) override {
    log_.calls.push_back("initialize " + std::to_string(window));
  }
  void setContent(std::shared_ptr<winui::UIElement> content) override {
    log_.calls.push_back("content");
    // Copied before the move below, which empties the parameter.
    log_.content = content;
    log_.host = winui::Window::create();
    log_.host->setContent(std::move(content));
  }
  void moveAndResize(std::int32_t width, std::int32_t height) override {
    log_.calls.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
  }
  void show() override {
    log_.calls.push_back("show");
    // Needs setContent first, because that is what creates `host`.
    log_.host->activate();
  }
  void close() override { log_.calls.push_back("close"); }

 private:
  IslandLog& log_;
};

class ScriptedFrames final : public IRenderedFrames {
 public:
  std::uint64_t subscribe(std::function<void()> onFrame) override {
    // Tokens start at 1, so 0, the content's value for no subscription, never names a live
    // handler.
    handlers[++next] = std::move(onFrame);
    return next;
  }
  void unsubscribe(std::uint64_t token) override { handlers.erase(token); }
  void render() {
    // A handler may unsubscribe itself while it runs, which would break iteration over the live
    // map. The copy keeps the loop valid, and the lookup skips a handler that an earlier one
    // removed in the same frame.
    auto copy = handlers;
    for (auto& [token, handler] : copy) {
      if (handlers.count(token)) handler();
    }
  }
  std::map<std::uint64_t, std::function<void()>> handlers;
  std::uint64_t next = 0;
};

class WidgetReceiptContentTest : public ::testing::Test {
 protected:
  WidgetReceiptContentTest() {
    winUI::installSharedResources(ui.app());
    winmsg::registerWindowClass(u"MurmurQuill.ReceiptTest", [](winmsg::MessageOnlyWindow& w, const winmsg::Message& m) {
      return winmsg::defaultWindowProcedure(w, m);
    });
    // The style carries no visible bit, so the window starts hidden and frames report nothing
    // until present shows it.
    window = winmsg::createWindow(u"MurmurQuill.ReceiptTest", u"Copied", 0, winmsg::wsPopup, {0, 0, 1, 1});
  }
  ~WidgetReceiptContentTest() override { winmsg::destroyWindow(window); }

  std::function<void(bool)> recorder() {
    return [this](bool presented) { results.push_back(presented); };
  }
  // The surface is on screen: loaded, in a visible window.
  void present() {
    EXPECT_TRUE(log.content->isLoaded());
    winmsg::showWindow(window, winmsg::ShowCommand::showNoActivate);
    frames.render();
  }

  winui::testing::UiThread ui;
  FixedPreferences preferences;
  IslandLog log;
  ScriptedFrames frames;
  // Declared after the preferences, log and frames it refers to, so it is destroyed before them;
  // its destructor still unsubscribes from `frames`.
  std::unique_ptr<IDesktopWidgetReceiptContent> content =
      makeWidgetReceiptContent({preferences, [this] { return std::make_unique<ScriptedIsland>(log); }, frames});
  winmsg::WindowHandle window = 0;
  // Destroyed before `content`, which works because the content's destructor drops a pending
  // callback without calling it.
  std::vector<bool> results;
};

TEST_F(WidgetReceiptContentTest, TheSizeIsTheMeasuredLabelRoundedUpToPixels) {
  const ReceiptPixelSize size = content->attach(window, u"Copied from your phone", 144, recorder());
  EXPECT_GT(size.width, 0);
  EXPECT_GT(size.height, 0);
  // The four calls are initialize, content, size and show: the content has to be set before it is
  // measured, and the size is applied before anything shows.
  ASSERT_EQ(log.calls.size(), 4u);
  EXPECT_EQ(log.calls[0], "initialize " + std::to_string(window));
  EXPECT_EQ(log.calls[2], "size " + std::to_string(size.width) + "x" + std::to_string(size.height));
  EXPECT_EQ(log.calls[3], "show");
  EXPECT_FALSE(log.content->isHitTestVisible()) << "the receipt never takes the pointer";
  EXPECT_EQ(size, receiptPixelSize(log.content->desiredSize(), 144));

  // 101.2 × 1.5 = 151.8 goes up to 152, while 30 × 1.5 = 45 is exact and stays. At 96 dpi whole
  // sizes are unchanged, and even 100.01 takes another pixel.
  EXPECT_EQ(receiptPixelSize({101.2, 30}, 144), (ReceiptPixelSize{152, 45}));
  EXPECT_EQ(receiptPixelSize({120, 40}, 96), (ReceiptPixelSize{120, 40}));
  EXPECT_EQ(receiptPixelSize({100.01, 0.5}, 96), (ReceiptPixelSize{101, 1}));
}

TEST_F(WidgetReceiptContentTest, TheThemeFollowsTheAppearancePreference) {
  struct Case {
    std::optional<AppearancePreference> stored;
    winui::ElementTheme theme;
  };
  for (const Case& c : {Case{AppearancePreference::Dark, winui::ElementTheme::Dark},
                        Case{AppearancePreference::Light, winui::ElementTheme::Light},
                        Case{AppearancePreference::System, winui::ElementTheme::Default},
                        Case{std::nullopt, winui::ElementTheme::Default}}) {
    preferences.values.clear();
    if (c.stored) preferences.values["ui.appearance"] = *c.stored;
    // Attaching again without a detach rebuilds the surface, which is when the preference is read.
    content->attach(window, u"Copied", 96, recorder());
    auto element = std::dynamic_pointer_cast<winui::FrameworkElement>(log.content);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->requestedTheme(), c.theme) << static_cast<int>(c.theme);
  }
  // The key is present but holds a string where the cases above store the enum.
  preferences.values["ui.appearance"] = std::string("dark");
  EXPECT_EQ(receiptTheme(preferences), winui::ElementTheme::Default) << "an unreadable value is the default";
}

TEST_F(WidgetReceiptContentTest, ThePresentationIsReportedOncePerAttach) {
  // Detached before the first frame: false once, and a later frame does nothing.
  content->attach(window, u"Copied", 96, recorder());
  content->detach();
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_EQ(log.calls.back(), "close");
  // detach removed the subscription, so this frame has no handler to run.
  frames.render();
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_TRUE(frames.handlers.empty());

  // A frame before the window shows waits; the first one on screen reports true.
  results.clear();
  content->attach(window, u"Copied", 96, recorder());
  // The content is loaded by now, so the hidden window alone holds the report back.
  winmsg::showWindow(window, winmsg::ShowCommand::hide);
  frames.render();
  EXPECT_TRUE(results.empty());
  present();
  EXPECT_EQ(results, std::vector<bool>{true});
  // The first report ended the subscription and emptied the callback, so neither this frame nor
  // the detach has anything left to call.
  frames.render();
  content->detach();
  EXPECT_EQ(results, std::vector<bool>{true}) << "detaching after presentation reports nothing more";

  // Two attaches: the first callback is dropped, the second reports.
  results.clear();
  std::vector<bool> first;
  content->attach(window, u"One", 96, [&first](bool presented) { first.push_back(presented); });
  content->attach(window, u"Two", 96, recorder());
  EXPECT_EQ(frames.handlers.size(), 1u) << "the earlier subscription is removed";
  present();
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(results, std::vector<bool>{true});

  // Destroyed while waiting: nothing is called.
  results.clear();
  // The window is still visible from present, so a frame would report true here; the content is
  // destroyed before one comes.
  content->attach(window, u"Three", 96, recorder());
  content.reset();
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(frames.handlers.empty());
}

}  // namespace
}  // namespace murmurquill
