#pragma once
// A section page as the Settings frame holds it: what each section's view implements, without
// the frame's own view model.

#include <functional>
#include <memory>

#include "ViewModels/RootWindow/Settings/SettingsPageModel.h"

namespace murmurquill {

namespace platform::winui {
class UIElement;
}  // namespace platform::winui

class ISettingsSectionPage {
 public:
  virtual ~ISettingsSectionPage() = default;
  virtual std::shared_ptr<platform::winui::UIElement> root() = 0;
  // Called before the page is released; it must do nothing afterwards.
  virtual void close() = 0;
  // Where an entry request asks the page to move the focus (the General page's requests).
  virtual void focusEntry(SettingsInitialFocus) {}
};

using SettingsSectionFactory = std::function<std::shared_ptr<ISettingsSectionPage>()>;

}  // namespace murmurquill
