#pragma once
// The System and Profile pages of the Settings page, made from the signed-in runtime's services.

#include <map>

#include "Views/Settings/SettingsView.h"

namespace murmurquill {

class NativeApplication;

// Adds the factories; a page whose services are not running shows as an empty page. The
// application must outlive the Settings page.
void addSystemProfileSections(std::map<SettingsTab, SettingsSectionFactory>& sections,
                              NativeApplication& application);

}  // namespace murmurquill
