// The main window with the Settings page open drawn to PNG files (scripts/render): the signed-in
// main view of a real window, opened on Settings from the account menu's entry, then on its
// Clipboard section (text rows, an image thumbnail, a pinned row; then the edit dialog) and its
// Privacy and data section (then the data-sync confirmation), in the light, dark and
// high-contrast themes at scales 1 and 2, each picture checked by the page checker. The services
// behind the sections are scripted and answered at once.
//
//   mq_settings_page_render <folder>
//
// The strings come from the application's English catalogue, the icons from the assets folder
// beside the program.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/RootWindow/Settings/SettingsViewModel.h"
#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsPageServices.h"
#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsTestSupport.h"
#include "ViewModels/RootWindow/Settings/Privacy/PrivacySettingsViewModel.h"
#include "Views/RootWindow/Main/render/SignedInMainWindow.h"
#include "Views/Settings/Clipboard/ClipboardSettingsView.h"
#include "Views/Settings/Privacy/PrivacySettingsView.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Shared/Controls/WinUI/render/PageRenderSession.h"
#include "platform/imaging/Image.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/ToggleControls.h"

namespace mq = murmurquill;

namespace {

namespace clip = mq::clipboard_settings_testing;

// The privacy switches of the drawn account, answered at once.
class DrawnPrivacy final : public mq::IPrivacySettingsService {
 public:
  // Reads the member at each call, so a value written to `settings` shows up in the next snapshot.
  mq::PrivacySettingsSnapshot privacySettings() override { return {settings, std::nullopt}; }
  // The requested change is ignored: the callback gets the settings as they stand, before this
  // call returns. The drawn account therefore keeps its values whatever switch is pressed.
  void updatePrivacySettings(std::optional<mq::PrivacySettingChange>,
                             std::unique_ptr<mq::PrivacySettingsCallback> callback) override {
    callback->onResult(settings);
  }
  mq::AccountPrivacySettings settings{false, true};
};

// A 160 × 100 picture of two colour bands, as a PNG.
std::string bandsPng() {
  mq::platform::imaging::BgraImage image;
  image.width = 160;
  image.height = 100;
  // Four bytes a pixel with no padding between rows: 160 × 100 × 4 = 64,000 bytes.
  image.pixels.resize(160 * 100 * 4);
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 160; ++x) {
      // Row-major offset: the pixel at x = 3, y = 2 starts at byte (2 × 160 + 3) × 4 = 1292.
      std::uint8_t* p = &image.pixels[(y * 160 + x) * 4];
      const bool upper = y < 50;
      // The bytes go blue, green, red, alpha, so the upper band is a blue (red 2D, green 8C, blue
      // D9) and the lower one a green (red 6B, green A8, blue 4A).
      p[0] = upper ? 0xd9 : 0x4a;
      p[1] = upper ? 0x8c : 0xa8;
      p[2] = upper ? 0x2d : 0x6b;
      p[3] = 0xff;
    }
  }
  // A failed encoding gives an empty string rather than an error, and main would hand that on as
  // the picture.
  const auto file = mq::platform::imaging::encodePng(image, mq::platform::imaging::AlphaMode::keep);
  return file ? std::string(file->begin(), file->end()) : std::string();
}

// Against the program's fixed time of 10:00 the three dated clips are 2 minutes, 1 hour 20 minutes
// and 2 hours 45 minutes old. A change to either side changes the ages in the pictures.
mq::ClipboardHistorySnapshot drawnHistory() {
  auto pinned = clip::clip("5a0e7f4c-3b1d-4c2a-9e8f-0123456789ab", u"Kind regards, Ada", true);
  auto text = clip::clip("c1", u"The meeting moved to Thursday at 10:30");
  text.at = "2026-12-19T09:58:00Z";
  auto link = clip::clip("c2", u"https://example.org/notes/quarterly-review");
  link.platform = "mac";
  link.at = "2026-12-19T08:40:00Z";
  // An image clip has no text of its own; its bytes come later, when main answers the image read.
  auto picture = clip::clip("c3", u"");
  picture.image = true;
  picture.platform = "android";
  picture.at = "2026-12-19T07:15:00Z";
  return clip::history({pinned, text, link, picture});
}

}  // namespace

int main(int argc, char** argv) {
  // The clips' ages are drawn at a fixed time: 2026-12-19T10:00:00Z.
  return mq::winUI::runPageRenderProgram(
      argc, argv, {.program = "mq_settings_page_render", .nowMs = 1797674400000},
      [](mq::winUI::PageRenderSession& session) {
        const auto& strings = session.strings();
        auto& queue = session.queue();
        // These locals are declared before the window because the page factories hold references
        // to them: destruction runs in reverse, so the window goes first.
        clip::ScriptedClipboardHistory history;
        DrawnPrivacy privacy;
        auto presentation = std::make_shared<mq::ClipboardHistoryPresentation>();
        // The clips are put in before any section is made; the scripted service is later answered
        // for images only.
        presentation->update(drawnHistory());
        std::shared_ptr<mq::winUI::MessageToast> noToast;
        mq::DispatcherQueueSerialExecutor executor{mq::platform::winui::DispatcherQueue::getForCurrentThread()};
        mq::MainView::PageFactories pages;
        // The section factories may run after this call has returned. They can capture by
        // reference because what they name belongs to the enclosing render callback; `weak`
        // belongs to this call, so it is moved out below instead.
        pages.settings = [&](std::weak_ptr<mq::IMainPageModel> weak) {
          std::map<mq::SettingsTab, mq::SettingsSectionFactory> sections;
          sections[mq::SettingsTab::clipboard] = [&]() -> std::shared_ptr<mq::ISettingsSectionPage> {
            // `post` puts its work on this thread's dispatcher queue, so the work waits until the
            // queue is next run, which is what settle does. `copy` reports success without copying
            // anything.
            return mq::ClipboardSettingsView::create(
                mq::makeClipboardSettingsPageModel(
                    {.service = history,
                     .localizer = strings,
                     .copy = [](const mq::ClipboardHistoryEntry&,
                                mq::SettingsCompletion<bool> done) { done.complete(true); },
                     .presentation = presentation,
                     .post =
                         [queue = mq::platform::winui::DispatcherQueue::getForCurrentThread()](
                             std::function<void()> work) { (void)queue.tryEnqueue(std::move(work)); }}),
                noToast);
          };
          sections[mq::SettingsTab::privacyData] = [&]() -> std::shared_ptr<mq::ISettingsSectionPage> {
            return mq::PrivacySettingsView::create(mq::PrivacySettingsViewModel::create(privacy, strings, executor));
          };
          return mq::SettingsView::create(mq::SettingsViewModel::create(strings, mq::closesSettings(std::move(weak))),
                                          std::move(sections));
        };
        mq::SignedInMainWindow signedIn(session, std::move(pages));
        auto& main = signedIn.main;
        signedIn.model->openSettingsEntry(mq::MainSettingsEntry::Default);
        queue.runUntilIdle();
        // A page that did not open ends the run here, before a picture of something else is saved
        // under the Settings name.
        if (!main->settingsPage()) throw std::runtime_error("the Settings page did not open");

        // Runs the waiting work, moves the queue's clock on half a second so that timers and
        // transitions due by then take effect, then runs the work those have queued.
        const auto settle = [&] {
          queue.runUntilIdle();
          queue.advanceBy(std::chrono::milliseconds(500));
          queue.runUntilIdle();
        };
        const auto drawAll = [&](const std::string& name) { session.drawEveryTheme(*signedIn.window, name); };
        drawAll("main-window-settings");
        mq::drawBelowMinimumSize(session, *signedIn.window, "main-window-settings");

        // Presses the navigation button of the tab. A tab without an entry presses nothing, and
        // the cast that follows each call then finds the wrong section and throws.
        const auto select = [&](mq::SettingsTab tab) {
          for (const auto& entry : main->settingsPage()->navigationEntries()) {
            if (entry.tab == tab) entry.button.button->invoke();
          }
          settle();
        };
        select(mq::SettingsTab::clipboard);
        // A plain pointer into the open section, used only until the privacy tab is selected
        // below.
        auto* clipboard = dynamic_cast<mq::ClipboardSettingsView*>(main->settingsPage()->sectionPage());
        if (!clipboard) throw std::runtime_error("the Clipboard section did not open");
        const std::string picture = bandsPng();
        // The counts are read again after each answer has settled, so a read set off by an earlier
        // answer is served too. Drawing waits for this loop, or the row would lack its thumbnail.
        while (history.imageReads() > 0 && history.waiting() > 0) {
          history.answerImage(picture);
          settle();
        }
        drawAll("main-window-settings-clipboard");
        // Only the first unpinned row with an edit button is pressed, and the break leaves the
        // loop before the rows are touched again. If no row fits, the dialog check below throws.
        for (const auto& row : clipboard->rows()) {
          if (row.editButton && !row.entry->pinned) {
            row.editButton->invoke();
            break;
          }
        }
        settle();
        if (!clipboard->dialog()) throw std::runtime_error("the edit dialog did not open");
        drawAll("main-window-settings-clipboard-edit");
        // Closed and settled before the next section is chosen, so the dialog is not in its
        // pictures.
        clipboard->dialog()->hide();
        settle();

        select(mq::SettingsTab::privacyData);
        auto* privacyPage = dynamic_cast<mq::PrivacySettingsView*>(main->settingsPage()->sectionPage());
        if (!privacyPage) throw std::runtime_error("the Privacy and data section did not open");
        settle();
        drawAll("main-window-settings-privacy");
        // Turning the switch off is what brings up the confirmation; the check below throws if it
        // did not.
        privacyPage->dataSyncSwitch()->setIsOn(false);
        settle();
        if (!privacyPage->confirmation()) throw std::runtime_error("the data-sync confirmation did not open");
        drawAll("main-window-settings-privacy-confirm");
        privacyPage->confirmation()->hide();
        settle();
      });
}
