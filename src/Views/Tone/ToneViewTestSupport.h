/*
 * Builds a page model over the scripted session, hands it to a real `ToneView` and shows that view
 * in an 1000 by 800 window. A test calls `make` first, since the other helpers read `view`; it
 * then drives dialogs by pressing template buttons and reads the result back from the visual tree.
 * Nothing queued happens by itself: `run`, `settle` and `advanceMs` drain the dispatcher queue,
 * and the latter two also move its clock.
 */
#pragma once
// The Tone page in an open window of the kit's test thread, fed by the scripted tone session,
// for the tests of the page's panels and dialogs.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Tone/ToneView.h"
#include "ViewModels/Tone/ToneTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/VisualTreeHelper.h"

namespace murmurquill::tonetest {

namespace winui = platform::winui;

class TonePageFixture : public winUI::testing::KitFixture {
 public:
  TonePageFixture() { window->appWindow().resize({1000, 800}); }
  // The body runs before the members are destroyed, so the page closes, and its queued work
  // drains, while the session and receipts its model was made from still exist. A test that never
  // called `make` has no view to close.
  ~TonePageFixture() override {
    if (view) view->close();
    settle();
  }

  void make(ToneCatalog catalog) {
    session.catalog = std::move(catalog);
    view = ToneView::create(
        makeTonePageModel(
            session, localizer, receipts, "key",
            [this](const std::string& key) -> std::optional<AppIcon> {
              // Records each icon key the model asks for, so that a test can check the lookups,
              // and answers that there is no icon.
              lookedUp.push_back(key);
              return std::nullopt;
            },
            std::make_shared<DispatcherQueueSerialExecutor>(platform::winui::DispatcherQueue::getForCurrentThread())),
        tonepage::AppPathsSources{});
    show(view->root());
    view->setActive(true);
    ui.queue().runUntilIdle();
  }
  void settle() {
    ui.queue().runUntilIdle();
    // The clock counts in 100-nanosecond ticks, so 830'000 is 83 ms. The second drain runs what
    // that step made due.
    ui.queue().advanceBy(winui::TimeSpan{830'000});
    ui.queue().runUntilIdle();
  }
  void run() { ui.queue().runUntilIdle(); }
  void advanceMs(std::int64_t ms) {
    ui.queue().advanceBy(winui::TimeSpan{ms * 10'000});
    ui.queue().runUntilIdle();
  }
  std::shared_ptr<winui::Button> dialogButton(std::u16string_view part) {
    return winUI::findTemplatePart<winui::Button>(view->openDialog(), part);
  }
  // The assertion leaves only this helper; the calling test goes on after a missing button.
  void press(std::u16string_view part) {
    auto button = dialogButton(part);
    ASSERT_TRUE(button) << platform::utf16ToUtf8(part).value_or("?");
    button->invoke();
    settle();
  }

  // Every text block under `element`, depth first, and their texts.
  static void collectTexts(const std::shared_ptr<winui::DependencyObject>& element, std::vector<std::u16string>& out) {
    if (!element) return;
    if (auto block = std::dynamic_pointer_cast<winui::TextBlock>(element)) out.push_back(block->text());
    const std::size_t count = winui::VisualTreeHelper::getChildrenCount(*element);
    for (std::size_t i = 0; i < count; ++i) collectTexts(winui::VisualTreeHelper::getChild(*element, i), out);
  }
  static std::vector<std::u16string> textsOf(const std::shared_ptr<winui::DependencyObject>& element) {
    std::vector<std::u16string> out;
    collectTexts(element, out);
    return out;
  }
  // Compares whole texts: a block that merely contains `text` does not count.
  static bool holds(const std::vector<std::u16string>& texts, std::u16string_view text) {
    for (const auto& t : texts)
      if (t == text) return true;
    return false;
  }
  template <class T>
  static std::shared_ptr<T> findNamed(const std::shared_ptr<winui::DependencyObject>& element,
                                      std::u16string_view name) {
    if (!element) return nullptr;
    if (auto framework = std::dynamic_pointer_cast<winui::FrameworkElement>(element);
        framework && framework->name() == name) {
      // A matching name on an element of another type does not end the search; its children are
      // still searched.
      if (auto typed = std::dynamic_pointer_cast<T>(element)) return typed;
    }
    const std::size_t count = winui::VisualTreeHelper::getChildrenCount(*element);
    for (std::size_t i = 0; i < count; ++i)
      if (auto found = findNamed<T>(winui::VisualTreeHelper::getChild(*element, i), name)) return found;
    return nullptr;
  }
  std::shared_ptr<winui::DependencyObject> dialogContent() const {
    if (!view->openDialog()) return nullptr;
    return view->openDialog()->content().get<std::shared_ptr<winui::UIElement>>();
  }

  static LearnedToneRule rule(std::int64_t id, std::string app, std::string description, std::string toneAppId = "") {
    return LearnedToneRule{id, std::move(app), std::move(description), std::move(toneAppId)};
  }
  // Mail comes first here and has the only custom preset; the default is in use in both
  // applications.
  static ToneCatalog twoApps() {
    return loadedCatalog({app("mail.exe", "Mail",
                              {preset("default", "Default", {.inUse = true, .builtIn = true}), preset("warm", "Warm")}),
                          app("notes.exe", "Notes", {preset("default", "Default", {.inUse = true, .builtIn = true})})});
  }

  ScriptedToneSession session;
  KeyLocalizer localizer;
  RecordedReceipts receipts;
  std::vector<std::string> lookedUp;
  // Declared last and so destroyed first, before the session, localizer and receipts its model was
  // built with.
  std::shared_ptr<ToneView> view;
};

}  // namespace murmurquill::tonetest
