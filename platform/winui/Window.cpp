/*
 * Keeps a window's size, position, visibility, activation and content, and tells the window host
 * of changes to them where it has a part in showing them. Setters return early when nothing
 * changes, so handlers and the host see real changes only. Closing is final: a closed window
 * ignores activation, and content set on it does not enter the live tree.
 */
#include "platform/winui/Window.h"

#include <atomic>

#include "platform/winui/Application.h"
#include "platform/winui/FrameworkElement.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/WindowHost.h"

namespace murmurquill::platform::winui {

const TypeInfo& Window::staticType() noexcept {
  static const TypeInfo t(u"Window", nullptr, nullptr, {});
  return t;
}

void AppWindow::resize(SizeInt32 size) {
  if (size.width < 0 || size.height < 0) throw hresult_invalid_argument(u"A window size cannot be negative");
  if (size == size_) return;
  size_ = size;
  // The root takes the new size before the event, so handlers that read it see the same size as
  // the event carries.
  if (owner_.root_) owner_.root_->setSize({static_cast<double>(size.width), static_cast<double>(size.height)});
  owner_.sizeChanged.invoke(owner_.shared_from_this(), size);
  if (auto host = owner_.host()) host->windowChanged(owner_);
}

void AppWindow::move(PointInt32 position) {
  if (position == position_) return;
  position_ = position;
  if (auto host = owner_.host()) host->windowChanged(owner_);
}

void AppWindow::show() {
  if (visible_) return;
  visible_ = true;
  if (owner_.root_) owner_.root_->raiseChanged();
  if (auto host = owner_.host()) host->windowShown(owner_);
}

void AppWindow::hide() {
  if (!visible_) return;
  visible_ = false;
  if (owner_.root_) owner_.root_->raiseChanged();
  if (auto host = owner_.host()) host->windowHidden(owner_);
  // A hidden window is no longer the active one, whether or not the display tells it so: a
  // compositor may unmap an X window without sending it the focus's loss, and a page that still
  // thought its window active would keep its refreshes and animations going in the tray.
  owner_.setActivationState(WindowActivationState::Deactivated);
}

namespace {
// Atomic, so windows created on different threads get different ids.
std::atomic<std::uint64_t> nextWindowId{1};
}

Window::Window() : root_(std::make_shared<XamlRoot>()), appWindow_(*this), id_(nextWindowId++) {
  // Set directly, as resize needs shared_from_this, which does not work until a shared_ptr owns
  // the window.
  root_->setSize({static_cast<double>(appWindow_.size_.width), static_cast<double>(appWindow_.size_.height)});
}

Window::~Window() = default;

std::shared_ptr<Window> Window::create() {
  auto w = std::make_shared<Window>();
  w->root_->window_ = w;
  w->host_ = windowHost();
  if (auto app = Application::current()) {
    w->application_ = app;
    app->windowCreated(w);
  }
  return w;
}

void Window::setTitle(std::u16string t) {
  if (t == title_) return;
  title_ = std::move(t);
  if (auto host = this->host()) host->windowChanged(*this);
}

void Window::setContent(std::shared_ptr<UIElement> content) {
  if (content == content_) return;
  // Checked before anything is changed, so refused content leaves the present content in place.
  if (content && content->visualParent())
    throw hresult_invalid_argument(u"Element is already the child of another element");
  auto old = std::move(content_);
  content_ = std::move(content);
  root_->content_ = content_;
  if (old) old->leaveLiveTree();
  if (content_ && !closed_) content_->enterLiveTree(root_);
}

void Window::activate() {
  if (closed_) return;
  // Shown first, so handlers of the activation event find the window visible.
  appWindow_.show();
  setActivationState(WindowActivationState::CodeActivated);
}

void Window::setActivationState(WindowActivationState state) {
  if (closed_ || state == activation_) return;
  activation_ = state;
  WindowActivatedEventArgs args{state, false};
  activated.invoke(shared_from_this(), args);
}

void Window::setMinimized(bool minimized) {
  if (closed_ || minimized == minimized_) return;
  minimized_ = minimized;
  if (root_) root_->raiseChanged();
}

void Window::close() {
  // closing_ stops a handler of the closed event from starting a second close by calling this
  // again.
  if (closed_ || closing_) return;
  closing_ = true;
  WindowEventArgs args;
  closed.invoke(shared_from_this(), args);
  closing_ = false;
  auto app = application_.lock();
  // A handler can keep the window open, except when the application has been asked to exit.
  if (args.handled && !(app && app->exitRequested())) return;  // kept open by a handler
  // Set before hiding, so the deactivation inside hide returns early and raises no event; the
  // state is therefore written directly below.
  closed_ = true;
  appWindow_.hide();
  activation_ = WindowActivationState::Deactivated;
  if (content_) content_->leaveLiveTree();
  auto self = shared_from_this();  // the application's list may hold the last reference
  if (auto host = this->host()) host->windowClosed(*this);
  if (app) app->windowClosed(*this);
}

}  // namespace murmurquill::platform::winui
