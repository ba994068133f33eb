#pragma once
// The System and Profile pages of the Settings page and the sidebar's account menu, made from the
// signed-in runtime's services.

#include <functional>
#include <map>
#include <memory>

#include "Views/RootWindow/Main/MainView.h"
#include "Views/Settings/SettingsView.h"

namespace murmurquill {

class NativeApplication;

// Adds the factories; a page whose services are not running shows as an empty page. The
// application must outlive the Settings page.
void addSystemProfileSections(std::map<SettingsTab, SettingsSectionFactory>& sections, NativeApplication& application);

// The account menu over the runtime's authentication controller; none without one.
std::shared_ptr<IAccountMenu> makeRuntimeAccountMenu(NativeApplication& application,
                                                     std::shared_ptr<platform::winui::Button> accountButton,
                                                     std::weak_ptr<IMainPageModel> mainViewModel,
                                                     std::shared_ptr<winUI::MessageToast> toast);

}  // namespace murmurquill
