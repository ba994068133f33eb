/*
 * Drives the attachment against windows and a cursor controlled by the test, with a scripted
 * placement in place of the real one. The fixture creates one popup window and counts its position
 * changes; attachAt then gives it a known rectangle and DPI. Each test makes calls as the page or
 * host would and compares the window's rectangle, the recorded placement requests and the thrown
 * errors with numbers worked out by hand.
 */
#include "App/NativeHost/DesktopWidget/DesktopWidgetWindowAttachment.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/Thread.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winmsg/Window.h"

namespace murmurquill {
namespace {

using nlohmann::json;
namespace winmsg = platform::winmsg;
using winmsg::Rect;

// A placement that answers what the test scripts and records what it was asked.
class ScriptedPlacement final : public IWidgetWindowPlacement {
 public:
  WidgetPlacement capsulePlacement(WidgetSize size) override {
    asked.push_back(size);
    return answer;
  }
  WidgetPlacement resetCapsulePlacement(WidgetSize size) override {
    ++resets;
    asked.push_back(size);
    return answer;
  }
  WidgetPlacement constrainCapsule(WidgetBounds wanted) override {
    wantedRects.push_back(wanted);
    // Without a script the wanted rectangle is granted unchanged, so the window follows freely.
    // The DPI of 96 here has no effect on the results, as the attachment reads only the bounds of
    // this answer.
    if (constrainTo) return {*constrainTo, 96, 1, u"\\\\.\\DISPLAY1"};
    return {wanted, 96, 1, u"\\\\.\\DISPLAY1"};
  }
  void saveCapsulePlacement(WidgetBounds bounds) override { saved.push_back(bounds); }
  void setScale(float value) override { scales.push_back(value); }

  // Returned for whatever size is asked, so the tests can tell the requested size from the
  // rectangle the window is given.
  WidgetPlacement answer{{884, 968, 153, 48}, 96, 1, u"\\\\.\\DISPLAY1"};
  // Unset grants every wish, a rectangle forces the capsule there, and a rectangle of zero size
  // means that no place is allowed.
  std::optional<WidgetBounds> constrainTo;
  std::vector<WidgetSize> asked;
  std::vector<WidgetBounds> wantedRects;
  std::vector<WidgetBounds> saved;
  std::vector<float> scales;
  int resets = 0;
};

class DesktopWidgetWindowAttachmentTest : public ::testing::Test {
 protected:
  DesktopWidgetWindowAttachmentTest() {
    winmsg::registerWindowClass(
        u"MurmurQuill.AttachmentTest",
        [](winmsg::MessageOnlyWindow& w, const winmsg::Message& m) { return winmsg::defaultWindowProcedure(w, m); });
    window = winmsg::createWindow(u"MurmurQuill.AttachmentTest", u"widget", 0, winmsg::wsPopup, {0, 0, 32, 32});
    // The subclass counts completed position changes and passes every message on. It captures the
    // fixture, which is why the destructor destroys the window while the members are still alive.
    winmsg::setWindowSubclass(
        window,
        [this](winmsg::WindowHandle, std::uint32_t m, std::uint64_t w, std::int64_t l,
               const winmsg::NextProcedure& next) {
          if (m == winmsg::wmWindowPosChanged) ++moves;
          return next(m, w, l);
        },
        1);
  }
  ~DesktopWidgetWindowAttachmentTest() override { winmsg::destroyWindow(window); }

  json platformOf(winmsg::WindowHandle handle) { return json{{"hwnd", std::to_string(handle)}}; }
  // The DPI is set before attaching because attachWindow reads it. Attaching leaves the window at
  // the placement's 153 × 48 rectangle, so it is then resized to the one the test wants, and the
  // counter is cleared last to leave out these setup moves. The placement still holds the size and
  // scale recorded while attaching.
  void attachAt(Rect rect, std::uint32_t dpi) {
    desktop.setDpi(window, dpi);
    attachment.attachWindow(platformOf(window));
    winmsg::setWindowPos(window, rect.left, rect.top, rect.width(), rect.height(), winmsg::swpNoActivate);
    moves = 0;
  }
  static json bounds(double x, double y, double width, double height) {
    return json{{"capsuleBounds", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}}};
  }

  // Declared first so that the controlled desktop exists before the constructor body creates a
  // window and outlasts the other members. The placement likewise precedes the attachment, which
  // keeps a reference to it.
  winmsg::NativeWindowsTestControl desktop;
  ScriptedPlacement placement;
  DesktopWidgetWindowAttachment attachment{placement};
  winmsg::WindowHandle window = 0;
  int moves = 0;
};

TEST_F(DesktopWidgetWindowAttachmentTest, AttachingNamesAWindowOfThisProcessAndPlacesIt) {
  desktop.setDpi(window, 144);
  attachment.attachWindow(platformOf(window));
  ASSERT_EQ(placement.asked.size(), 1u);
  EXPECT_EQ(placement.asked[0].width, 153);
  EXPECT_EQ(placement.asked[0].height, 48);
  // 144 / 96 = 1.5 is reported as the scale, yet the size asked for above stays at the logical 153
  // × 48.
  EXPECT_EQ(placement.scales, std::vector<float>{1.5f});
  EXPECT_EQ(winmsg::getWindowRect(window), (Rect{884, 968, 884 + 153, 968 + 48}));
  EXPECT_NE(winmsg::getWindowExStyle(window) & winmsg::wsExTopmost, 0u);
  EXPECT_EQ(winmsg::getForegroundWindow(), 0u) << "the widget never takes the focus";

  json sized = platformOf(window);
  sized["logicalWidth"] = 200;
  // 56.5 has an exact float value, so the equality check below is reliable.
  sized["logicalHeight"] = 56.5;
  attachment.attachWindow(sized);
  EXPECT_EQ(placement.asked.back().width, 200);
  EXPECT_EQ(placement.asked.back().height, 56.5f);
}

TEST_F(DesktopWidgetWindowAttachmentTest, EveryMoveLiftsTheWidgetAboveTheWindowInFrontWithoutItsFocus) {
  const winmsg::WindowHandle editor =
      winmsg::createWindow(u"MurmurQuill.AttachmentTest", u"editor", 0, winmsg::wsPopup, {0, 0, 800, 600});
  // Makes the editor count as another program's window, so the test covers lifting the widget over
  // a foreign foreground window.
  desktop.setWindowProcess(editor, platform::currentProcessId() + 1);
  attachAt({100, 100, 1152, 612}, 96);
  struct Case {
    const char* name;
    std::function<void()> move;
  };
  // The order matters, as each case uses the window left by the one before. Attaching makes it 153
  // × 48, which still holds the 100 × 40 capsule of the next case, and the canvas placement
  // enlarges it to 1052 × 512 for the drag.
  const Case cases[] = {
      {"attaching", [&] { attachment.attachWindow(platformOf(window)); }},
      {"a capsule move",
       [&] {
         // The placement grants the capsule's present place, so the position stays the same and
         // only the z-order changes.
         attachment.moveCapsule({0, 0, 100, 40});
       }},
      {"a canvas placement",
       [&] {
         attachment.placeWidgetCanvas({426, 454, 200, 48}, 1052, 512, false);
       }},
      {"a drag step",
       [&] {
         desktop.setCursor({500, 500});
         attachment.beginDrag(bounds(10, 10, 100, 40));
         // The cursor has to travel between begin and step, because a step that would leave the
         // window in place returns without moving or lifting it.
         desktop.setCursor({540, 520});
         attachment.trackDrag();
         attachment.releaseDrag();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the editor back in front before each case; otherwise the lift of the previous case
    // would make the next one pass without doing anything.
    desktop.liftAboveEveryWindow(editor);
    ASSERT_EQ(winmsg::getWindow(window, winmsg::gwHwndPrev), editor);
    c.move();
    EXPECT_EQ(winmsg::getWindow(window, winmsg::gwHwndNext), editor) << "directly above the editor";
    EXPECT_NE(winmsg::getWindowExStyle(window) & winmsg::wsExTopmost, 0u);
    EXPECT_EQ(winmsg::getForegroundWindow(), editor);
  }
  winmsg::destroyWindow(editor);
}

TEST_F(DesktopWidgetWindowAttachmentTest, AttachingRefusesWhatNamesNoWindowOfOurs) {
  const winmsg::WindowHandle foreign =
      winmsg::createWindow(u"MurmurQuill.AttachmentTest", u"other", 0, winmsg::wsPopup, {0, 0, 10, 10});
  desktop.setWindowProcess(foreign, platform::currentProcessId() + 1);
  struct Case {
    const char* name;
    json params;
    const char* error;
  };
  const Case cases[] = {
      {"another process", platformOf(foreign), "Invalid Widget HWND"},
      {"zero", json{{"hwnd", "0"}}, "Invalid Widget HWND"},
      {"a window that is gone", json{{"hwnd", "12345678"}}, "Invalid Widget HWND"},
      {"not a number", json{{"hwnd", "widget"}}, "invalid stoull argument"},
      {"too large", json{{"hwnd", "99999999999999999999999"}}, "stoull argument out of range"},
  };
  // The cases throw different exception types, so they are caught by their common base and told
  // apart by message.
  for (const Case& c : cases) {
    try {
      attachment.attachWindow(c.params);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), c.error) << c.name;
    }
  }
  try {
    attachment.attachWindow(json{{"hwnd", 5}});
    ADD_FAILURE() << "a number was accepted";
  } catch (const json::type_error& error) {
    // 302 is the JSON library's id for a value of the wrong type; 403 below is a missing key, and
    // 304 is at() used on something that is not an object.
    EXPECT_EQ(error.id, 302);
  }
  try {
    attachment.attachWindow(json::object());
    ADD_FAILURE() << "a missing handle was accepted";
  } catch (const json::out_of_range& error) {
    EXPECT_EQ(error.id, 403);
  }
  try {
    attachment.attachWindow(json::array());
    ADD_FAILURE() << "an array was accepted";
  } catch (const json::type_error& error) {
    EXPECT_EQ(error.id, 304);
  }
  EXPECT_TRUE(placement.asked.empty()) << "nothing is placed for a refused window";
  winmsg::destroyWindow(foreign);
}

TEST_F(DesktopWidgetWindowAttachmentTest, CapsuleBoundsBecomePixelsThatMustFitTheWindow) {
  attachAt({100, 100, 1678, 868}, 144);
  desktop.setCursor({500, 500});
  attachment.beginDrag(bounds(10, 10, 100, 40));
  ASSERT_TRUE(attachment.dragging());
  // The origin kept is the window's corner plus 15, 15: a drag by (30, -20) wants the capsule at
  // (145, 95) with the 150 × 60 pixels of 100 × 40 DIPs.
  desktop.setCursor({530, 480});
  attachment.trackDrag();
  ASSERT_EQ(placement.wantedRects.size(), 1u);
  EXPECT_EQ(placement.wantedRects[0], (WidgetBounds{145, 95, 150, 60}));
  // The capsule goes to (145, 95) and its offset is 15, 15, so the window's corner is (130, 80).
  // Its size stays 1578 × 768.
  EXPECT_EQ(winmsg::getWindowRect(window), (Rect{130, 80, 1708, 848}));
  attachment.releaseDrag();

  struct Case {
    Rect window;
    json bounds;
  };
  // The DPI is still 144. The first capsule ends at 15 + 150 = 165 in a window 160 wide, the
  // second starts left of the window, the third has no width, and the last ends at 450 + 60 = 510
  // in a window 500 high.
  for (const Case& c :
       {Case{{0, 0, 160, 100}, bounds(10, 10, 100, 40)}, Case{{0, 0, 1000, 500}, bounds(-1, 0, 10, 10)},
        Case{{0, 0, 1000, 500}, bounds(0, 0, 0, 10)}, Case{{0, 0, 1000, 500}, bounds(0, 300, 10, 40)}}) {
    winmsg::setWindowPos(window, c.window.left, c.window.top, c.window.width(), c.window.height(),
                         winmsg::swpNoActivate);
    try {
      attachment.beginDrag(c.bounds);
      ADD_FAILURE() << c.bounds.dump() << " was accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Widget capsule bounds are invalid") << c.bounds.dump();
    }
    EXPECT_FALSE(attachment.dragging());
  }
  EXPECT_THROW(attachment.beginDrag(json{{"capsuleBounds", {{"x", 1}, {"y", 1}, {"width", 1}}}}), json::out_of_range);
  EXPECT_THROW(attachment.beginDrag(json::object()), json::out_of_range);
  json text = bounds(0, 0, 1, 1);
  text["capsuleBounds"]["x"] = "1";
  // A numeric string is not converted; the JSON library refuses it as the wrong type.
  EXPECT_THROW(attachment.beginDrag(text), json::type_error);
}

TEST_F(DesktopWidgetWindowAttachmentTest, ADragFollowsTheCursorAsFarAsThePlacementAllowsAndIsSavedAtTheEnd) {
  attachAt({0, 0, 1052, 512}, 96);
  desktop.setCursor({500, 480});
  attachment.beginDrag(bounds(426, 454, 200, 48));
  desktop.setCursor({900, 900});
  attachment.beginDrag(bounds(0, 0, 10, 10));  // a second begin keeps the first start
  desktop.setCursor({510, 470});
  attachment.trackDrag();
  // The cursor went from (500, 480) to (510, 470), so the capsule moves from (426, 454) by (10,
  // -10). Had the second begin counted, the travel would have been measured from (900, 900).
  EXPECT_EQ(placement.wantedRects.back(), (WidgetBounds{436, 444, 200, 48}));
  EXPECT_EQ(winmsg::getWindowRect(window), (Rect{10, -10, 1062, 502}));
  EXPECT_EQ(moves, 1);

  // The placement keeps the capsule where it is: nothing moves.
  placement.constrainTo = WidgetBounds{436, 444, 200, 48};
  desktop.setCursor({2000, 2000});
  attachment.trackDrag();
  EXPECT_EQ(moves, 1);
  // The placement allows nothing: nothing moves either.
  placement.constrainTo = WidgetBounds{0, 0, 0, 0};
  attachment.trackDrag();
  EXPECT_EQ(moves, 1);

  placement.constrainTo.reset();
  // Measured from the first start the travel is (20, 10), which puts the capsule at (446, 464).
  // The two blocked steps above have left no trace.
  desktop.setCursor({520, 490});
  // The end takes the last step itself, without a trackDrag call, which accounts for the second
  // and final move.
  attachment.endDrag(bounds(426, 454, 200, 48));
  EXPECT_FALSE(attachment.dragging());
  EXPECT_EQ(winmsg::getWindowRect(window), (Rect{20, 10, 1072, 522}));
  ASSERT_EQ(placement.saved.size(), 1u);
  EXPECT_EQ(placement.saved[0], (WidgetBounds{446, 464, 200, 48}));

  attachment.endDrag(bounds(426, 454, 200, 48));
  EXPECT_EQ(placement.saved.size(), 1u) << "an end without a drag saves nothing";
  EXPECT_EQ(moves, 2);
}

// The page asks for a drag only after the pointer moved on, later still when it is busy: the
// drag starts where the button went down, so the capsule stays under the pointer's press point.
TEST_F(DesktopWidgetWindowAttachmentTest, ADragStartsAtThePressPointWhenOneIsGiven) {
  attachAt({0, 0, 1052, 512}, 96);
  desktop.setCursor({800, 300});  // where the pointer is by the time the page asks
  json begin = bounds(426, 454, 200, 48);
  begin["pressPoint"] = {{"x", 500}, {"y", 480}};
  attachment.beginDrag(begin);
  attachment.trackDrag();
  // From the press at (500, 480) to the cursor at (800, 300) is (300, -180), added to the
  // capsule's (426, 454). Without a press point this first step would have had no travel at all.
  EXPECT_EQ(placement.wantedRects.back(), (WidgetBounds{726, 274, 200, 48}));
  EXPECT_EQ(winmsg::getWindowRect(window), (Rect{300, -180, 1352, 332}));
}

TEST_F(DesktopWidgetWindowAttachmentTest, APressPointMustBeTwoPixelIntegers) {
  attachAt({0, 0, 1052, 512}, 96);
  // Covers fractions, a missing and an extra member, values beyond 32 bits on both sides, a
  // string, and values that are not objects. 3000000000.0 is refused for being a floating-point
  // number, and 3000000000 for its range.
  for (const json& point : {json{{"x", 1.5}, {"y", 2}}, json{{"x", 1}}, json{{"x", 1}, {"y", 2}, {"z", 3}},
                            json{{"x", 3000000000.0}, {"y", 1}}, json{{"x", 3000000000}, {"y", 1}},
                            json{{"x", -3000000000}, {"y", 1}}, json{{"x", "1"}, {"y", 2}}, json::array({1, 2}),
                            json(5)}) {
    SCOPED_TRACE(point.dump());
    json begin = bounds(426, 454, 200, 48);
    begin["pressPoint"] = point;
    try {
      attachment.beginDrag(begin);
      ADD_FAILURE() << "the press point was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "Invalid Widget press point");
    }
    EXPECT_FALSE(attachment.dragging());
  }
  json begin = bounds(426, 454, 200, 48);
  begin["pressPoint"] = {{"x", -2147483648LL}, {"y", 2147483647}};
  attachment.beginDrag(begin);
  EXPECT_TRUE(attachment.dragging()) << "the ends of the 32-bit range are pixels";
}

TEST_F(DesktopWidgetWindowAttachmentTest, EndingADragWithBoundsThatDoNotFitMovesButSavesNothing) {
  attachAt({0, 0, 1052, 512}, 96);
  attachment.beginDrag(bounds(426, 454, 200, 48));
  // The drag began with bounds that fit; only those sent with the end fail, since 1000 + 200 is
  // more than the window's width of 1052. The flag is cleared before that check, so the drag is
  // over despite the exception.
  EXPECT_THROW(attachment.endDrag(bounds(1000, 454, 200, 48)), std::runtime_error);
  EXPECT_FALSE(attachment.dragging());
  EXPECT_TRUE(placement.saved.empty());
}

TEST_F(DesktopWidgetWindowAttachmentTest, ACapsuleMoveKeepsTheCapsuleWhereThePlacementAllows) {
  attachAt({100, 100, 1678, 868}, 144);
  placement.constrainTo = WidgetBounds{300, 200, 150, 60};
  attachment.moveCapsule({10, 10, 100, 40});
  // At 144 DPI the offset is 15, 15, so the capsule now sits at (115, 115). The placement insists
  // on (300, 200), which puts the window's corner at (285, 185).
  EXPECT_EQ(placement.wantedRects.back(), (WidgetBounds{115, 115, 150, 60}));
  EXPECT_EQ(winmsg::getWindowRect(window), (Rect{285, 185, 1863, 953}));

  const std::size_t asked = placement.wantedRects.size();
  // The last capsule is too far right only after scaling: 1500 + 150 = 1650 exceeds the window's
  // 1578 pixels, while 1000 + 100 DIPs would have seemed to fit.
  for (const DipRect& capsule : {DipRect{10, 10, 0, 40}, DipRect{-1, 10, 100, 40}, DipRect{1000, 10, 100, 40}}) {
    attachment.moveCapsule(capsule);
  }
  EXPECT_EQ(placement.wantedRects.size(), asked) << "empty or ill-fitting capsules ask nothing";
}

TEST_F(DesktopWidgetWindowAttachmentTest, TheCanvasIsSizedAtThePlacementsDpiAroundTheCapsule) {
  attachAt({0, 0, 32, 32}, 96);
  placement.scales.clear();
  struct Case {
    std::uint32_t dpi;
    DipRect capsule;
    Rect window;
    float scale;
  };
  // The window itself stays at 96 DPI and only the placement's answer changes, so the results show
  // which DPI is used. In the last case the offsets 3 and -3 scale to 3.75 and -3.75 and round to
  // 4 and -4; a capsule reaching above the canvas is accepted here and moves the window's top down
  // to 972.
  for (const Case& c : {Case{96, {426, 454, 200, 48}, {884 - 426, 968 - 454, 884 - 426 + 1052, 968 - 454 + 512}, 1.0f},
                        Case{144, {426, 454, 200, 48}, {884 - 639, 968 - 681, 884 - 639 + 1578, 968 - 681 + 768}, 1.5f},
                        Case{120, {3, -3, 200, 48}, {884 - 4, 968 + 4, 884 - 4 + 1315, 968 + 4 + 640}, 1.25f}}) {
    placement.answer.dpi = c.dpi;
    attachment.placeWidgetCanvas(c.capsule, 1052, 512, false);
    EXPECT_EQ(winmsg::getWindowRect(window), c.window) << c.dpi;
    EXPECT_EQ(placement.scales.back(), c.scale) << c.dpi;
  }
  EXPECT_EQ(placement.resets, 0);
  attachment.placeWidgetCanvas({426, 454, 200, 48}, 1052, 512, true);
  EXPECT_EQ(placement.resets, 1) << "the reset reads the stored places again";

  // Both refusals come before the placement is consulted, so the number of recorded sizes must not
  // grow.
  const std::size_t asked = placement.asked.size();
  attachment.placeWidgetCanvas({426, 454, 0, 48}, 1052, 512, false);
  attachment.placeWidgetCanvas({426, 454, 200, 48}, 0, 512, false);
  EXPECT_EQ(placement.asked.size(), asked) << "an empty capsule or canvas asks nothing";
  const int before = moves;
  placement.answer.bounds = {};
  attachment.placeWidgetCanvas({426, 454, 200, 48}, 1052, 512, false);
  EXPECT_EQ(moves, before) << "an empty placement moves nothing";
}

}  // namespace
}  // namespace murmurquill
