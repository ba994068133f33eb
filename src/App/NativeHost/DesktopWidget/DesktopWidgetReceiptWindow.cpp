#include "App/NativeHost/DesktopWidget/DesktopWidgetReceiptWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "App/NativeHost/DesktopWidget/WidgetSurfaceGeometry.h"
#include "platform/core/Utf.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winmsg/WindowAttributes.h"
#include "platform/winmsg/Window.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;

constexpr std::uintptr_t receiptTimerSubclass = 0x5190;
constexpr std::uintptr_t receiptWindowSubclass = 0x5191;
constexpr std::uint32_t receiptNcHitTest = 0x0084;
constexpr std::uint32_t receiptMouseActivate = 0x0021;
constexpr std::uint32_t receiptExStyles = winmsg::wsExNoActivate | winmsg::wsExNoRedirectionBitmap |
                                          winmsg::wsExLayered | winmsg::wsExToolWindow | winmsg::wsExTransparent |
                                          winmsg::wsExTopmost;
constexpr std::uint32_t vkLButton = 1;
constexpr std::uint32_t vkRButton = 2;
constexpr std::uint32_t vkMButton = 4;

// The receipt never takes the mouse or the focus.
std::intptr_t receiptProcedure(winmsg::WindowHandle, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                               const winmsg::NextProcedure& next) {
  if (message == receiptNcHitTest) return -1;
  if (message == receiptMouseActivate) return 3;
  return next(message, wParam, lParam);
}

void registerReceiptClass() {
  static const bool registered = [] {
    const platform::win32Error error = winmsg::registerWindowClass(
        clipboardReceiptWindowClass, [](winmsg::MessageOnlyWindow& window, const winmsg::Message& message) {
          return winmsg::defaultWindowProcedure(window, message);
        });
    return error == platform::win32::success || error == platform::win32::classAlreadyExists;
  }();
  if (!registered) throw std::runtime_error("Unable to register clipboard receipt window class");
}

std::int32_t toInteger(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

}  // namespace

DesktopWidgetReceiptWindow::DesktopWidgetReceiptWindow(winmsg::WindowHandle host, IDesktopWidgetReceiptContent& content,
                                                       std::function<bool(std::uint32_t)> buttonDown)
    : host_(host), content_(content), buttonDown_(std::move(buttonDown)) {
  winmsg::setWindowSubclass(
      host_,
      [this](winmsg::WindowHandle, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
             const winmsg::NextProcedure& next) -> std::intptr_t {
        if (message != winmsg::wmTimer || wParam != widgetReceiptDismissTimer) return next(message, wParam, lParam);
        if (buttonDown_ && (buttonDown_(vkLButton) || buttonDown_(vkRButton) || buttonDown_(vkMButton))) close();
        return 0;
      },
      receiptTimerSubclass);
}

DesktopWidgetReceiptWindow::~DesktopWidgetReceiptWindow() {
  close();
  winmsg::removeWindowSubclass(host_, receiptTimerSubclass);
}

void DesktopWidgetReceiptWindow::request(const nlohmann::json& params, bool capsuleShown,
                                         std::function<void(bool)> answer) {
  const nlohmann::json& receipt = params.at("receipt");
  close();
  if (!capsuleShown || receipt.is_null()) {
    answer(false);
    return;
  }
  const winmsg::Point point{toInteger(receipt.at("x").get<double>()), toInteger(receipt.at("y").get<double>())};
  const std::optional<std::u16string> title = platform::utf8ToUtf16(receipt.at("title").get<std::string>());
  if (!title) throw std::invalid_argument("Invalid UTF-8 WebView message");
  show(point, *title, std::move(answer));
}

void DesktopWidgetReceiptWindow::show(winmsg::Point point, const std::u16string& title,
                                      std::function<void(bool)> answer) {
  try {
    registerReceiptClass();
  } catch (...) {
    close();
    throw;
  }
  const auto monitor = winmsg::getMonitorInfo(winmsg::monitorFromPoint(point, winmsg::MonitorFallback::nearest));
  if (!monitor) {
    answer(false);
    return;
  }
  // The page names the point: one far off every screen is brought within reach of the work area
  // (where the receipt is placed anyway), so no sum with it overflows. Points a page really sends
  // lie well inside this reach and are placed as they are.
  constexpr std::int32_t reach = 1 << 16;
  point.x = std::clamp(point.x, monitor->work.left - reach, monitor->work.right + reach);
  point.y = std::clamp(point.y, monitor->work.top - reach, monitor->work.bottom + reach);
  // Owned by the host: it stays above the widget and goes when the host window goes.
  window_ = winmsg::createWindow(clipboardReceiptWindowClass, title, receiptExStyles, winmsg::wsPopup,
                                 {point.x, point.y, point.x + 1, point.y + 1}, host_);
  if (window_ == 0) {
    answer(false);
    return;
  }
  try {
    winmsg::setWindowSubclass(window_, receiptProcedure, receiptWindowSubclass);
    winmsg::dwmSetWindowAttribute(window_, winmsg::dwmwaTransitionsForceDisabled, true);
    winmsg::setLayeredWindowAttributes(window_, 255);
    const std::uint32_t dpi = winmsg::getDpiForWindow(window_);
    const ReceiptPixelSize size = content_.attach(window_, title, dpi, std::move(answer));
    const winmsg::Point at = placeClipboardReceipt(point, size.width, size.height, monitor->work, dpi);
    winmsg::setWindowPos(window_, winmsg::hwndTopmost, at.x, at.y, size.width, size.height,
                         winmsg::swpShowWindow | winmsg::swpNoActivate);
    if (!winmsg::setTimer(host_, widgetReceiptDismissTimer, 16)) {
      throw std::runtime_error("Unable to start clipboard receipt timer");
    }
  } catch (...) {
    close();
    throw;
  }
}

void DesktopWidgetReceiptWindow::close() {
  if (window_ == 0) return;
  winmsg::killTimer(host_, widgetReceiptDismissTimer);
  content_.detach();
  winmsg::destroyWindow(std::exchange(window_, 0));
}

}  // namespace murmurquill
