// The main window with Settings > General open drawn to PNG files (scripts/render): the signed-in
// main view of a real window, opened on Settings from the account menu's entry, whose General
// section is the real page over its view model (preferences in a temporary folder, the hotkey
// service over the scripted input bus, a small microphone catalogue); then with the language
// selector open (and searched for what no language matches: …-languages-no-match), with the
// dictation shortcut's presets open (…-general-shortcut-presets) and with the microphone dialog
// open from the microphone entry request; and once
// more on a desktop whose recording shortcut needs the compositor's key binding, with that line
// under the shortcut setting. Every picture in the light, dark and high-contrast themes at scales
// 1 and 2, checked by the page checker.
//
//   mq_general_settings_render <folder>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Audio/InputDeviceCatalog.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/Preferences/ApplicationPreferenceDefinitions.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsPageServices.h"
#include "ViewModels/RootWindow/Settings/SettingsViewModel.h"
#include "Views/RootWindow/Main/render/SignedInMainWindow.h"
#include "Views/Settings/General/GeneralSettingsView.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Shared/Controls/WinUI/render/PageRenderSession.h"
#include "platform/core/Thread.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/input/InputTestControl.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/InputControls.h"

namespace mq = murmurquill;

namespace {

// Three microphones: the built-in array in use, a USB microphone and a Bluetooth headset.
class FixedCatalog final : public mq::IAudioInputDeviceCatalog {
 public:
  FixedCatalog() {
    auto device = [](std::string id, std::u16string name) {
      mq::AudioInputDevice d;
      d.id = std::move(id);
      d.name = std::move(name);
      d.isAvailable = true;
      return d;
    };
    auto array = device("{array}", u"Microphone Array");
    array.isDefault = true;
    array.isBuiltIn = true;
    auto headset = device("{head}", u"Headset");
    headset.isBluetooth = true;
    snapshot_ = {1, {array, device("{usb}", u"USB Microphone"), headset}};
  }
  mq::AudioInputDeviceCatalogSnapshot snapshot() const override { return snapshot_; }
  mq::ObserverConnection addObserver(std::weak_ptr<mq::IAudioInputDeviceCatalogObserver>) override { return {}; }

 private:
  mq::AudioInputDeviceCatalogSnapshot snapshot_;
};

// The line a Wayland desktop without the shortcuts service gives the recording shortcut.
class FixedShortcutNotice final : public mq::IRecordingShortcutNotice {
 public:
  mq::RecordingShortcutNotice notice() const override {
    return {mq::RecordingShortcutNoticeKind::addCompositorBinding, u"murmurquill --print-compositor-bindings"};
  }
  mq::ObserverConnection addObserver(std::weak_ptr<mq::IRecordingShortcutNoticeObserver>) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  return mq::winUI::runPageRenderProgram(
      argc, argv, {.program = "mq_general_settings_render", .nowMs = {}}, [](mq::winUI::PageRenderSession& session) {
        const auto& strings = session.strings();
        auto& queue = session.queue();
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

        std::shared_ptr<mq::GeneralSettingsView> general;
        mq::IRecordingShortcutNotice* shortcutNotice = nullptr;
        mq::MainView::PageFactories pages;
        pages.settings = [&](std::weak_ptr<mq::IMainPageModel> weak) {
          std::map<mq::SettingsTab, mq::SettingsSectionFactory> sections;
          sections[mq::SettingsTab::general] = [&]() -> std::shared_ptr<mq::ISettingsSectionPage> {
            mq::GeneralSettingsPageServices services{
                mq::GeneralSettingsDependencies{hotkeys, preferences, preferences, strings},
                nullptr,
                nullptr,
                nullptr,
                {}};
            // Names in the scripts whose fonts a desktop may lack draw from the installed faces.
            services.viewModel.languageOptions = {{"en", u"English", u"English"},
                                                  {"am", u"Amharic", u"\u12A0\u121B\u122D\u129B"},
                                                  {"as", u"Assamese", u"\u0985\u09B8\u09AE\u09C0\u09AF\u09BC\u09BE"},
                                                  {"de", u"German", u"Deutsch"},
                                                  {"fr", u"French", u"Français"}};
            services.viewModel.deviceCatalog = &catalog;
            services.viewModel.shortcutNotice = shortcutNotice;
            general =
                mq::GeneralSettingsView::create(mq::makeGeneralSettingsPageModel(std::move(services), ui), nullptr);
            return general;
          };
          return mq::SettingsView::create(mq::SettingsViewModel::create(strings, mq::closesSettings(std::move(weak))),
                                          std::move(sections));
        };
        const auto settingsPage = pages.settings;
        {
          mq::SignedInMainWindow main(session, std::move(pages));
          main.model->openSettingsEntry(mq::MainSettingsEntry::Default);
          settle();
          settle();
          if (!general) throw std::runtime_error("the General section did not open");
          session.drawEveryTheme(*main.window, "main-window-settings-general", settle);
          mq::drawBelowMinimumSize(session, *main.window, "main-window-settings-general", settle);

          // The dictation shortcut's presets, its drop-down open.
          const auto& dictationRows = general->hotkeyFeature(mq::SettingsHotkeyFeature::dictation).rows;
          if (dictationRows.empty()) throw std::runtime_error("no dictation shortcut row");
          const auto presets = dictationRows.front()->comboBox;
          presets->setIsDropDownOpen(true);
          settle();
          session.drawEveryTheme(*main.window, "main-window-settings-general-shortcut-presets", settle);
          presets->setIsDropDownOpen(false);
          settle();

          general->parts().languagesChange->invoke();
          settle();
          if (!general->parts().dialog) throw std::runtime_error("the language selector did not open");
          session.drawEveryTheme(*main.window, "main-window-settings-languages", settle);
          // A search that matches none of the languages the list could add says so.
          general->parts().searchBox->setText(u"zz");
          settle();
          session.drawEveryTheme(*main.window, "main-window-settings-languages-no-match", settle);
          general->parts().dialog->hide();
          queue.advanceBy(std::chrono::milliseconds(300));
          settle();

          main.model->openMicrophoneSettings(true);
          settle();
          settle();
          if (!general->parts().dialog) throw std::runtime_error("the microphone dialog did not open");
          session.drawEveryTheme(*main.window, "main-window-settings-microphone", settle);
          general->parts().dialog->hide();
          queue.advanceBy(std::chrono::milliseconds(300));
          settle();
          general.reset();
        }
        {
          FixedShortcutNotice notice;
          shortcutNotice = &notice;
          mq::MainView::PageFactories noticePages;
          noticePages.settings = settingsPage;
          mq::SignedInMainWindow main(session, std::move(noticePages));
          main.model->openSettingsEntry(mq::MainSettingsEntry::Default);
          settle();
          settle();
          if (!general || general->parts().shortcutNotice->text().empty())
            throw std::runtime_error("the shortcut's desktop line is not shown");
          session.drawEveryTheme(*main.window, "main-window-settings-general-shortcut-notice", settle);
          general.reset();
          shortcutNotice = nullptr;
        }
        hotkeys.stop();
        settle();
      });
}
