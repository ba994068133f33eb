#pragma once
// The clipboard receipt's window: a small topmost, click-through, never-activating popup owned by
// the widget's host window, beside the widget, that points at the spot where clipboard content was delivered. It goes
// above the point when there is room, else below, inside the work area, and closes at the next press of any mouse
// button (polled on the host window's timer 90 every 16 ms), at the next receipt and when the page's session ends. At
// most one exists.
//
// UI thread only. The content (WidgetReceiptContent.h) answers the page's request once it knows
// whether the receipt was presented; the host's answer function drops answers for a web view or
// host that is gone.

#include <cstdint>
#include <functional>

#include <nlohmann/json_fwd.hpp>

#include "App/NativeHost/DesktopWidget/WidgetReceiptContent.h"
#include "platform/winmsg/NativeWindows.h"

namespace murmurquill {

inline constexpr std::uintptr_t widgetReceiptDismissTimer = 90;
inline constexpr char16_t clipboardReceiptWindowClass[] = u"MurmurQuill.ClipboardReceipt";

class DesktopWidgetReceiptWindow {
 public:
  // `buttonDown`: GetAsyncKeyState of a virtual key is negative.
  DesktopWidgetReceiptWindow(platform::winmsg::WindowHandle host, IDesktopWidgetReceiptContent& content,
                             std::function<bool(std::uint32_t virtualKey)> buttonDown);
  ~DesktopWidgetReceiptWindow();
  DesktopWidgetReceiptWindow(const DesktopWidgetReceiptWindow&) = delete;
  DesktopWidgetReceiptWindow& operator=(const DesktopWidgetReceiptWindow&) = delete;

  // "widget.clipboardReceipt" {"receipt": null | {"x", "y", "title"}}: closes the open receipt;
  // answers false at once for null or without a shown capsule, else shows the new one and the
  // content answers. The JSON library's errors and std::invalid_argument "Invalid UTF-8 WebView
  // message" fail the request before any window is made; a window failing after it was made is
  // closed and the failure passed on.
  void request(const nlohmann::json& params, bool capsuleShown, std::function<void(bool)> answer);
  void close();
  platform::winmsg::WindowHandle window() const noexcept { return window_; }

 private:
  void show(platform::winmsg::Point point, const std::u16string& title, std::function<void(bool)> answer);

  platform::winmsg::WindowHandle host_;
  IDesktopWidgetReceiptContent& content_;
  std::function<bool(std::uint32_t)> buttonDown_;
  platform::winmsg::WindowHandle window_ = 0;
};

}  // namespace murmurquill
