#pragma once
// The window's transient message: a card with a status icon, a message and an optional
// underlined action that slides in at the bottom-right corner of the host's window, stays a few
// seconds and slides out (or fades, when the system's animations are off). A new message
// replaces the current one at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/winui/Animation.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Geometry.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Transforms.h"

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

enum class MessageStatus : std::int32_t { error = 0, success = 1, warning = 2, info = 3 };

class MessageToast : public std::enable_shared_from_this<MessageToast> {
 public:
  // The toast of the host's window. Throws std::invalid_argument when the message template lacks
  // its grid or text block.
  static std::shared_ptr<MessageToast> create(const winui::FrameworkElement& host);
  ~MessageToast();
  MessageToast(const MessageToast&) = delete;
  MessageToast& operator=(const MessageToast&) = delete;

  // Shows a message; the action is offered only when it is callable, the label is not empty and
  // `until` lies ahead. Nothing happens for an empty message, a closed toast or a host outside a
  // window.
  void show(std::u16string_view message, MessageStatus status, std::u16string_view actionLabel,
            std::function<void()> action, std::chrono::system_clock::time_point until);
  // Hides the toast at once.
  void dismiss();
  // Ends the toast for good (the destructor does it when nobody did).
  void close();
  // Sizes and places the card for the host's window and theme.
  void place();

  // For tests and the gallery.
  const std::shared_ptr<winui::Popup>& popup() const noexcept { return popup_; }
  const std::shared_ptr<winui::Border>& border() const noexcept { return border_; }
  const std::shared_ptr<winui::Grid>& container() const noexcept { return container_; }
  const std::shared_ptr<winui::Grid>& contentGrid() const noexcept { return contentGrid_; }
  const std::shared_ptr<winui::TextBlock>& messageText() const noexcept { return messageText_; }
  const std::shared_ptr<winui::ImageIcon>& statusIcon() const noexcept { return statusIcon_; }
  const std::shared_ptr<winui::Button>& actionButton() const noexcept { return actionButton_; }
  const std::shared_ptr<winui::TranslateTransform>& slide() const noexcept { return slide_; }
  const std::shared_ptr<winui::RectangleGeometry>& clip() const noexcept { return clip_; }
  const winui::DispatcherQueueTimer& hideTimer() const noexcept { return hideTimer_; }
  bool hiding() const noexcept { return hiding_; }

 private:
  MessageToast();
  void initialize(const winui::FrameworkElement& host);
  void animate(bool show);
  void hideTimerTick();
  void actionClicked(const std::function<void()>& action, std::chrono::system_clock::time_point until);

  std::weak_ptr<winui::FrameworkElement> host_;
  std::shared_ptr<winui::Popup> popup_;
  std::shared_ptr<winui::Border> border_;
  std::shared_ptr<winui::Grid> container_;
  std::shared_ptr<winui::RectangleGeometry> clip_;
  std::shared_ptr<winui::Grid> contentGrid_;
  std::shared_ptr<winui::TextBlock> messageText_;
  std::shared_ptr<winui::ImageIcon> statusIcon_;
  std::shared_ptr<winui::Button> actionButton_;
  std::shared_ptr<winui::TranslateTransform> slide_;
  std::shared_ptr<winui::Storyboard> storyboard_;
  winui::DispatcherQueueTimer hideTimer_;
  winui::EventToken hostSizeChangedToken_{}, hostThemeChangedToken_{}, hostUnloadedToken_{};
  bool hiding_ = false;
  bool closed_ = false;
};

}  // namespace murmurquill::winUI
