/*
 * Tests the Settings frame in two setups, and the shared building blocks. The fixture puts the
 * view on a real SettingsViewModel and MainViewModel, so clicks and entry requests travel through
 * the model and come back as states. ScriptedSettingsPageModel replaces that chain where a test
 * needs exact control over the published record and what the frame sends back. Posted work runs
 * only when the test drains ui.queue(), which lets tests look at the view both before and after
 * it.
 */
#include "Views/Settings/SettingsView.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ViewModels/RootWindow/Settings/SettingsViewModel.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/Settings/SettingsBuildingBlocks.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace root_window_testing;

// A section page that records what the Settings page asked of it.
class RecordingSectionPage final : public ISettingsSectionPage {
 public:
  // The same element on each call, so a test can compare it with what the frame shows.
  std::shared_ptr<winui::UIElement> root() override { return root_; }
  void close() override { ++closes; }
  void focusEntry(SettingsInitialFocus focus) override { focused.push_back(focus); }
  int closes = 0;
  std::vector<SettingsInitialFocus> focused;

 private:
  std::shared_ptr<winui::Grid> root_ = std::make_shared<winui::Grid>();
};

class SettingsViewTest : public winUI::testing::KitFixture {
 protected:
  // The main model is signed in and already on Settings before the view exists, so leaving
  // Settings shows up as a change of its secondaryPage. General is the only section with a
  // factory; the other four fall back to the empty page.
  SettingsViewTest() {
    authentication.setSilently(snapshotIn(AuthenticationState::signedIn));
    model = MainViewModel::create(authentication, localizer, {&metrics, true});
    model->openSettingsEntry(MainSettingsEntry::Default);
    view = SettingsView::create(SettingsViewModel::create(localizer, closesSettings(model)),
                                {{SettingsTab::general, [this] {
                                    // Keeps every page ever made, so a closed one can still be
                                    // inspected. The size counts the factory's runs and back() is
                                    // the newest page.
                                    generalPages.push_back(std::make_shared<RecordingSectionPage>());
                                    return generalPages.back();
                                  }}});
    show(view->root());
  }
  // Harmless for a test that has closed the view itself, since a second close returns at once.
  ~SettingsViewTest() override { view->close(); }

  // Null once the view is closed, because close clears the content.
  std::shared_ptr<winui::Object> shownPage() const {
    return view->pageContent()->content().get<std::shared_ptr<winui::Object>>();
  }
  std::vector<bool> selectedButtons() const {
    std::vector<bool> selected;
    for (const auto& entry : view->navigationEntries()) selected.push_back(entry.button.selected);
    return selected;
  }
  // Presses the button as a user would, then drains the queue so that posted work is done before
  // the test checks. A tab without an entry presses nothing.
  void click(SettingsTab tab) {
    for (const auto& entry : view->navigationEntries()) {
      if (entry.tab == tab) entry.button.button->invoke();
    }
    ui.queue().runUntilIdle();
  }

  testing::ScriptedAuthenticationStateSource authentication;
  KeyLocalizer localizer;
  testing::RecordingMetrics metrics;
  std::shared_ptr<MainViewModel> model;
  std::vector<std::shared_ptr<RecordingSectionPage>> generalPages;
  std::shared_ptr<SettingsView> view;
};

TEST_F(SettingsViewTest, ShowsTheBackButtonAndTheFiveSectionsWithGeneralOpen) {
  ASSERT_TRUE(view->backButton());
  const auto& children = view->navigationEntries();
  ASSERT_EQ(children.size(), 5u);
  const std::vector<SettingsTab> order{SettingsTab::general, SettingsTab::profile, SettingsTab::system,
                                       SettingsTab::privacyData, SettingsTab::clipboard};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(children[i].tab, order[i]);
  // KeyLocalizer answers with the resource key, so the expected label is the key and not a
  // translated title.
  EXPECT_EQ(children[3].button.label->text(), u"Settings_PrivacyDataSection");
  EXPECT_EQ(selectedButtons(), (std::vector<bool>{true, false, false, false, false}));
  // One page after construction: subscribing and the first draw together must run the factory only
  // once.
  ASSERT_EQ(generalPages.size(), 1u);
  EXPECT_EQ(shownPage(), generalPages[0]->root());
}

TEST_F(SettingsViewTest, SwitchingSectionsClosesTheShownPageAndBuildsTheNext) {
  click(SettingsTab::general);
  EXPECT_EQ(generalPages.size(), 1u) << "the selected section again rebuilds nothing";
  EXPECT_EQ(generalPages[0]->closes, 0);

  // Clipboard has no factory here, so generalPages stays at one page while the frame shows an
  // empty grid of its own.
  click(SettingsTab::clipboard);
  EXPECT_EQ(generalPages[0]->closes, 1);
  EXPECT_EQ(view->shownTab(), SettingsTab::clipboard);
  EXPECT_EQ(selectedButtons(), (std::vector<bool>{false, false, false, false, true}));
  EXPECT_NE(shownPage(), generalPages[0]->root()) << "a section without its page shows an empty one";

  // The first General page was closed and dropped on the way out, so coming back has to build a
  // second one.
  click(SettingsTab::general);
  ASSERT_EQ(generalPages.size(), 2u) << "a new General page";
  EXPECT_EQ(shownPage(), generalPages[1]->root());
}

TEST_F(SettingsViewTest, EntryRequestsChooseTheSectionAndLetTheGeneralPageMoveTheFocus) {
  // An entry request can select a section by itself. Its posted item then has no page to call, as
  // focusEntry is forwarded only while General is shown.
  view->applyEntryFocus(SettingsInitialFocus::clipboard);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->shownTab(), SettingsTab::clipboard);
  view->applyEntryFocus(SettingsInitialFocus::microphoneSelector);
  EXPECT_EQ(view->shownTab(), SettingsTab::general) << "switched inside the call";
  EXPECT_TRUE(generalPages.back()->focused.empty()) << "the focus moves from a posted item";
  ui.queue().runUntilIdle();
  EXPECT_EQ(generalPages.back()->focused, std::vector{SettingsInitialFocus::microphoneSelector});

  // A request for none keeps the current section and puts the focus on the back button.
  view->applyEntryFocus(SettingsInitialFocus::none);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->shownTab(), SettingsTab::general);
  EXPECT_EQ(view->backButton()->focusState(), winui::FocusState::Programmatic);
}

TEST_F(SettingsViewTest, TheBackButtonLeavesSettingsAndNothingActsAfterClose) {
  // The request is queued while the view is open and runs after it has closed, the order in which
  // a late item could touch a closed page.
  view->applyEntryFocus(SettingsInitialFocus::hotkeys);
  view->close();
  ui.queue().runUntilIdle();
  EXPECT_TRUE(generalPages.back()->focused.empty()) << "the posted focus found the page closed";
  EXPECT_EQ(generalPages.back()->closes, 1);
  EXPECT_FALSE(shownPage());
  // Entry 4 is Clipboard. The buttons outlive close, so a late press is possible and must reach
  // neither model.
  view->navigationEntries()[4].button.button->invoke();
  view->backButton()->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(model->state().secondaryPage, MainSecondaryPage::Settings) << "a late click does nothing";

  // A second view on the same main model, with no factories at all. Settings was still open just
  // above, so leaving it now can only come from this view's back button.
  auto again = SettingsView::create(SettingsViewModel::create(localizer, closesSettings(model)));
  show(again->root());
  again->backButton()->invoke();
  ui.queue().runUntilIdle();
  EXPECT_NE(model->state().secondaryPage, MainSecondaryPage::Settings);
  again->close();
}

// The frame on a scripted page model alone: it draws the record it is given, sends the generation
// it drew with, and a record equal to the one shown changes nothing.
class ScriptedSettingsPageModel final : public ISettingsPageModel {
 public:
  // Both flags are true for General alone, so Clipboard starts unselected and unavailable.
  ScriptedSettingsPageModel() {
    shown.backLabel = u"Back";
    for (const SettingsTab tab : {SettingsTab::general, SettingsTab::clipboard})
      shown.sections.push_back({tab, tab == SettingsTab::general ? u"General" : u"Clipboard",
                                tab == SettingsTab::general, tab == SettingsTab::general});
  }
  ObserverConnection addObserver(std::weak_ptr<ISettingsUiStateObserver> added) override {
    // Held weakly, so the script does not keep the frame alive. The returned connection is empty
    // and does not unsubscribe anything when dropped.
    observer = std::move(added);
    return ObserverConnection();
  }
  SettingsUiState state() const override { return shown; }
  // Only records the call. No state is published in answer, so a click alone changes nothing on
  // the frame.
  void selectTab(SettingsTab tab, std::uint64_t generation) override { selections.push_back({tab, generation}); }
  void applyEntryFocus(SettingsInitialFocus) override {}
  void leave() override { ++leaves; }
  void close() override { closed = true; }
  // Taken by value, so a test may pass `shown` itself. It is stored before the observer is told,
  // which keeps state() and the delivered record the same.
  void publish(SettingsUiState next) {
    shown = std::move(next);
    if (const auto live = observer.lock()) live->onSettingsUiStateChanged(shown);
  }
  SettingsUiState shown;
  std::weak_ptr<ISettingsUiStateObserver> observer;
  std::vector<std::pair<SettingsTab, std::uint64_t>> selections;
  int leaves = 0;
  bool closed = false;
};

TEST_F(SettingsViewTest, TheFrameDrawsItsPageModelsRecordAndSendsTheGenerationItDrew) {
  auto scripted = std::make_shared<ScriptedSettingsPageModel>();
  int madePages = 0;
  auto frame = SettingsView::create(scripted, {{SettingsTab::general, [&]() -> std::shared_ptr<ISettingsSectionPage> {
                                                  ++madePages;
                                                  return std::make_shared<RecordingSectionPage>();
                                                }}});
  show(frame->root());
  ASSERT_EQ(frame->navigationEntries().size(), 2u);
  EXPECT_EQ(frame->navigationEntries()[1].button.label->text(), u"Clipboard");
  EXPECT_FALSE(frame->navigationEntries()[1].button.button->isEnabled()) << "an unavailable section";
  EXPECT_TRUE(scripted->selections.empty()) << "drawing sends nothing";

  // Publishes an unchanged record: the navigation is drawn again but the selected tab equals the
  // shown one, so the factory does not run.
  scripted->publish(scripted->shown);
  EXPECT_EQ(madePages, 1) << "the same record keeps the shown page";
  SettingsUiState next = scripted->shown;
  // The new generation comes with a new title and availability for Clipboard, while General stays
  // selected. The existing button must be updated in place and its next click must carry 7.
  next.generation = 7;
  next.sections[1].available = true;
  next.sections[1].title = u"Clips";
  scripted->publish(next);
  EXPECT_EQ(frame->navigationEntries()[1].button.label->text(), u"Clips");
  EXPECT_EQ(madePages, 1) << "the selected section did not change";
  frame->navigationEntries()[1].button.button->invoke();
  frame->backButton()->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(scripted->selections, (std::vector<std::pair<SettingsTab, std::uint64_t>>{{SettingsTab::clipboard, 7}}));
  EXPECT_EQ(scripted->leaves, 1);
  // Closing the frame has to close the model it was given.
  frame->close();
  EXPECT_TRUE(scripted->closed);
}

TEST_F(SettingsViewTest, BuildingBlocksFollowTheTypeRamp) {
  struct Case {
    double size;
    double lineHeight;
  };
  // Size 16 has no step of its own and shows the fallback height of 20, the same as the default
  // size 14.
  for (const auto& c : {Case{20, 28}, Case{12, 16}, Case{14, 20}, Case{16, 20}}) {
    SCOPED_TRACE(c.size);
    const auto text = settingsText(u"Text", {.fontSize = c.size});
    EXPECT_EQ(text->get<double>(winui::TextBlock::LineHeightProperty()), c.lineHeight);
  }
  // An empty description adds no second text, even when a maximum width is given.
  EXPECT_EQ(settingsTitleBlock(u"Title", u"", 300)->children().size(), 1u);
  const auto block = settingsTitleBlock(u"Title", u"Description", 0);
  ASSERT_EQ(block->children().size(), 2u);
  const auto description = winui::as<winui::TextBlock>(block->children().at(1));
  ASSERT_TRUE(description);
  EXPECT_EQ(description->horizontalAlignment(), winui::HorizontalAlignment::Stretch) << "no width limit asked for";
}

}  // namespace
}  // namespace murmurquill
