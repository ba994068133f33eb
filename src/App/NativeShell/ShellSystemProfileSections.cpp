#include "App/NativeShell/ShellSystemProfileSections.h"

#include "App/Composition/NativeApplication.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/System/SystemIntegrationService.h"
#include "Views/Settings/System/SystemSettingsView.h"

namespace murmurquill {

void addSystemProfileSections(std::map<SettingsTab, SettingsSectionFactory>& sections,
                              NativeApplication& application) {
  sections[SettingsTab::system] = [&application]() -> std::shared_ptr<ISettingsSectionPage> {
    auto* preferences = application.localPreferencesService();
    auto* commands = application.localPreferencesCommands();
    if (!preferences || !commands) return nullptr;
    return SystemSettingsView::create(SystemSettingsViewModel::create(*preferences, *commands,
                                                                      application.localizer(),
                                                                      application.loginStartupService(),
                                                                      application.systemIntegrationService().get()));
  };
}

}  // namespace murmurquill
