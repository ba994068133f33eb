// The parameters of the widget's drag commands ("desktopWidget.dragBegin" and
// "desktopWidget.dragEnded", which a page can send through "view.invoke"), read as the window
// attachment reads them: the input is one JSON value, handed to a begin, a drag step and an end
// on a window of this process, over a placement that allows every place.
//
// Besides memory and undefined-behaviour faults (a capsule bound or press point cast to an
// integer out of range is one), a finding is: a failed begin that leaves a drag running.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "App/NativeHost/DesktopWidget/DesktopWidgetWindowAttachment.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/Window.h"

namespace {

using namespace murmurquill;
namespace winmsg = platform::winmsg;

class AnyPlacement final : public IWidgetWindowPlacement {
 public:
  WidgetPlacement capsulePlacement(WidgetSize) override { return {{0, 0, 153, 48}, 96, 1, u"\\\\.\\DISPLAY1"}; }
  WidgetPlacement resetCapsulePlacement(WidgetSize size) override { return capsulePlacement(size); }
  WidgetPlacement constrainCapsule(WidgetBounds wanted) override { return {wanted, 96, 1, u"\\\\.\\DISPLAY1"}; }
  void saveCapsulePlacement(WidgetBounds) override {}
  void setScale(float) override {}
};

winmsg::WindowHandle fuzzWindow() {
  static const winmsg::WindowHandle window = [] {
    winmsg::registerWindowClass(u"MurmurQuill.FuzzDrag", winmsg::defaultWindowProcedure);
    return winmsg::createWindow(u"MurmurQuill.FuzzDrag", u"widget", 0, winmsg::wsPopup, {0, 0, 1052, 512});
  }();
  return window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json params = nlohmann::json::parse(data, data + size, nullptr, false);
  if (params.is_discarded()) return 0;
  const winmsg::WindowHandle window = fuzzWindow();
  winmsg::setWindowPos(window, 0, 0, 1052, 512, winmsg::swpNoActivate);
  AnyPlacement placement;
  DesktopWidgetWindowAttachment attachment(placement);
  attachment.attachWindow(nlohmann::json{{"hwnd", std::to_string(window)}});
  try {
    attachment.beginDrag(params);
  } catch (const std::exception&) {
    if (attachment.dragging()) {
      std::fprintf(stderr, "widget_drag_parameters: a failed begin left a drag running\n");
      std::abort();
    }
    return 0;
  }
  attachment.trackDrag();
  try {
    attachment.endDrag(params);
  } catch (const std::exception&) {
  }
  return 0;
}
