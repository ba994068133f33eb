// The main window with Settings > General open drawn to PNG files (scripts/render): the signed-in
// main view of a real window, opened on Settings from the account menu's entry, whose General
// section is the real page over its view model (preferences in a temporary folder, the hotkey
// service over the scripted input bus, a small microphone catalogue); then with the language
// selector open and with the microphone dialog open from the microphone entry request. Every
// picture in the light, dark and high-contrast themes at scales 1 and 2, checked by the page
// checker.
//
//   mq_general_settings_render <folder>

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Audio/InputDeviceCatalog.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/Preferences/ApplicationPreferenceDefinitions.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "ViewModels/RootWindow/MainViewModel.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/Settings/General/GeneralSettingsView.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "platform/core/ProgramArguments.h"
#include "platform/core/Thread.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/input/InputTestControl.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/PictureReport.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Window.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libpango\nleak:libharfbuzz\nleak:libcairo\nleak:libglib\nleak:libgobject\n";
}

namespace fs = std::filesystem;
namespace mq = murmurquill;
namespace winui = mq::platform::winui;

namespace {

// Three microphones: the built-in array in use, a USB microphone and a Bluetooth headset.
class FixedCatalog final : public mq::IAudioInputDeviceCatalog {
 public:
  FixedCatalog() {
    auto device = [](std::string id, std::u16string name, bool isDefault, bool builtIn, bool bluetooth) {
      mq::AudioInputDevice d;
      d.id = std::move(id);
      d.name = std::move(name);
      d.isDefault = isDefault;
      d.isBuiltIn = builtIn;
      d.isAvailable = true;
      d.isBluetooth = bluetooth;
      return d;
    };
    snapshot_ = {
        1,
        {device("{array}", u"Microphone Array", true, true, false),
         device("{usb}", u"USB Microphone", false, false, false), device("{head}", u"Headset", false, false, true)}};
  }
  mq::AudioInputDeviceCatalogSnapshot snapshot() const override { return snapshot_; }
  mq::ObserverConnection addObserver(std::weak_ptr<mq::IAudioInputDeviceCatalogObserver>) override { return {}; }

 private:
  mq::AudioInputDeviceCatalogSnapshot snapshot_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = mq::platform::parseProgramArguments(argc, argv,
                                                             {.program = "mq_general_settings_render",
                                                              .usage = "usage: mq_general_settings_render <folder>\n",
                                                              .minPlain = 1,
                                                              .maxPlain = 1});
  if (arguments.exitCode) return *arguments.exitCode;
  try {
    const fs::path out = arguments.plain[0];
    fs::create_directories(out);
    const fs::path programFolder = fs::absolute(argv[0]).parent_path();
    auto controller = winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual);
    winui::DispatcherQueueTestControl queue(controller.dispatcherQueue());
    auto app = std::make_shared<winui::Application>();
    app->attachToCurrentThread();
    mq::winUI::installSharedResources(*app);
    winui::setTextMetrics(std::make_shared<winui::PangoTextMetrics>());
    {
      const mq::JsonStringLocalizer strings(programFolder / "localization" / "en-US.json");
      mq::platform::testing::TempFolder folder;
      mq::ManualSerialExecutor ui, store;
      ui.bindToCurrentThread();
      mq::LocalPreferencesService preferences(
          ui, store, std::make_unique<mq::JsonLocalPreferencesStore>(folder.path()),
          mq::applicationPreferenceDefinitions({"en", "de", "fr"}, [] { return false; }));
      auto settle = [&] {
        while (store.runUntilIdle() + ui.runUntilIdle() > 0) {
        }
        queue.runUntilIdle();
      };
      preferences.bindAccount({"render", "render"});
      settle();
      mq::platform::input::InputTestControl input;
      const auto own = input.createWindow({mq::platform::currentProcessId(), mq::platform::currentThreadId()});
      input.setForegroundWindow(own);
      mq::WindowsRecordingHotkeyService hotkeys{200, nullptr};
      hotkeys.start();
      FixedCatalog catalog;
      mq::NullMetrics metrics;

      mq::testing::ScriptedAuthenticationStateSource authentication;
      authentication.setSilently(mq::root_window_testing::snapshotIn(mq::AuthenticationState::signedIn));
      auto model = mq::MainViewModel::create(authentication, strings, {&metrics, true});
      std::shared_ptr<mq::GeneralSettingsView> general;
      auto main = mq::MainView::create(model, {}, [&](std::weak_ptr<mq::MainViewModel> weak) {
        std::map<mq::SettingsTab, mq::SettingsSectionFactory> sections;
        sections[mq::SettingsTab::general] = [&]() -> std::shared_ptr<mq::ISettingsSectionPage> {
          mq::GeneralSettingsPageServices services{
              mq::GeneralSettingsDependencies{hotkeys, preferences, preferences, strings, ui},
              nullptr,
              nullptr,
              nullptr,
              {}};
          services.viewModel.languageOptions = {
              {"en", u"English", u"English"}, {"de", u"German", u"Deutsch"}, {"fr", u"French", u"Français"}};
          services.viewModel.deviceCatalog = &catalog;
          general = mq::GeneralSettingsView::create(std::move(services), nullptr);
          return general;
        };
        return mq::SettingsView::create(strings, std::move(weak), std::move(sections));
      });
      auto window = winui::Window::create();
      window->appWindow().resize({1080, 720});
      auto page = mq::winUI::createPageRootGrid();
      page->children().append(main->root());
      window->setContent(page);
      window->activate();
      main->setWindowActive(true);
      model->openSettingsEntry(mq::MainSettingsEntry::Default);
      settle();
      settle();
      if (!general) throw std::runtime_error("the General section did not open");

      winui::PictureReport report(out, "mq_general_settings_render", std::cout);
      auto drawAll = [&](const std::string& name) {
        for (const auto& theme : winui::pageThemes) {
          app->setRequestedTheme(theme.theme);
          app->setHighContrast(theme.highContrast);
          settle();
          for (double scale : {1.0, 2.0}) {
            window->xamlRoot()->setRasterizationScale(scale);
            window->xamlRoot()->updateLayout();
            report.draw(*window->xamlRoot(), name, scale);
          }
        }
      };
      drawAll("main-window-settings-general");

      general->parts().languagesChange->invoke();
      settle();
      if (!general->parts().dialog) throw std::runtime_error("the language selector did not open");
      drawAll("main-window-settings-languages");
      general->parts().dialog->hide();
      queue.advanceBy(std::chrono::milliseconds(300));
      settle();

      model->openMicrophoneSettings(true);
      settle();
      settle();
      if (!general->parts().dialog) throw std::runtime_error("the microphone dialog did not open");
      drawAll("main-window-settings-microphone");
      general->parts().dialog->hide();
      queue.advanceBy(std::chrono::milliseconds(300));
      settle();

      report.write();
      general.reset();
      main->close();
      window->close();
      hotkeys.stop();
      settle();
    }
    winui::setTextMetrics(nullptr);
    queue.runUntilIdle();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "mq_general_settings_render: " << e.what() << "\n";
    return 1;
  }
}
