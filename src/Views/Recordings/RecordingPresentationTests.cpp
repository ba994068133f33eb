/*
 * Drives a `RecordingPresentation` in a test window and checks what it draws and which callbacks
 * it calls. Helpers build a row or dialog state, a test passes it to `update` or `showFeedback`,
 * and the elements are then read back through `rowView` and `dialogParts`. The fixture's callbacks
 * append to `calls`, so comparing that list proves both which callbacks ran and in what order.
 * Time passes only when a test advances the UI queue, so timer checks need no real waiting. Layout
 * and queued work must likewise be run before results that depend on them are read.
 */
#include "Views/Recordings/RecordingPresentation.h"

#include <gtest/gtest.h>

#include "ViewModels/Recordings/RecordingsTestSupport.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Hyperlink.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Menus.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlRoot.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill {
namespace {

namespace winui = platform::winui;

ActionUiState action(std::u16string label) { return recordingstest::labelledAction(std::move(label)); }

// Tests rely on the copy, feedback, retry and delete actions of this row being clickable as built;
// a test that needs one hidden or busy changes that field before `update`.
RecentRecordingRowUiState row(std::string id, std::u16string text) {
  return recordingstest::labelledRow(std::move(id), std::move(text));
}

// `dialogId` decides whether a later state updates the open dialog or opens another, and
// `feedbackText` is the stored comment that an edit is compared with before Save is enabled.
TranscriptionFeedbackUiState dialogState(std::string dialogId, std::string entryId) {
  TranscriptionFeedbackUiState state;
  state.dialogId = std::move(dialogId);
  state.entryId = std::move(entryId);
  state.title = u"Report a transcript";
  state.transcriptionText = u"\u201Chello\u201D";
  state.fieldLabel = u"What went wrong?";
  state.saveAction = action(u"Save");
  state.cancelAction = action(u"Cancel");
  state.closeAction = action(u"Close");
  state.feedbackText = u"stored";
  return state;
}

class RecordingPresentationTest : public winUI::testing::KitFixture {
 protected:
  RecordingPresentationTest() {
    // A fixed window size keeps text wrapping, and so the two-line cut, the same from run to run.
    window->appWindow().resize({900, 700});
    RecordingViewActions actions;
    actions.copy = [this](const std::string& id) { calls.push_back("copy:" + id); };
    actions.retry = [this](const std::string& id) { calls.push_back("retry:" + id); };
    actions.openFeedback = [this](const std::string& id) { calls.push_back("feedback:" + id); };
    actions.remove = [this](const std::string& id) { calls.push_back("remove:" + id); };
    actions.closeFeedback = [this](const std::string& id) { calls.push_back("close:" + id); };
    actions.toggleFeedbackDetails = [this](const std::string& id) { calls.push_back("details:" + id); };
    actions.submitFeedback = [this](const std::string& id, const std::u16string& text) {
      // Copies each UTF-16 unit into one char, which is exact for ASCII text only.
      calls.push_back("submit:" + id + ":" + std::string(text.begin(), text.end()));
    };
    actions.togglePlayback = [this](const std::string& id) { calls.push_back("play:" + id); };
    presentation = RecordingPresentation::create(std::move(actions));
    show(presentation->root());
  }
  // The callbacks capture `this`, so they are let go here, while `calls` still exists; members are
  // destroyed only after this body has run.
  ~RecordingPresentationTest() override { presentation->close(); }

  // Measures the tree at once, then drains the queue, so that work posted during layout is also
  // done before a test reads visibility.
  void layout() {
    window->xamlRoot()->updateLayout();
    ui.queue().runUntilIdle();
  }

  std::vector<std::string> calls;
  std::shared_ptr<RecordingPresentation> presentation;
};

TEST_F(RecordingPresentationTest, AnIdenticalUpdateTouchesNothingAndReorderingMovesTheDrawnRows) {
  presentation->update({row("a", u"First"), row("b", u"Second")}, u"Show more", u"Show less", u"Nothing yet");
  auto* a = presentation->rowView("a");
  ASSERT_TRUE(a);
  // Written straight to the element, past the presentation: if `update` applied the row again, the
  // row's own time text would replace the marker.
  a->timeText->setText(u"marker");
  presentation->update({row("a", u"First"), row("b", u"Second")}, u"Show more", u"Show less", u"Nothing yet");
  EXPECT_EQ(presentation->rowView("a")->timeText->text(), u"marker") << "an identical update applies nothing";

  // A copy of the pointer, so that the comparison after the reorder is by element identity and a
  // rebuilt row with equal content would fail.
  const auto borderA = presentation->rowView("a")->border;
  presentation->update({row("b", u"Second"), row("a", u"First")}, u"Show more", u"Show less", u"Nothing yet");
  // A reference to the live collection, so the size checks after later updates read the current
  // children.
  const auto& children = presentation->root()->children();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children.at(1), borderA) << "the row moved, not rebuilt";
  EXPECT_EQ(presentation->rowView("a")->timeText->text(), u"marker");
  EXPECT_EQ(presentation->rowView("b")->border->borderThickness().top, 0) << "the first row has no top line";
  EXPECT_EQ(borderA->borderThickness().top, 1);

  presentation->update({}, u"Show more", u"Show less", u"Nothing yet");
  ASSERT_EQ(children.size(), 1u);
  // With no rows the panel holds one bordered placeholder; the next update with a row must replace
  // it, which is why the count stays at 1.
  auto empty = std::dynamic_pointer_cast<winui::Border>(children.at(0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->height(), 156);
  presentation->update({row("c", u"Third")}, u"Show more", u"Show less", u"Nothing yet");
  EXPECT_EQ(children.size(), 1u);
  EXPECT_TRUE(presentation->rowView("c"));
}

TEST_F(RecordingPresentationTest, TheCopiedCheckLastsThreeSecondsAndANewTokenRestartsIt) {
  auto state = row("a", u"First");
  // The first token seen for a row is only remembered, since a check on a freshly drawn row would
  // report a copy made earlier.
  state.copyConfirmation = "1";
  presentation->update({state}, u"", u"", u"");
  EXPECT_FALSE(presentation->isCopied("a")) << "a token there when the row is first drawn shows no check";
  state.copyConfirmation = "2";
  presentation->update({state}, u"", u"", u"");
  EXPECT_TRUE(presentation->isCopied("a"));
  EXPECT_EQ(presentation->rowView("a")->iconKeys[0], u"Status/check:tint");
  // Token "2" came at 0 ms and "3" comes at 2000 ms. At 4000 ms the first timer would have run out
  // at 3000, so a check still showing proves the restart; at 5100 ms the second one, due at 5000,
  // has ended.
  ui.queue().advanceBy(std::chrono::milliseconds(2000));
  state.copyConfirmation = "3";
  presentation->update({state}, u"", u"", u"");
  ui.queue().advanceBy(std::chrono::milliseconds(2000));
  EXPECT_TRUE(presentation->isCopied("a")) << "the new token restarted the three seconds";
  ui.queue().advanceBy(std::chrono::milliseconds(1100));
  EXPECT_FALSE(presentation->isCopied("a"));
  EXPECT_EQ(presentation->rowView("a")->iconKeys[0], u"Actions/copy-bold");
}

TEST_F(RecordingPresentationTest, ClicksReachTheCallbacksOnlyForInteractiveActions) {
  auto state = row("a", u"First");
  state.playAction.busy = true;
  presentation->update({state}, u"", u"", u"");
  auto* view = presentation->rowView("a");
  EXPECT_EQ(view->iconKeys[1], u"loading");
  view->buttons[0]->invoke();
  view->buttons[1]->invoke();
  view->buttons[2]->invoke();
  EXPECT_EQ(calls, (std::vector<std::string>{"copy:a", "feedback:a"})) << "a busy action cannot be clicked";

  calls.clear();
  // This click builds the menu, so `retryItem` and `deleteItem` are null before it and may be used
  // only afterwards.
  view->buttons[3]->invoke();
  ASSERT_TRUE(view->menu->isOpen());
  view->retryItem->invoke();
  view->deleteItem->invoke();
  EXPECT_EQ(calls, (std::vector<std::string>{"retry:a", "remove:a"}));

  calls.clear();
  state.recoverAction.visible = true;
  state.retryAction.visible = false;
  // `view` stays usable across this update because row "a" is kept and its entry in the map does
  // not move.
  presentation->update({state}, u"", u"", u"");
  EXPECT_EQ(view->retryItem->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(view->recoverText->visibility(), winui::Visibility::Visible);
  // `invoke` reaches the handler even though the item is collapsed, so the row's state has to stop
  // it. The item and the link both end in the retry callback; a single "retry:a" therefore means
  // that one of them was ignored.
  view->retryItem->invoke();
  view->recoverLink->invoke();
  EXPECT_EQ(calls, (std::vector<std::string>{"retry:a"})) << "only the link retries while the menu item is hidden";

  calls.clear();
  presentation->close();
  // The pointer leads into the presentation's own row map, so it is not used past `close`.
  view = nullptr;
  EXPECT_FALSE(presentation->revealRow("a"));
  EXPECT_TRUE(calls.empty());
}

TEST_F(RecordingPresentationTest, ARowBuildsItsMenuWhenItFirstOpensWithTheRowsCurrentActions) {
  auto state = row("a", u"First");
  presentation->update({state, row("b", u"Second")}, u"", u"", u"");
  layout();
  auto* view = presentation->rowView("a");
  EXPECT_FALSE(view->menu) << "a row whose menu never opened has built no menu";
  EXPECT_FALSE(view->retryItem);
  for (const auto& tooltip : view->tooltips) EXPECT_FALSE(tooltip.popup()) << "nor a popup for a label never shown";
  // Changed between drawing and the first opening, so a menu built from the state at drawing time
  // would show the wrong items.
  state.retryAction.visible = false;
  state.deleteAction.label = u"Remove";
  presentation->update({state, row("b", u"Second")}, u"", u"", u"");
  EXPECT_FALSE(view->menu) << "an update builds no menu either";

  view->buttons[3]->invoke();
  ASSERT_TRUE(view->menu);
  EXPECT_TRUE(view->menu->isOpen());
  EXPECT_EQ(view->retryItem->visibility(), winui::Visibility::Collapsed) << "built with the row's latest state";
  EXPECT_EQ(view->deleteItem->text(), u"Remove");
  EXPECT_FALSE(presentation->rowView("b")->menu) << "only the opened row's";
  view->deleteItem->invoke();
  EXPECT_EQ(calls, (std::vector<std::string>{"remove:a"}));

  const auto menu = view->menu;
  view->menu->hide();
  view->buttons[3]->invoke();
  EXPECT_EQ(view->menu, menu) << "built once";
  EXPECT_TRUE(menu->isOpen());
}

TEST_F(RecordingPresentationTest, AMainTextLosesOneTrailingLineBreakUnlessTheRecoverLinkShows) {
  // The pair "\r\n" counts as one break: both characters go, leaving "Line".
  auto state = row("a", u"Line\r\n");
  presentation->update({state}, u"", u"", u"");
  EXPECT_EQ(presentation->rowView("a")->mainRun->text(), u"Line");
  state.recoverAction.visible = true;
  presentation->update({state}, u"", u"", u"");
  EXPECT_EQ(presentation->rowView("a")->mainRun->text(), u"Line\r\n");
}

TEST_F(RecordingPresentationTest, ShowMoreAppearsExactlyWhenTheTextIsCutAtTwoLines) {
  auto shortRow = row("s", u"Short text");
  shortRow.editedFromText = u"Original: short";
  std::u16string longText;
  // Sixty times 11 characters gives 660, far more than two lines hold at this window width.
  for (int i = 0; i < 60; ++i) longText += u"many words ";
  auto longRow = row("l", longText);
  longRow.editedFromText = u"Original: also short";
  auto plainLong = row("p", longText);
  presentation->update({shortRow, longRow, plainLong}, u"Show more", u"Show less", u"");
  // Whether text is cut depends on its laid-out width, so the button's visibility means nothing
  // before this.
  layout();
  EXPECT_EQ(presentation->rowView("s")->showMore->visibility(), winui::Visibility::Collapsed);
  const auto* cut = presentation->rowView("l");
  EXPECT_EQ(cut->showMore->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(presentation->rowView("p")->showMore->visibility(), winui::Visibility::Collapsed)
      << "a row without an original text never expands";
  cut->showMore->invoke();
  // A `MaxLines` of 0 means no limit.
  EXPECT_EQ(cut->mainText->get<std::int32_t>(winui::TextBlock::MaxLinesProperty()), 0);
  EXPECT_EQ(cut->showMore->content().get<std::u16string>(), u"Show less");
  cut->showMore->invoke();
  EXPECT_EQ(cut->mainText->get<std::int32_t>(winui::TextBlock::MaxLinesProperty()), 2);
}

TEST_F(RecordingPresentationTest, ARevealHighlightsTheRowForTwoSecondsAndOnlyTheLatestPendingOneRuns) {
  // Not in the window yet, so both reveals have to wait for their rows to load. The second moves
  // the generation on, which leaves the first with nothing to do when `show` loads them together.
  auto parked = RecordingPresentation::create({});
  parked->update({row("x", u"Parked"), row("y", u"Other")}, u"", u"", u"");
  EXPECT_TRUE(parked->revealRow("x"));
  EXPECT_TRUE(parked->revealRow("y"));
  EXPECT_FALSE(parked->revealRow("missing"));
  show(parked->root());
  // The highlight is a border at opacity 0.12 placed as the grid's first child, beneath the row's
  // content.
  const auto highlighted = [](const RecordingPresentation::RowView* view) {
    return view->grid->children().size() > 0 &&
           std::dynamic_pointer_cast<winui::Border>(view->grid->children().at(0))->opacity() == 0.12;
  };
  EXPECT_FALSE(highlighted(parked->rowView("x"))) << "an earlier pending reveal is replaced";
  EXPECT_TRUE(highlighted(parked->rowView("y")));
  ui.queue().advanceBy(std::chrono::milliseconds(2100));
  EXPECT_FALSE(highlighted(parked->rowView("y")));
  // A reveal runs once: the row loaded again (the page shown again) is not highlighted again.
  root->children().clear();
  show(parked->root());
  EXPECT_FALSE(highlighted(parked->rowView("y"))) << "a reveal that already ran came back on a later load";
  // The fixture closes only its own presentation, so this one is closed here.
  parked->close();
}

TEST_F(RecordingPresentationTest, TheFeedbackDialogRefusesToCloseWhileSavingAndGivesFocusBackToTheRow) {
  presentation->update({row("a", u"First")}, u"", u"", u"");
  presentation->showFeedback(dialogState("7", "a"));
  const auto& parts = presentation->dialogParts();
  ASSERT_TRUE(parts.dialog);
  ui.queue().runUntilIdle();
  EXPECT_TRUE(parts.dialog->isShowing());
  EXPECT_EQ(parts.textBox->text(), u"stored");
  EXPECT_FALSE(parts.dialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()))
      << "Save waits for a changed comment";
  // Trailing spaces alone do not count as a change, so "stored   " still equals "stored" and Save
  // stays disabled.
  parts.textBox->setText(u"stored   ");
  // The text change is handled from the queue, so the button state is current only once it has
  // drained.
  ui.queue().runUntilIdle();
  EXPECT_FALSE(parts.dialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()));
  parts.textBox->setText(u"much better");
  ui.queue().runUntilIdle();
  EXPECT_TRUE(parts.dialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()));

  // The same dialog id "7", so the open dialog is updated in place and `parts` still describes it.
  auto saving = dialogState("7", "a");
  saving.saving = true;
  saving.saveAction.busy = true;
  saving.saveAction.enabled = false;
  presentation->showFeedback(saving);
  EXPECT_FALSE(parts.textBox->isEnabled());
  // `parts` refers to the presentation's own member, so a separate owner keeps the dialog readable
  // after it has closed.
  auto dialog = parts.dialog;
  dialog->hide();
  ui.queue().advanceBy(std::chrono::milliseconds(200));
  EXPECT_TRUE(dialog->isShowing()) << "a saving dialog does not close";

  // Taking the state away closes the dialog even though the last state was saving, unlike the
  // `hide` above.
  presentation->showFeedback(std::nullopt);
  ui.queue().advanceBy(std::chrono::milliseconds(200));
  ui.queue().runUntilIdle();
  EXPECT_FALSE(dialog->isShowing());
  EXPECT_EQ(winui::FocusManager::getFocusedElement(*window->xamlRoot()), presentation->rowView("a")->buttons[2])
      << "focus is back on the row's feedback button";
}

}  // namespace
}  // namespace murmurquill
