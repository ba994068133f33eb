/*
 * Carries size, scale and host state for one window's tree: a changed size or scale runs a layout
 * pass and then raises changed, and host queries answer false once the window is gone.
 */
#include "platform/winui/XamlRoot.h"

#include "platform/winui/Layout.h"
#include "platform/winui/Window.h"

namespace murmurquill::platform::winui {

const TypeInfo& XamlRoot::staticType() noexcept {
  static const TypeInfo t(u"XamlRoot", nullptr, nullptr, {});
  return t;
}

XamlRoot::XamlRoot() = default;

// The winui:: prefix is needed: unqualified, the name would find this member and not the free
// function.
void XamlRoot::updateLayout() { winui::updateLayout(*this); }

bool XamlRoot::isHostVisible() const {
  const auto host = window_.lock();
  return host && host->isVisible();
}

bool XamlRoot::isHostMinimized() const {
  const auto host = window_.lock();
  return host && host->isMinimized();
}

void XamlRoot::raiseChanged() { changed.invoke(std::static_pointer_cast<XamlRoot>(shared_from_this())); }

void XamlRoot::setSize(Size size) {
  // An unchanged size costs no layout and raises nothing. The new one is stored before the pass,
  // and listeners run after it.
  if (size == size_) return;
  size_ = size;
  updateLayout();
  changed.invoke(std::static_pointer_cast<XamlRoot>(shared_from_this()));
}

void XamlRoot::setRasterizationScale(double scale) {
  if (scale == scale_) return;
  scale_ = scale;
  updateLayout();
  changed.invoke(std::static_pointer_cast<XamlRoot>(shared_from_this()));
}

}  // namespace murmurquill::platform::winui
