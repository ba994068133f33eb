#pragma once
// What every page view does when it renders its page model's record: writes values under a
// rendering guard so they never come back as commands, holds its handlers by revokers, skips a
// section equal to the one it showed, and within a section sets only what differs.
//
// Contract
// 1. UI thread only.
// 2. `rendering()` is the scope of one render; while any scope lives, handlers added with `on`
//    do not run (the values the view writes raise change events that would echo as commands).
//    A throw inside a render ends the scope with the stack, so the page never stays deaf.
// 3. `on(event, fn)` adds `fn` for as long as the helper is open: it runs through
//    `invokeAsHandler` (an error ends that handler, never the page) and not after `close`.
//    `onEvenWhileRendering(event, fn)` is the same but heard inside a render too: for the
//    signals a render itself may raise and the page must still follow (its layout's size, theme
//    and loading, a text that both the user and a render change). A view subscribes through one
//    of the two, or through a revoker of `handler(fn)` it keeps for handlers it drops sooner.
// 4. `section(shown, next, render)` calls `render(next)` and keeps `next` as shown only when it
//    differs from what `shown` holds (or nothing was shown yet); a render that throws keeps the
//    old one, so the next record renders the section again.
// 5. `close` revokes every handler at once; it is idempotent. The destructor closes.
// 6. The `show*` setters below leave an element alone when it already has the value, so a
//    render writes (and invalidates) only what changed.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/winui/Event.h"

namespace murmurquill::platform::winui {
class ContentControl;
class Control;
class DependencyObject;
class TextBlock;
class TextBox;
class ToggleButton;
class UIElement;
}  // namespace murmurquill::platform::winui

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

class PageRender {
 public:
  PageRender() = default;
  PageRender(const PageRender&) = delete;
  PageRender& operator=(const PageRender&) = delete;
  ~PageRender() { close(); }

  [[nodiscard]] winui::RenderingGuard::Scope rendering() const { return guard_.rendering(); }
  bool isRendering() const noexcept { return guard_.isRendering(); }
  bool isClosed() const noexcept { return closed_; }
  // The guard itself, for handlers that live outside the helper (a dialog's own revokers).
  const winui::RenderingGuard& guard() const noexcept { return guard_; }

  // Subscribes `fn` to `event` until `close`; `fn` takes the event's arguments.
  template <class... Args, class Fn>
  void on(winui::Event<Args...>& event, Fn fn) {
    if (closed_) return;
    revokers_.push_back(event.addRevocable(handler<Args...>(std::move(fn))));
  }
  // Subscribes `fn` to `event` until `close`, heard while a render runs as well (contract 3).
  template <class... Args, class Fn>
  void onEvenWhileRendering(winui::Event<Args...>& event, Fn fn) {
    if (closed_) return;
    revokers_.push_back(event.addRevocable([closed = closed_flag_, fn = std::move(fn)](Args... args) mutable {
      if (*closed) return;
      winui::invokeAsHandler([&] { fn(args...); });
    }));
  }
  // Keeps a revoker the view made itself until `close`.
  void keep(winui::EventRevoker revoker) {
    if (closed_) {
      revoker.revoke();
      return;
    }
    revokers_.push_back(std::move(revoker));
  }

  // `fn` as a handler: silent while rendering or after close, errors ended as handler failures.
  template <class... Args, class Fn>
  auto handler(Fn fn) const {
    return [depth = guard_, closed = closed_flag_, fn = std::move(fn)](Args... args) mutable {
      if (*closed || depth.isRendering()) return;
      winui::invokeAsHandler([&] { fn(args...); });
    };
  }

  template <class Section, class Render>
  bool section(std::optional<Section>& shown, const Section& next, Render&& render) {
    if (shown && *shown == next) return false;
    std::forward<Render>(render)(next);
    shown = next;
    return true;
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    *closed_flag_ = true;
    auto revokers = std::move(revokers_);
    revokers_.clear();
    for (auto& r : revokers) r.revoke();
  }

 private:
  winui::RenderingGuard guard_;
  std::vector<winui::EventRevoker> revokers_;
  std::shared_ptr<bool> closed_flag_ = std::make_shared<bool>(false);  // handlers hold a copy
  bool closed_ = false;
};

// Set-only-if-different setters; each returns whether it wrote.
bool showText(winui::TextBlock& block, std::u16string_view text);
bool showText(winui::TextBox& box, std::u16string_view text);
bool showContent(winui::ContentControl& control, std::u16string_view text);
bool showVisible(winui::UIElement& element, bool visible);
bool showEnabled(winui::Control& control, bool enabled);
bool showChecked(winui::ToggleButton& toggle, bool checked);
bool showOpacity(winui::UIElement& element, double opacity);
bool showAccessibleName(winui::DependencyObject& element, std::u16string_view name);

}  // namespace murmurquill::winUI
