#include "Views/Settings/Clipboard/ClipboardSettingsView.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsPageServices.h"
#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsTestSupport.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/MessageToast.h"
#include "platform/core/Clock.h"
#include "platform/imaging/ImagingTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/Window.h"
#include "platform/winui/XamlRoot.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill {
namespace {

namespace winui = platform::winui;
namespace pictures = platform::imaging::testing;
using namespace clipboard_settings_testing;

class ClipboardSettingsViewTest : public winUI::testing::KitFixture {
 protected:
  ClipboardSettingsViewTest() {
    window->appWindow().resize({1100, 800});
    toast = winUI::MessageToast::create(*root);
  }
  ~ClipboardSettingsViewTest() override {
    if (view) view->close();
    toast->close();
  }
  void make(ClipboardHistorySnapshot snapshot) {
    presentation->update(snapshot);
    view = ClipboardSettingsView::create(
        makeClipboardSettingsPageModel({.service = service,
                                        .localizer = localizer,
                                        .copy =
                                            [this](const ClipboardHistoryEntry& entry,
                                                   SettingsCompletion<bool> completion) {
                                              copies.push_back(entry);
                                              pendingCopies.push_back(std::move(completion));
                                            },
                                        .presentation = presentation,
                                        .post =
                                            [queue = winui::DispatcherQueue::getForCurrentThread()](
                                                std::function<void()> work) { (void)queue.tryEnqueue(std::move(work)); }}),
        toast);
    view->scroller()->setHeight(640);
    show(view->root());
  }
  void run() { ui.queue().runUntilIdle(); }
  void later(std::chrono::milliseconds by) {
    ui.queue().advanceBy(by);
    ui.queue().runUntilIdle();
  }
  void answer(std::optional<ClipboardHistorySnapshot> result) {
    service.answer(std::move(result));
    run();
  }
  void answerImage(std::string bytes) {
    service.answerImage(std::move(bytes));
    run();
  }
  std::u16string toastText() const { return toast->messageText()->text(); }
  static std::vector<ClipboardHistoryEntry> clips(int count) {
    std::vector<ClipboardHistoryEntry> out;
    for (int n = 0; n < count; ++n)
      out.push_back(clip("c" + std::to_string(n),
                         u"clip " + std::u16string(1, u'A' + n % 26) + std::u16string(1, u'a' + n / 26)));
    return out;
  }
  static ClipboardHistoryEntry picture(std::string id) {
    ClipboardHistoryEntry entry = clip(std::move(id), u"");
    entry.image = true;
    return entry;
  }
  ClipboardSettingsView::HistoryRow* rowOf(const std::string& id) {
    for (auto& row : const_cast<std::vector<ClipboardSettingsView::HistoryRow>&>(view->rows())) {
      if (row.entry->id == id) return &row;
    }
    return nullptr;
  }

  platform::ManualClock clock{1765872000000};
  platform::ScopedClockOverride clockOverride{clock};
  ScriptedClipboardHistory service;
  ReadableLocalizer localizer;
  std::shared_ptr<ClipboardHistoryPresentation> presentation = std::make_shared<ClipboardHistoryPresentation>();
  std::shared_ptr<winUI::MessageToast> toast;
  std::vector<ClipboardHistoryEntry> copies;
  std::vector<SettingsCompletion<bool>> pendingCopies;
  std::shared_ptr<ClipboardSettingsView> view;
};

TEST_F(ClipboardSettingsViewTest, RowsGrowByTwentyAsTheViewNearsTheEnd) {
  std::vector<ClipboardHistoryEntry> pinned = clips(45);
  for (auto& entry : pinned) entry.pinned = true;  // only pinned entries are listed without a cap
  make(history(pinned));
  EXPECT_EQ(view->visibleCount(), 45U);
  ASSERT_EQ(view->rows().size(), 20U);
  EXPECT_EQ(view->listPanel()->children().size(), 39U) << "rows with separators between them";
  for (const std::size_t expected : {40U, 45U, 45U}) {
    window->xamlRoot()->updateLayout();
    ASSERT_GT(view->scroller()->scrollableHeight(), 0);
    view->scroller()->changeView(std::nullopt, view->scroller()->scrollableHeight());
    run();
    EXPECT_EQ(view->rows().size(), expected);
  }
  EXPECT_EQ(view->listPanel()->children().size(), 89U);
}

TEST_F(ClipboardSettingsViewTest, SearchWithoutMatchesShowsTheEmptyCardAndHidesTheNote) {
  make(history(clips(3)));
  view->searchBox()->setText(u"  nothing like it ");
  run();
  EXPECT_TRUE(view->rows().empty());
  EXPECT_EQ(view->listCard()->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(view->emptyCard()->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(view->emptyText()->text(), u"Clipboard_NoMatches");
  EXPECT_EQ(view->retentionNote()->visibility(), winui::Visibility::Collapsed);
  view->searchBox()->setText(u"");
  run();
  EXPECT_EQ(view->rows().size(), 3U);
  EXPECT_EQ(view->retentionNote()->visibility(), winui::Visibility::Visible);
  presentation->update(history({}, 2));
  run();
  EXPECT_EQ(view->emptyText()->text(), u"Clipboard_Empty");

  view->searchBox()->setText(u"clip");
  view->enableSwitch()->setIsOn(false);
  run();
  EXPECT_EQ(view->historySection()->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(view->searchBox()->text(), u"") << "turning history off clears the search";
}

TEST_F(ClipboardSettingsViewTest, OnlyUnpinnedDeletesOfferUndoUntilTheDeadline) {
  make(history({clip("p", u"pinned", true), clip("c", u"clip")}));
  struct Case {
    std::string id;
    bool undo;
  };
  for (const Case& c : {Case{"p", false}, Case{"c", true}}) {
    SCOPED_TRACE(c.id);
    rowOf(c.id)->deleteButton->invoke();
    run();
    auto dialog = view->dialog();
    ASSERT_TRUE(dialog);
    winui::ContentDialogButtonClickEventArgs args;
    dialog->primaryButtonClick.invoke(dialog, args);
    dialog->hide();
    later(std::chrono::milliseconds(400));
    EXPECT_EQ(service.calls.back().action, ClipboardHistoryAction::Delete);
    auto after = history({clip("p", u"pinned", true), clip("c", u"clip")}, service.calls.size() + 1);
    after.undoDeadline = 1765872003000;
    answer(after);
    EXPECT_EQ(toastText(), u"Clipboard_Deleted");
    const auto action = toast->actionButton();
    EXPECT_EQ(action && action->visibility() == winui::Visibility::Visible, c.undo);
  }
  toast->actionButton()->invoke();
  run();
  EXPECT_EQ(service.calls.back().action, ClipboardHistoryAction::Restore);
  EXPECT_EQ(service.calls.back().entry.id, "c");
}

TEST_F(ClipboardSettingsViewTest, APreviewThatDoesNotDecodeShowsTheFailureAndOpensNoDialog) {
  make(history({picture("img")}));
  ASSERT_EQ(service.imageReads(), 1U) << "the row asked for its thumbnail";
  answerImage(pictures::solidPng(120, 60));
  ASSERT_TRUE(rowOf("img")->thumbnail->source());
  for (const std::string& bytes :
       {std::string("not a picture"), pictures::withClaimedSize(pictures::solidPng(4, 4), 30000, 30000)}) {
    toast->dismiss();
    rowOf("img")->tileButton->invoke();
    run();
    answerImage(bytes);
    EXPECT_EQ(toastText(), u"Clipboard_ImageFailed");
    EXPECT_FALSE(view->dialog());
  }
  rowOf("img")->tileButton->invoke();
  run();
  answerImage(pictures::solidPng(300, 200));
  ASSERT_TRUE(view->dialog()) << "a good picture opens the preview";
  view->dialog()->hide();
  later(std::chrono::milliseconds(400));
}

TEST_F(ClipboardSettingsViewTest, AFailedThumbnailIsAskedForAgainAtTheNextRefresh) {
  make(history({picture("img")}));
  const std::u16string before = toastText();
  answerImage(pictures::withClaimedSize(pictures::solidPng(4, 4), 30000, 30000));
  EXPECT_FALSE(rowOf("img")->thumbnailRequested) << "the request may be made again";
  EXPECT_FALSE(rowOf("img")->thumbnail->source());
  EXPECT_EQ(toastText(), before) << "thumbnails fail silently";
  EXPECT_EQ(service.imageReads(), 1U);
  later(std::chrono::seconds(60));
  ASSERT_EQ(service.imageReads(), 2U) << "the refresh asks again";
  winui::BitmapImage::Testing::cancelLoads(true);
  answerImage(pictures::solidPng(8, 8));
  winui::BitmapImage::Testing::cancelLoads(false);
  EXPECT_FALSE(rowOf("img")->thumbnailRequested) << "a cancelled decode is a failure too";
  later(std::chrono::seconds(60));
  ASSERT_EQ(service.imageReads(), 3U);
  answerImage(pictures::solidPng(8, 8));
  EXPECT_TRUE(rowOf("img")->thumbnail->source());
  later(std::chrono::seconds(60));
  EXPECT_EQ(service.imageReads(), 3U) << "a shown thumbnail is not asked for again";
}

TEST_F(ClipboardSettingsViewTest, OnlyTheLatestCopyShowsItsResult) {
  make(history({clip("a", u"first"), clip("b", u"second")}));
  rowOf("a")->copyButton->invoke();
  rowOf("b")->copyButton->invoke();
  ASSERT_EQ(pendingCopies.size(), 2U);
  EXPECT_EQ(copies[0].text, u"first");
  pendingCopies[0].complete(true);
  run();
  EXPECT_NE(toastText(), u"DesktopWidget_FallbackCopied") << "the older copy is superseded";
  pendingCopies[1].complete(false);
  run();
  EXPECT_EQ(toastText(), u"Clipboard_CopyFailed");
  rowOf("a")->mainButton->invoke();
  pendingCopies[2].complete(true);
  run();
  EXPECT_EQ(toastText(), u"DesktopWidget_FallbackCopied");
}

TEST_F(ClipboardSettingsViewTest, ABusyRowKeepsItsElementAndDisablesOnlyItsChangeButtons) {
  make(history({clip("a", u"first")}));
  const auto element = rowOf("a")->element;
  rowOf("a")->deleteButton->invoke();
  run();
  auto dialog = view->dialog();
  ASSERT_TRUE(dialog);
  winui::ContentDialogButtonClickEventArgs args;
  dialog->primaryButtonClick.invoke(dialog, args);
  run();
  ASSERT_EQ(service.calls.back().action, ClipboardHistoryAction::Delete);
  ASSERT_TRUE(rowOf("a"));
  EXPECT_TRUE(rowOf("a")->actions.busy);
  EXPECT_EQ(rowOf("a")->element, element) << "only busy changed: the row was not rebuilt";
  ASSERT_FALSE(rowOf("a")->otherButtons.empty());
  for (const auto& button : rowOf("a")->otherButtons) EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(rowOf("a")->copyButton->isEnabled());
  answer(std::nullopt);
  EXPECT_EQ(toastText(), u"Clipboard_DeleteFailed");
  EXPECT_EQ(rowOf("a")->element, element);
  for (const auto& button : rowOf("a")->otherButtons) EXPECT_TRUE(button->isEnabled());
  dialog->hide();
  later(std::chrono::milliseconds(400));
}

TEST_F(ClipboardSettingsViewTest, TheTextTileLightsUpWithTheRowsActions) {
  make(history({clip("a", u"first"), picture("p")}));
  auto* row = rowOf("a");
  ASSERT_TRUE(row);
  ASSERT_TRUE(row->tileHighlight);
  EXPECT_FALSE(rowOf("p")->tileHighlight) << "a picture's tile is its thumbnail";
  EXPECT_EQ(row->actionPanel->opacity(), 0.0);
  EXPECT_EQ(row->tileHighlight->opacity(), 0.0) << "dark until the row is pointed at";
  // The pointer over the row reveals the actions; the tile follows.
  auto& xamlRoot = *window->xamlRoot();
  xamlRoot.updateLayout();
  const auto size = row->element->renderSize();
  winui::pointerMoved(xamlRoot, winui::transformPoint(*row->element, nullptr, {size.width / 2, size.height / 2}));
  later(std::chrono::milliseconds(400));
  EXPECT_GT(row->actionPanel->opacity(), 0.0);
  EXPECT_EQ(row->tileHighlight->opacity(), row->actionPanel->opacity());
  // Away again: both go dark.
  winui::pointerMoved(xamlRoot, {2, 2});
  later(std::chrono::milliseconds(400));
  EXPECT_EQ(row->tileHighlight->opacity(), row->actionPanel->opacity());
  EXPECT_EQ(row->tileHighlight->opacity(), 0.0);
}

TEST_F(ClipboardSettingsViewTest, ARowThatGoesTakesItsHandlersWithIt) {
  make(history({clip("a", u"first"), clip("b", u"second")}));
  const auto gone = rowOf("a")->mainButton;
  ASSERT_TRUE(gone);
  presentation->update(history({clip("b", u"second")}, 2));
  run();
  ASSERT_FALSE(rowOf("a"));
  gone->invoke();
  run();
  EXPECT_TRUE(copies.empty()) << "the removed row's button no longer acts";
  rowOf("b")->mainButton->invoke();
  run();
  EXPECT_EQ(copies.size(), 1u) << "the kept row still does";
}

TEST_F(ClipboardSettingsViewTest, APinFlipsTheRowAtOnceAndTellsTheOutcome) {
  make(history({clip("a", u"first")}));
  rowOf("a")->pinButton->invoke();
  run();
  ASSERT_EQ(service.calls.back().kind, "pin");
  ASSERT_TRUE(rowOf("a"));
  EXPECT_TRUE(rowOf("a")->entry->pinned) << "shown pinned ahead of the service";
  answer(std::nullopt);
  EXPECT_EQ(toastText(), u"Clipboard_SaveFailed");
  EXPECT_FALSE(rowOf("a")->entry->pinned);
}

TEST_F(ClipboardSettingsViewTest, InvalidTextKeepsSaveDisabledAndAFullPinListOpensNoDialog) {
  make(history({clip("a", u"first")}));
  view->addButton()->invoke();
  run();
  auto dialog = view->dialog();
  ASSERT_TRUE(dialog);
  for (const auto& text : {std::u16string(u"   "), std::u16string(65537, u'x'), std::u16string(u"a\0b", 3)}) {
    view->editorBox()->setText(text);
    run();
    EXPECT_FALSE(dialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()));
  }
  view->editorBox()->setText(u"new phrase");
  run();
  EXPECT_TRUE(dialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()));
  winui::ContentDialogButtonClickEventArgs args;
  dialog->primaryButtonClick.invoke(dialog, args);
  EXPECT_TRUE(args.cancel) << "the dialog waits for the save";
  ASSERT_EQ(service.calls.back().kind, "pin");
  EXPECT_EQ(service.calls.back().text, u"new phrase");
  const auto calls = service.calls.size();
  EXPECT_FALSE(dialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty())) << "not twice while saving";
  view->editorBox()->setText(u"new phrase!");
  run();
  EXPECT_FALSE(dialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty())) << "typing does not enable it";
  view->editorBox()->setText(u"new phrase");
  run();
  winui::ContentDialogButtonClickEventArgs again;
  dialog->primaryButtonClick.invoke(dialog, again);
  EXPECT_TRUE(again.cancel);
  EXPECT_EQ(service.calls.size(), calls) << "a second press while saving sends nothing";
  answer(history({clip(service.calls.back().entry.id, u"new phrase", true), clip("a", u"first")}, 2));
  EXPECT_EQ(toastText(), u"Clipboard_Saved");
  later(std::chrono::milliseconds(400));
  EXPECT_FALSE(view->dialog());

  std::vector<ClipboardHistoryEntry> full;
  for (int n = 0; n < 100; ++n) full.push_back(clip("p" + std::to_string(n), u"p" + std::u16string(1, u'a'), true));
  presentation->update(history(full, 3));
  run();
  view->addButton()->invoke();
  run();
  EXPECT_FALSE(view->dialog());
  EXPECT_EQ(toastText(), u"Pinned clips are full");
}

}  // namespace
}  // namespace murmurquill
