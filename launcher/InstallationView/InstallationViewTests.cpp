/*
 * Checks the installation window from its plain rules up to the live window. The first tests pass
 * snapshots, themes, sizes and times straight to the derive, palette, layout and span functions
 * and compare the results with fixed values. The window tests then open a view over a scripted
 * service and a temporary registry hive: the test changes the service's snapshot, steps a manual
 * clock, pumps the queue, and reads back the view's controls, its window and the calls the service
 * counted. Messages sent with `sendMessage` act before it returns, so closes and button commands
 * need no tick. Tests with a recording window host also look at the pictures and titles the view
 * hands out.
 */
#include "launcher/InstallationView/InstallationView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <atomic>
#include <random>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/winmsg/NativeWindowHost.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winmsg/Window.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
namespace winmsg = platform::winmsg;
namespace st = installationStage;

// A reference and not a copy, because the language test compares the addresses of the tables that
// `installationTexts` returns with this one.
const InstallationTexts& en = englishInstallationTexts();

// The index is the text's position in the table, so the numbers in these tests pin the table's
// order: inserting a text in the middle would shift the expectations after it. The entry is copied
// into a string so that it compares directly with the display's own strings.
std::u16string t(std::size_t index, const InstallationTexts& texts = en) { return std::u16string(texts[index]); }

// Sets the stage, failure kind and update mode and leaves the other fields at their defaults.
// Cases that need download counts use the braced form instead, where the second and third values
// are the amount done and the total.
InstallationSnapshot snap(std::int32_t stage, std::string failure = {}, bool updateMode = false) {
  InstallationSnapshot s;
  s.stage = stage;
  s.failureKind = std::move(failure);
  s.updateMode = updateMode;
  return s;
}

TEST(InstallationDisplayRules, EachStageShowsItsTextsButtonsAndBar) {
  struct Case {
    InstallationSnapshot snapshot;
    std::size_t status;
    // Empty means that the display must carry no detail text at all, which the loop checks as an
    // empty string.
    std::optional<std::size_t> detail;
    std::int32_t progress;
    bool showPrimary;
    bool final;
    bool offerFullInstaller;
    // Most rows leave the two button texts at these defaults; the rows that end in 24 replace one
    // of them, the primary text for the installed stages and the secondary text for a failed
    // update.
    std::size_t primary = 21;
    std::size_t secondary = 22;
  };
  // A progress of -1 means no known fraction: a download with a total of 0 gives it, while 512 of
  // 1024 gives 50 and 1023 of 1024 gives 99, rounded down so that the bar is not full early. The
  // unknown stages 12 and -1 take the preparing text but count as final, so closing the window
  // ends it. An unsupported architecture takes away the primary button even when the stage is
  // failed, since trying again could not help, and its detail also shows while the stage is still
  // downloading.
  const Case cases[] = {
      {snap(st::preparing), 2, {}, -1, false, false, false},
      {{st::downloading, 0, 0, "", false, false, 0}, 5, {}, -1, false, false, false},
      {{st::downloading, 512, 1024, "", false, false, 0}, 5, {}, 50, false, false, false},
      {{st::downloading, 1023, 1024, "", false, false, 0}, 5, {}, 99, false, false, false},
      {snap(st::verifying), 6, {}, -1, false, false, false},
      {snap(st::installing), 7, 27, -1, false, false, false},
      {snap(st::opening), 8, {}, -1, false, false, false},
      {snap(st::succeeded), 9, 10, 100, false, true, false},
      {snap(st::failed, "manifest_failed"), 11, 12, 0, true, true, false},
      {snap(st::failed, "download_failed"), 11, 13, 0, true, true, true},
      {snap(st::failed, "verification_failed"), 11, 14, 0, true, true, false},
      {snap(st::failed, "disk_full"), 11, 15, 0, true, true, false},
      {snap(st::cancelled), 17, {}, 0, true, true, false},
      {snap(st::error), 18, 19, 0, true, true, false},
      {snap(st::alreadyInstalled), 20, {}, 100, true, true, false, 24},
      {snap(st::installed), 9, 16, 100, true, true, false, 24},
      {snap(st::updateFailed), 4, 15, 0, true, true, false, 21, 24},
      {snap(12), 2, {}, -1, false, true, false},
      {snap(-1), 2, {}, -1, false, true, false},
      {snap(st::failed, "unsupported_architecture"), 11, 26, 0, false, true, false},
      {snap(st::downloading, "unsupported_architecture"), 5, 26, -1, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "stage " << c.snapshot.stage << " " << c.snapshot.failureKind);
    const auto d = deriveInstallationDisplay(c.snapshot, en);
    EXPECT_EQ(d.title, t(1));
    EXPECT_EQ(d.status, t(c.status));
    EXPECT_EQ(d.detail, c.detail ? t(*c.detail) : u"");
    EXPECT_EQ(d.progress, c.progress);
    EXPECT_EQ(d.showPrimary, c.showPrimary);
    EXPECT_EQ(d.final, c.final);
    EXPECT_EQ(d.offerFullInstaller, c.offerFullInstaller);
    EXPECT_EQ(d.primaryText, t(c.primary));
    EXPECT_EQ(d.secondaryText, t(c.secondary));
    EXPECT_EQ(d.closeText, t(c.final ? 22 : 23));
    EXPECT_EQ(d.brand, u"Murmur Quill");
    EXPECT_EQ(d.downloadText, u"Download full installer");
  }
}

TEST(InstallationDisplayRules, FailedDownloadOffersTryAgainCloseAndTheFullInstaller) {
  const auto d = deriveInstallationDisplay(snap(st::failed, "download_failed"), en);
  EXPECT_EQ(d.detail, u"The download couldn't finish. Check your connection and available disk space, then try again.");
  EXPECT_EQ(d.primaryText, u"Try again");
  EXPECT_EQ(d.secondaryText, u"Close");
  EXPECT_TRUE(d.showPrimary && d.final && d.offerFullInstaller);
}

TEST(InstallationDisplayRules, UpdateModeUsesTheBrandTitleAndTheUpdateStatus) {
  const auto installing = deriveInstallationDisplay(snap(st::installing, "", true), en);
  EXPECT_EQ(installing.title, u"Murmur Quill");
  EXPECT_EQ(installing.status, u"Installing update...");
  EXPECT_EQ(installing.detail, u"This may take a few moments.");
  EXPECT_EQ(installing.closeText, u"Close");
  EXPECT_EQ(deriveInstallationDisplay(snap(st::preparing, "", true), en).status, u"Installing update...");
  EXPECT_EQ(deriveInstallationDisplay(snap(st::opening, "", true), en).status, u"Opening Murmur Quill...");
}

// Two ways lead to `finished`: the service sets the flag, or the stage is succeeded. The second
// needs no flag, so a service that just reports success still gets its window closed.
TEST(InstallationDisplayRules, FinishedSnapshotOrSuccessClosesTheWindow) {
  InstallationSnapshot s = snap(st::preparing);
  EXPECT_FALSE(deriveInstallationDisplay(s, en).finished);
  s.finished = true;
  s.foregroundProcessId = 4242;
  EXPECT_TRUE(deriveInstallationDisplay(s, en).finished);
  EXPECT_EQ(deriveInstallationDisplay(s, en).foregroundProcessId, 4242u);
  EXPECT_TRUE(deriveInstallationDisplay(snap(st::succeeded), en).finished);
}

// Tables are compared by address, which shows which one was chosen without comparing texts. A bare
// "pt" finds the Portuguese table but "ptx" does not, so a language must match as a whole subtag
// and not as a string prefix. "zh-Hant" falls back to English although "zh-CN" gets the simplified
// Chinese table.
TEST(InstallationTextTables, LanguagesChooseTheirTables) {
  const InstallationTexts& zh = installationTexts("zh-Hans");
  const InstallationTexts& pt = installationTexts("pt-BR");
  EXPECT_EQ(&installationTexts("en-US"), &en);
  EXPECT_EQ(&installationTexts("de-DE"), &en);
  EXPECT_EQ(&installationTexts("zh-Hant"), &en);
  EXPECT_EQ(&installationTexts("zh-CN"), &zh);
  EXPECT_EQ(&installationTexts("pt"), &pt);
  EXPECT_EQ(&installationTexts("ptx"), &en);
  EXPECT_EQ(deriveInstallationDisplay(snap(st::failed, "download_failed"), zh).secondaryText, u"关闭");
  EXPECT_EQ(deriveInstallationDisplay(snap(st::installing, "", true), zh).status, u"正在安装更新……");
  EXPECT_EQ(deriveInstallationDisplay(snap(st::updateFailed), pt).status, u"Não foi possível instalar a atualização");
  EXPECT_EQ(deriveInstallationDisplay(snap(st::error), pt).detail,
            u"Tente novamente para concluir a instalação do Murmur Quill.");
  EXPECT_EQ(deriveInstallationDisplay(snap(st::failed, "unsupported_architecture"), pt).detail,
            u"Esta versão do Murmur Quill não é compatível com seu PC.");
  for (const InstallationTexts* table : {&en, &zh, &pt}) {
    EXPECT_EQ((*table)[0], u"Murmur Quill");
    // A blank entry would leave a label or button without words in that language alone, which the
    // English expectations would not reveal.
    for (const auto text : *table) EXPECT_FALSE(text.empty());
  }
}

TEST(InstallationPaletteRules, ThemesGiveTheirColours) {
  const auto light = installationPalette({false, false, {}});
  EXPECT_EQ(light.background, 0xF8F8F6u);
  EXPECT_EQ(light.secondaryText, 0x515154u);
  const auto dark = installationPalette({true, false, {}});
  EXPECT_EQ(dark.background, 0x181818u);
  EXPECT_EQ(dark.track, 0x424242u);
  SystemColours system;
  system.window = 0x102030;
  system.highlight = 0x405060;
  // Both dark and high contrast are set here, and the system's colours win: the background is the
  // given window colour 0x102030 and not the dark theme's 0x181818.
  const auto contrast = installationPalette({true, true, system});
  EXPECT_EQ(contrast.background, 0x102030u);
  EXPECT_EQ(contrast.bar, 0x405060u);

  // The close glyph turns red under the pointer, darker when pressed in the dark theme.
  EXPECT_EQ(installationButtonColours(InstallationButton::closeGlyph, {false, false, {}}, {true, false, true}).fill,
            0xE81123u);
  EXPECT_EQ(installationButtonColours(InstallationButton::closeGlyph, {true, false, {}}, {false, true, true}).fill,
            0x94141Fu);
  EXPECT_EQ(installationButtonColours(InstallationButton::closeGlyph, {false, false, {}}, {false, false, true}).fill,
            0xF8F8F6u);
  EXPECT_EQ(installationButtonColours(InstallationButton::primary, {false, false, {}}, {false, false, true}).fill,
            0x1B1F24u);
  // With the third flag off, the pointer over the primary button changes nothing: the fill stays
  // at the resting 0x1B1F24.
  EXPECT_EQ(installationButtonColours(InstallationButton::primary, {false, false, {}}, {true, false, false}).fill,
            0x1B1F24u);
  EXPECT_EQ(installationButtonColours(InstallationButton::secondary, {false, false, {}}, {false, false, false}).text,
            0x515154u);
  // High contrast: a hovered button's text is readable on the highlight fill.
  for (const auto kind : {InstallationButton::primary, InstallationButton::secondary, InstallationButton::download,
                          InstallationButton::closeGlyph}) {
    const auto hovered = installationButtonColours(kind, {false, true, system}, {true, false, true});
    EXPECT_EQ(hovered.fill, system.highlight);
    EXPECT_EQ(hovered.text, system.highlightText);
    EXPECT_EQ(installationButtonColours(kind, {false, true, system}, {false, false, true}).text, system.windowText);
  }
}

TEST(InstallationLayoutRules, RectanglesFollowTheDpi) {
  const auto display = deriveInstallationDisplay(snap(st::failed, "download_failed"), en);
  // Seven pixels a character at every DPI stands in for real text measuring, so the button widths
  // can be worked out by hand and do not depend on installed fonts.
  const auto width = [](std::u16string_view text, std::uint32_t) { return static_cast<std::int32_t>(text.size()) * 7; };
  for (const std::uint32_t dpi : {96u, 144u, 192u}) {
    SCOPED_TRACE(dpi);
    const auto px = [dpi](std::int32_t d) { return dipToPixels(d, dpi); };
    const auto l = layoutInstallationView(display, px(560), px(372), dpi, width);
    EXPECT_EQ(l.closeGlyph, (PixelRect{px(560) - px(48), 0, px(48), px(48)}));
    EXPECT_EQ(l.status, (PixelRect{px(48), px(156), px(560) - px(96), px(32)}));
    EXPECT_EQ(l.progress, (PixelRect{px(48), px(256), px(560) - px(96), px(4)}));
    // The buttons are placed from the right edge inwards. At 96 DPI "Close" is 5 * 7 + 2 * 15 = 65
    // wide and ends at 560 - 48 = 512, so it starts at 447, and the primary button has to end 12
    // before that, at 435.
    EXPECT_EQ(l.secondary.x + l.secondary.width, px(560) - px(48));
    // The padding is scaled for one side and then doubled. At 144 DPI 15 becomes 22.5 and is
    // rounded, so twice the scaled value need not equal 30 scaled at once, which is 45.
    EXPECT_EQ(l.secondary.width, 5 * 7 + 2 * px(15));
    EXPECT_EQ(l.primary.x + l.primary.width + px(12), l.secondary.x);
    EXPECT_EQ(l.download.x, px(44));
    EXPECT_EQ(l.primary.y, px(372) - px(60));
    EXPECT_EQ(l.primary.height, px(36));
  }
}

TEST(InstallationLayoutRules, CaptionBandDragsExceptOverTheCloseGlyph) {
  struct Case {
    std::int32_t fromTop, fromRight;
    std::uint32_t dpi;
    InstallationHit hit;
  };
  // Distances are in 96 DPI units, from the top and from the right edge. The band is 48 high and
  // the glyph takes its last 48 units: 49 from the right is x = 511, one short of the glyph's left
  // edge at 512, and still drags the window. A point 48 down is already below the band and belongs
  // to the client area.
  const Case cases[] = {
      {30, 100, 96, InstallationHit::caption},  {30, 20, 96, InstallationHit::client},
      {30, 100, 192, InstallationHit::caption}, {30, 20, 192, InstallationHit::client},
      {47, 49, 96, InstallationHit::caption},   {48, 100, 96, InstallationHit::client},
  };
  for (const auto& c : cases) {
    const std::int32_t width = dipToPixels(560, c.dpi);
    const std::int32_t x = width - dipToPixels(c.fromRight, c.dpi);
    const std::int32_t y = dipToPixels(c.fromTop, c.dpi);
    EXPECT_EQ(installationHitTest(x, y, width, c.dpi), c.hit) << c.fromTop << "," << c.fromRight << "@" << c.dpi;
    // Leaves out the row that is client area because it lies under the band. The other client rows
    // must fall inside the glyph's rectangle, so that the hit test and the layout cannot drift
    // apart and leave a part of the glyph that drags the window.
    if (c.hit == InstallationHit::client && c.fromTop < 48) {
      const auto l = layoutInstallationView({}, width, dipToPixels(372, c.dpi), c.dpi,
                                            [](std::u16string_view, std::uint32_t) { return 10; });
      EXPECT_TRUE(l.closeGlyph.contains(x, y));
    }
  }
}

TEST(InstallationLayoutRules, BarSpans) {
  // A span is a start and an end, not a start and a length. Percentages outside 0 to 100 are
  // clamped, so 150 fills the bar and -3 leaves it empty.
  EXPECT_EQ(progressSpan(400, 50), (BarSpan{0, 200}));
  EXPECT_EQ(progressSpan(400, 150), (BarSpan{0, 400}));
  EXPECT_EQ(progressSpan(400, -3), (BarSpan{0, 0}));
  // A 400-pixel bar's marquee runs over 500 positions, 8 ms each, a quarter of the bar long.
  EXPECT_EQ(marqueeSpan(400, 0), (BarSpan{0, 0}));
  // At 400 ms the leading end is at position 50 and the tail, 100 behind it, would be at -50, so
  // the span is cut to 0 to 50. At position 450 it is the leading end that is cut, to 400, and at
  // 500 the run begins again.
  EXPECT_EQ(marqueeSpan(400, 8 * 50), (BarSpan{0, 50}));
  EXPECT_EQ(marqueeSpan(400, 8 * 300), (BarSpan{200, 300}));
  EXPECT_EQ(marqueeSpan(400, 8 * 450), (BarSpan{350, 400}));
  EXPECT_EQ(marqueeSpan(400, 8 * 500), (BarSpan{0, 0}));
  // A bar without width has no positions to run over, so it must give an empty span and not divide
  // by zero.
  EXPECT_EQ(marqueeSpan(0, 1234), (BarSpan{0, 0}));
}

// A service scripted by the test: its snapshot, and what the view asked of it.
class ScriptedService final : public IInstallationService {
 public:
  InstallationSnapshot current;
  int starts = 0, opens = 0, downloads = 0, snapshots = 0;
  // Counts the call and leaves `current` alone. A failed stage therefore stays failed after Try
  // again, and a test can go on to use the same buttons.
  void start() override { ++starts; }
  void cancel() override {}
  InstallationSnapshot snapshot() override {
    ++snapshots;
    return current;
  }
  void openApplication() override { ++opens; }
  void openFullInstallerDownload() override { ++downloads; }
};

class InstallationWindowTest : public testing::Test {
 protected:
  // The random suffix keeps test processes that run side by side from sharing one hive folder,
  // where one would read or delete the other's settings.
  InstallationWindowTest()
      : override_(clock_),
        hiveRoot_(fs::temp_directory_path() / ("mq-installation-view-" + std::to_string(std::random_device{}()))),
        hive_(hiveRoot_) {}
  ~InstallationWindowTest() override { fs::remove_all(hiveRoot_); }

  // The view reads its theme from the test's own hive, so the settings of whoever runs the tests
  // do not matter. It keeps a reference to `service` and its callback writes to `handedTo`, so a
  // view must be gone before the fixture is; as a local of the test body it is.
  std::unique_ptr<InstallationView> makeView(const InstallationTexts& texts = en) {
    InstallationViewOptions options;
    options.hive = hive_;
    options.handForeground = [this](std::uint32_t pid) { handedTo.push_back(pid); };
    return std::make_unique<InstallationView>(service, texts, std::move(options));
  }

  void advance(std::chrono::milliseconds by, InstallationView& view) {
    // The clock goes first: ticks fall due by this clock, and a pump before the step would find
    // the new ones not yet due.
    clock_.advance(by);
    view.pump();
  }

  // The order of these members matters, as they are built from top to bottom and destroyed in
  // reverse: the override needs the clock to exist for as long as it is in force, and the hive is
  // opened on the path declared just before it.
  platform::ManualClock clock_;
  platform::ScopedClockOverride override_;
  winmsg::NativeWindowsTestControl windows_;
  fs::path hiveRoot_;
  platform::registry::RegistryHive hive_;
  ScriptedService service;
  std::vector<std::uint32_t> handedTo;
};

TEST_F(InstallationWindowTest, StartsTheServiceAndShowsTheWindowThenCallsShownOnce) {
  auto view = makeView();
  EXPECT_EQ(service.starts, 1);
  int shownCalls = 0;
  winmsg::WindowHandle shownWith = 0;
  ASSERT_TRUE(view->open([&](winmsg::WindowHandle w) {
    ++shownCalls;
    shownWith = w;
  }));
  EXPECT_TRUE(winmsg::isWindowVisible(view->window()));
  // `open` shows the window but does not report it; the callback comes with the first tick. Later
  // ticks must not repeat it.
  EXPECT_EQ(shownCalls, 0);
  advance(std::chrono::milliseconds(100), *view);
  EXPECT_EQ(shownCalls, 1);
  EXPECT_EQ(shownWith, view->window());
  advance(std::chrono::milliseconds(300), *view);
  EXPECT_EQ(shownCalls, 1);
  EXPECT_EQ(view->layout().width, 560);
  EXPECT_EQ(view->layout().height, 372);
  EXPECT_TRUE(view->controls().marquee);
  EXPECT_EQ(view->controls().status, u"Preparing your installation...");
}

TEST_F(InstallationWindowTest, FollowsTheSnapshotAtEachTickAndSetsOnlyChangedTexts) {
  auto view = makeView();
  ASSERT_TRUE(view->open(nullptr));
  service.current = {st::downloading, 512, 1024, "", false, false, 0};
  advance(std::chrono::milliseconds(100), *view);
  EXPECT_FALSE(view->controls().marquee);
  EXPECT_EQ(view->controls().position, 50);
  EXPECT_EQ(view->controls().status, u"Downloading Murmur Quill...");
  // Taken after a tick that already showed this snapshot. The next tick sees the same one and must
  // leave both counters as they are, since rewriting unchanged texts or moving buttons would cause
  // needless repainting.
  const auto writes = view->controls().textWrites;
  const auto moves = view->controls().buttonMoves;
  advance(std::chrono::milliseconds(100), *view);
  EXPECT_EQ(view->controls().textWrites, writes);
  EXPECT_EQ(view->controls().buttonMoves, moves);

  service.current = snap(st::failed, "download_failed");
  advance(std::chrono::milliseconds(100), *view);
  EXPECT_TRUE(view->controls().primaryVisible);
  EXPECT_TRUE(view->controls().downloadVisible);
  EXPECT_TRUE(view->controls().secondaryVisible && view->controls().secondaryEnabled);
  EXPECT_EQ(view->controls().detail, t(13));
  EXPECT_TRUE(view->controls().detailVisible);
  EXPECT_EQ(view->controls().position, 0);
}

TEST_F(InstallationWindowTest, ClosingInARunningStageHidesAndTheFinalStageThenEndsRun) {
  auto view = makeView();
  service.current = snap(st::verifying);
  ASSERT_TRUE(view->open(nullptr));
  winmsg::sendMessage(view->window(), winmsg::wmClose, 0, 0);
  ASSERT_TRUE(view->isOpen());
  EXPECT_FALSE(winmsg::isWindowVisible(view->window()));
  advance(std::chrono::milliseconds(100), *view);
  EXPECT_TRUE(view->isOpen());
  // Being final is not enough by itself to end the window: a visible one stays open so that the
  // user can read the result. This one was hidden by the close, so the first tick that sees the
  // final stage destroys it.
  service.current = snap(st::cancelled);
  advance(std::chrono::milliseconds(100), *view);
  EXPECT_FALSE(view->isOpen());
}

TEST_F(InstallationWindowTest, RunReturnsZeroOnceTheHiddenWindowSeesAFinalStage) {
  // The user closes the window while the download is checked; the work is cancelled later.
  class ClosingService final : public IInstallationService {
   public:
    winmsg::WindowHandle window = 0;
    int calls = 0;
    void start() override {}
    void cancel() override {}
    InstallationSnapshot snapshot() override {
      ++calls;
      // The view asks for snapshots on its own thread, so this close arrives in the middle of that
      // work, as a nested message. The handle is 0 until the shown callback has stored it. Without
      // this close the window would still be visible at the cancelled stage and `run` would go on
      // waiting.
      if (calls == 6 && window) winmsg::sendMessage(window, winmsg::wmClose, 0, 0);
      return snap(calls < 12 ? st::verifying : st::cancelled);
    }
    void openApplication() override {}
    void openFullInstallerDownload() override {}
  } closing;
  InstallationViewOptions options;
  options.hive = hive_;
  InstallationView view(closing, en, options);
  // Time moves only here: another thread steps the manual clock while `run` waits for ticks.
  std::atomic<bool> done = false;
  // `run` keeps the test's thread busy until the window is gone, so the clock has to be stepped
  // from elsewhere or no tick would ever fall due. `done` is atomic because both threads use it,
  // and the join has to come before the clock and the thread object go away.
  std::thread time([&] {
    while (!done) {
      clock_.advance(std::chrono::milliseconds(100));
      std::this_thread::yield();
    }
  });
  bool hiddenSeen = false;
  const int result = view.run([&](winmsg::WindowHandle w) {
    closing.window = w;
    hiddenSeen = !winmsg::isWindowVisible(w);
  });
  done = true;
  time.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(hiddenSeen);
  EXPECT_FALSE(view.isOpen());
  // The close at the sixth call must only have hidden the window. Reaching the twelfth call, the
  // first to report cancelled, shows that the run did not end at the close.
  EXPECT_GE(closing.calls, 12);
}

TEST_F(InstallationWindowTest, ClosingInAFinalStageDestroysAtOnce) {
  auto view = makeView();
  service.current = snap(st::failed, "manifest_failed");
  ASSERT_TRUE(view->open(nullptr));
  EXPECT_FALSE(view->controls().downloadVisible);
  // 0x0111 is WM_COMMAND, which carries the control's id in wParam. The window is destroyed while
  // the message is handled, so no tick comes between this line and the check.
  winmsg::sendMessage(view->window(), 0x0111, installationCommand::closeGlyph, 0);
  EXPECT_FALSE(view->isOpen());
}

TEST_F(InstallationWindowTest, FinishedSnapshotClosesAtTheNextTickAndHandsTheForegroundOnlyWhenItHadIt) {
  for (const bool foreground : {true, false}) {
    SCOPED_TRACE(foreground);
    handedTo.clear();
    // The pass before left the snapshot finished. Without this reset the second view would open on
    // a finished snapshot, before the other window could take the foreground.
    service.current = snap(st::preparing);
    auto view = makeView();
    ASSERT_TRUE(view->open(nullptr));
    if (!foreground) {
      // Showing a second window takes the foreground from the view. When the view then closes it
      // must not pass the foreground on, or it would pull the user away from what they are doing.
      const auto other = winmsg::createWindow(installationWindowClass, u"other", 0, 0, {0, 0, 10, 10});
      winmsg::showWindow(other, winmsg::ShowCommand::showNormal);
    }
    service.current.finished = true;
    service.current.foregroundProcessId = 4242;
    advance(std::chrono::milliseconds(100), *view);
    EXPECT_FALSE(view->isOpen());
    EXPECT_EQ(handedTo, foreground ? std::vector<std::uint32_t>{4242} : std::vector<std::uint32_t>{});
  }
}

TEST_F(InstallationWindowTest, ButtonsCallTheServiceByStage) {
  struct Case {
    std::int32_t stage;
    std::int32_t command;
    int starts, opens, downloads;
    bool stillOpen;
  };
  // The same button means different things by stage: the primary starts the service again after a
  // failure but opens the application once installed, and the secondary closes a failed window but
  // opens the application after a failed update. During installing the secondary reaches no
  // service call and the window still exists afterwards.
  const Case cases[] = {
      {st::failed, installationCommand::primary, 1, 0, 0, true},
      {st::alreadyInstalled, installationCommand::primary, 0, 1, 0, true},
      {st::installed, installationCommand::primary, 0, 1, 0, true},
      {st::updateFailed, installationCommand::secondary, 0, 1, 0, true},
      {st::failed, installationCommand::secondary, 0, 0, 0, false},
      {st::installing, installationCommand::secondary, 0, 0, 0, true},
      {st::failed, installationCommand::download, 0, 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "stage " << c.stage << " command " << c.command);
    service = ScriptedService{};
    service.current = snap(c.stage, "download_failed");
    auto view = makeView();
    ASSERT_TRUE(view->open(nullptr));
    // Making the view has already started the service once, so the command's own effect is the
    // difference from this count.
    const int startsBefore = service.starts;
    winmsg::sendMessage(view->window(), 0x0111, static_cast<std::uint64_t>(c.command), 0);
    EXPECT_EQ(service.starts - startsBefore, c.starts);
    EXPECT_EQ(service.opens, c.opens);
    EXPECT_EQ(service.downloads, c.downloads);
    EXPECT_EQ(view->isOpen(), c.stillOpen);
  }
}

// A display's window host as the view meets it: which windows were made and shown, and the frames.
class FrameRecorder final : public winmsg::NativeWindowHost {
 public:
  struct Frame {
    winmsg::WindowHandle window;
    int width, height;
    std::vector<std::uint32_t> pixels;
  };
  std::vector<Frame> frames;
  std::vector<std::u16string> titles;
  void windowCreated(winmsg::WindowHandle, std::uint32_t, std::uint32_t, winmsg::Rect, winmsg::WindowHandle) override {}
  void windowTitled(winmsg::WindowHandle, std::u16string_view title) override { titles.emplace_back(title); }
  void windowShown(winmsg::WindowHandle, bool) override {}
  void windowMoved(winmsg::WindowHandle, winmsg::Rect) override {}
  void windowStyleChanged(winmsg::WindowHandle, std::uint32_t) override {}
  void windowDestroyed(winmsg::WindowHandle) override {}
  void windowFrame(winmsg::WindowHandle window, std::span<const std::uint32_t> pixels, int width, int height) override {
    // The span does not own its pixels, so they are copied here to be compared after later frames
    // have come in.
    frames.push_back({window, width, height, {pixels.begin(), pixels.end()}});
  }
  std::optional<winmsg::Point> cursorPos() override { return std::nullopt; }
};

// The recorder as the process's window host while it lives. (These tests stay in the window
// suite: another suite's process running beside it would find its windows by class and title.)
struct ScopedFrameRecorder {
  // The host member is already built when this body runs, although it is declared below. A test
  // has to create the recorder before it opens its view, or the first title and frame would be
  // missed; as the earlier local it also outlives the view.
  ScopedFrameRecorder() { winmsg::setNativeWindowHost(host); }
  ~ScopedFrameRecorder() { winmsg::setNativeWindowHost(nullptr); }
  std::shared_ptr<FrameRecorder> host = std::make_shared<FrameRecorder>();
};

TEST_F(InstallationWindowTest, OnADisplayEachChangedPictureIsShownAndAStillOneIsNotHandedAgain) {
  ScopedFrameRecorder display;
  const auto& host = display.host;
  service.current = snap(st::failed, "download_failed");
  auto view = makeView();
  ASSERT_TRUE(view->open(nullptr));
  // The first picture is handed over by `open` itself, before a tick has run, so the window does
  // not appear empty.
  ASSERT_EQ(host->frames.size(), 1u);
  EXPECT_EQ(host->titles, std::vector<std::u16string>{view->display().title});
  const auto& first = host->frames.front();
  EXPECT_EQ(first.window, view->window());
  EXPECT_EQ(first.width, view->layout().width);
  EXPECT_EQ(first.height, view->layout().height);
  EXPECT_EQ(first.pixels, paintInstallationPixels(view->picture()).pixels);
  // A failure holds still: its ticks hand nothing new.
  advance(std::chrono::milliseconds(500), *view);
  EXPECT_EQ(host->frames.size(), 1u);
  // A running stage's marquee moves, and so do its pictures.
  service.current = snap(st::installing, "");
  advance(std::chrono::milliseconds(100), *view);
  advance(std::chrono::milliseconds(100), *view);
  ASSERT_GE(host->frames.size(), 3u);
  // The two ticks are 100 ms apart, about 12 marquee positions at 8 ms each, so the moving block
  // stands in a different place. The check before this one makes sure that index 2 exists.
  EXPECT_NE(host->frames[1].pixels, host->frames[2].pixels);
  EXPECT_EQ(view->controls().framesShown, host->frames.size());
}

TEST_F(InstallationWindowTest, OnADisplayAClickIsAPressAndAReleaseOnTheSameControl) {
  ScopedFrameRecorder display;
  // Packs the middle of a rectangle the way mouse messages carry it, y in the high 16 bits and x
  // in the low 16. The close glyph at 96 DPI covers x 512 to 560 and y 0 to 48, so its point is
  // (536, 24), or 0x00180218.
  const auto at = [](const PixelRect& r) {
    const auto x = r.x + r.width / 2, y = r.y + r.height / 2;
    return static_cast<std::int64_t>((static_cast<std::uint32_t>(y) << 16) | static_cast<std::uint32_t>(x));
  };
  // WM_LBUTTONDOWN and WM_LBUTTONUP. The 1 sent as wParam with the press says that the left button
  // is held, and the release sends 0.
  constexpr std::uint32_t down = 0x0201, up = 0x0202;
  service.current = snap(st::failed, "download_failed");
  auto view = makeView();
  ASSERT_TRUE(view->open(nullptr));
  const auto layout = view->layout();
  const int startsBefore = service.starts;
  // Pressed on Try again and released on the full installer's link: neither runs.
  winmsg::sendMessage(view->window(), down, 1, at(layout.primary));
  winmsg::sendMessage(view->window(), up, 0, at(layout.download));
  EXPECT_EQ(service.starts, startsBefore);
  EXPECT_EQ(service.downloads, 0);
  // Pressed and released on Try again: the service starts again.
  winmsg::sendMessage(view->window(), down, 1, at(layout.primary));
  winmsg::sendMessage(view->window(), up, 0, at(layout.primary));
  EXPECT_EQ(service.starts, startsBefore + 1);
  winmsg::sendMessage(view->window(), down, 1, at(layout.download));
  winmsg::sendMessage(view->window(), up, 0, at(layout.download));
  EXPECT_EQ(service.downloads, 1);
  // The close glyph of a final stage closes the window.
  winmsg::sendMessage(view->window(), down, 1, at(layout.closeGlyph));
  winmsg::sendMessage(view->window(), up, 0, at(layout.closeGlyph));
  EXPECT_FALSE(view->isOpen());
}

TEST_F(InstallationWindowTest, AnotherProcessBringsTheWindowForward) {
  auto view = makeView();
  ASSERT_TRUE(view->open(nullptr));
  winmsg::showWindow(view->window(), winmsg::ShowCommand::minimize);
  // No presence title was given in the options, so the window is found by the display's own title.
  const auto found = winmsg::findWindow(installationWindowClass, u"Murmur Quill Setup");
  ASSERT_TRUE(found);
  const auto sent = winmsg::sendMessageTimeout(*found, installationBringForwardMessage, 0, 0, nullptr,
                                               std::chrono::milliseconds(1000));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent.result, 0);
  EXPECT_FALSE(winmsg::isIconic(view->window()));
  EXPECT_EQ(winmsg::getForegroundWindow(), view->window());
  view.reset();
  // Destroying the view must take its window along, or another process would still find it and
  // send messages to a view that is gone.
  EXPECT_FALSE(winmsg::findWindow(installationWindowClass, u"Murmur Quill Setup"));
}

TEST_F(InstallationWindowTest, ThemeComesFromTheUsersSettings) {
  struct Case {
    std::optional<std::uint32_t> light;
    std::optional<std::string> highContrastFlags;
    bool dark, highContrast;
  };
  // A missing light setting counts as light. The flags are a decimal string of which bit 0
  // decides: 126 has it clear, so high contrast is off, and 127 has it set.
  const Case cases[] = {
      {{}, {}, false, false},   {1u, {}, false, false},  {0u, {}, true, false},
      {0u, "126", true, false}, {0u, "127", true, true},
  };
  const std::string personalize = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  for (const auto& c : cases) {
    // Clears what the case before wrote, so that a row with an empty field really tests a missing
    // value.
    hive_.deleteTree("Software");
    hive_.deleteTree("Control Panel");
    if (c.light) hive_.setDword(personalize, "AppsUseLightTheme", *c.light);
    if (c.highContrastFlags)
      hive_.setString("Control Panel\\Accessibility\\HighContrast", "Flags", *c.highContrastFlags);
    const auto theme = readInstallationTheme(hive_);
    EXPECT_EQ(theme.dark, c.dark);
    EXPECT_EQ(theme.highContrast, c.highContrast);
  }
  // The open window follows a theme change.
  hive_.deleteTree("Control Panel");
  hive_.setDword(personalize, "AppsUseLightTheme", 1);
  auto view = makeView();
  ASSERT_TRUE(view->open(nullptr));
  EXPECT_FALSE(view->theme().dark);
  hive_.setDword(personalize, "AppsUseLightTheme", 0);
  // 0x031A is WM_THEMECHANGED. The view reads the hive again while handling it, so the new theme
  // is there without a tick.
  winmsg::sendMessage(view->window(), 0x031A, 0, 0);
  EXPECT_TRUE(view->theme().dark);
}

TEST_F(InstallationWindowTest, PicturesPassTheirChecksInEveryLanguageThemeAndScale) {
  const InstallationSnapshot scenes[] = {snap(st::failed, "download_failed"), snap(st::installed),
                                         snap(st::installing, "", true), snap(st::failed, "unsupported_architecture")};
  for (const char* language : {"en-US", "pt-BR", "zh-Hans"}) {
    for (const auto& scene : scenes) {
      for (const bool dark : {false, true}) {
        for (const std::uint32_t dpi : {96u, 192u}) {
          InstallationPicture picture;
          picture.display = deriveInstallationDisplay(scene, installationTexts(language));
          // Measures with the real text widths, unlike the layout tests, because what is checked
          // here is whether the words of each language fit: 3 languages, 4 scenes, 2 themes and 2
          // scales give 48 pictures.
          picture.layout = layoutInstallationView(picture.display, dipToPixels(560, dpi), dipToPixels(372, dpi), dpi,
                                                  installationBodyTextWidth);
          picture.theme = {dark, false, {}};
          const auto defects = checkInstallationPicture(picture);
          for (const auto& d : defects) ADD_FAILURE() << language << ": " << platform::winui::describePageDefect(d);
        }
      }
    }
  }
}

TEST_F(InstallationWindowTest, PaintedPixelsShowTheBarAndTheBackground) {
  InstallationPicture picture;
  picture.display = deriveInstallationDisplay({st::downloading, 512, 1024, "", false, false, 0}, en);
  picture.layout = layoutInstallationView(picture.display, 560, 372, 96, installationBodyTextWidth);
  picture.theme = {false, false, {}};
  const auto pixels = paintInstallationPixels(picture);
  ASSERT_EQ(pixels.width, 560);
  // The point lies left of the 48 pixel margin and below the buttons, which end at 348, so nothing
  // but background is painted there. The mask drops the top byte and leaves the colour.
  EXPECT_EQ(pixels.at(5, 360) & 0xFFFFFF, 0xF8F8F6u);
  const auto& bar = picture.layout.progress;
  // At 50 percent the 464 pixel bar, starting at x = 48, is filled up to 280. The samples at 164
  // and 396 lie well to either side of that edge, the first on the fill and the second on the
  // track.
  EXPECT_EQ(pixels.at(bar.x + bar.width / 4, bar.y + 1) & 0xFFFFFF, 0x1B1F24u);
  EXPECT_EQ(pixels.at(bar.x + bar.width * 3 / 4, bar.y + 1) & 0xFFFFFF, 0xE2E8EAu);
}

}  // namespace
}  // namespace murmurquill::launcher
