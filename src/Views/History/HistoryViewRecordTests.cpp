// The history page fed scripted page-model records: no service, no view model.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Services/Foundation/Threading/ObserverList.h"
#include "Views/History/HistoryView.h"
#include "Views/Recordings/RecordingPresentation.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/Input.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

// Stands in for the page model: each command from the page is only noted as a string and changes
// nothing, so the records the view sees are exactly those a test passes to `show`. A click on a
// day header, for example, leaves "toggle 2026-03-09" in `commands` while the day stays as it was.
class ScriptedHistoryModel final : public IHistoryPageModel {
 public:
  // The observer comes in weakly because the view holds its model by shared_ptr; a strong
  // reference back would keep both alive.
  ObserverConnection addObserver(std::weak_ptr<IHistoryUiStateObserver> observer) override {
    return observers.add(observer);
  }
  HistoryUiState state() const override { return current; }
  void reload() override { commands.push_back("reload"); }
  void setSearchText(const std::u16string&) override { commands.push_back("search"); }
  void toggleDay(const std::string& day) override { commands.push_back("toggle " + day); }
  void reveal(const std::string& audioId) override { commands.push_back("reveal " + audioId); }
  // Raises a flag and leaves `observers` untouched, so a later `show` still notifies whoever is
  // connected. The close test needs that to tell a view that ignores records from a model that
  // stopped sending them.
  void close() override { closed = true; }
  void copyEntry(const std::string& id) override { commands.push_back("copy " + id); }
  void retryEntry(const std::string& id) override { commands.push_back("retry " + id); }
  void openFeedback(const std::string& id) override { commands.push_back("feedback " + id); }
  void deleteEntry(const std::string& id) override { commands.push_back("delete " + id); }
  void closeFeedback(const std::string&) override { commands.push_back("close feedback"); }
  void toggleFeedbackDetails(const std::string&) override { commands.push_back("details"); }
  void submitFeedback(const std::string&, const std::u16string&) override { commands.push_back("submit"); }
  void togglePlayback(const std::string& id) override { commands.push_back("play " + id); }

  // `current` is replaced before the notification, so an observer that calls `state()` from its
  // callback reads the same record it was handed.
  void show(HistoryUiState next) {
    current = std::move(next);
    observers.notify(&IHistoryUiStateObserver::onHistoryUiStateChanged, current);
  }

  HistoryUiState current;
  std::vector<std::string> commands;
  bool closed = false;
  ObserverList<IHistoryUiStateObserver> observers;
};

// `accessibleText` is copied from `row.bodyText` because `body` has already been moved from. A
// test that later edits `bodyText` alone leaves `accessibleText` at the old words.
RecentRecordingRowUiState recording(std::string id, std::u16string body) {
  RecentRecordingRowUiState row;
  row.entryId = std::move(id);
  row.timeText = u"10:00";
  row.bodyText = std::move(body);
  row.accessibleText = row.bodyText;
  row.copyAction = {u"Copy", u"Copy", true, true, false};
  row.feedbackAction = {u"Feedback", u"Feedback", true, true, false};
  row.moreAction = {u"More options", u"More options", true, true, false};
  row.deleteAction = {u"Delete", u"Delete", true, true, false};
  return row;
}

// Today is expanded with three rows and yesterday is collapsed with one, so the list holds five
// items: two headers and a, b, c. Row d exists in the record but is not listed.
HistoryUiState twoDays() {
  HistoryUiState s;
  s.title = u"Recent recordings";
  s.searchPlaceholder = u"Search";
  s.backText = u"Back";
  s.showMoreText = u"Show more";
  s.showLessText = u"Show less";
  s.days = {{"2026-03-10", u"Today", true, {recording("a", u"One"), recording("b", u"Two"), recording("c", u"Three")}},
            {"2026-03-09", u"Yesterday", false, {recording("d", u"Four")}}};
  return s;
}

class HistoryViewRecordTest : public winUI::testing::KitFixture {
 protected:
  HistoryViewRecordTest() {
    window->appWindow().resize({1000, 800});
    // The state must be in place before `create`, which renders it at once; otherwise the first
    // render would be of an empty record.
    model->current = twoDays();
    view = HistoryView::create(model, [this] { ++backs; });
    show(view->root());
  }
  ~HistoryViewRecordTest() override { view->close(); }

  // Declared before `view`, so it is ready when the constructor body uses it and is released by
  // the fixture after the view.
  std::shared_ptr<ScriptedHistoryModel> model = std::make_shared<ScriptedHistoryModel>();
  std::shared_ptr<HistoryView> view;
  int backs = 0;
};

TEST_F(HistoryViewRecordTest, OneChangedRowRendersAloneInPlaceAndTheRestStayUntouched) {
  ASSERT_EQ(view->keys(),
            (std::vector<std::u16string>{u"day:2026-03-10", u"row:a", u"row:b", u"row:c", u"day:2026-03-09"}));
  auto* a = view->presentation("a");
  auto* b = view->presentation("b");
  ASSERT_TRUE(a && b);
  const auto rowA = a->rowView("a")->grid;
  // Focus goes into row a while row b is the one edited, so rebuilding the list around the change
  // would show up as lost focus.
  a->rowView("a")->buttons[0]->focus(winui::FocusState::Programmatic);
  const auto focusedBefore = winui::FocusManager::getFocusedElement(*window->xamlRoot());
  // Creating and showing the page has already counted renders, so the checks below measure from
  // this baseline.
  const auto renders = view->itemRenders();

  // A copy is edited and then shown, so the view gets a new record to compare with the one it
  // holds.
  auto next = model->current;
  next.days[0].rows[1].bodyText = u"Two, edited";
  model->show(next);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->itemRenders(), renders + 1) << "only the changed row rendered";
  EXPECT_EQ(view->presentation("a"), a);
  EXPECT_EQ(view->presentation("b"), b) << "the changed row was updated in place";
  EXPECT_EQ(a->rowView("a")->grid, rowA);
  EXPECT_EQ(b->rowView("b")->mainRun->text(), u"Two, edited");
  EXPECT_EQ(winui::FocusManager::getFocusedElement(*window->xamlRoot()), focusedBefore) << "focus survived";

  model->show(next);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->itemRenders(), renders + 1) << "an unchanged record renders nothing";
  EXPECT_TRUE(model->commands.empty()) << "rendering sent no command";
}

TEST_F(HistoryViewRecordTest, TheListHoldsTheModelsRowRecordsThemselvesNotCopies) {
  // Compares addresses, not contents: an equal copy of a row would fail. The lambda reads
  // `model->current` afresh on each call, so the second call checks the records of the edited
  // state.
  const auto expectShared = [&] {
    const auto& today = std::as_const(model->current).days[0].rows;
    for (const auto& row : today) EXPECT_EQ(view->shownRecord(row.entryId), &row) << row.entryId;
  };
  expectShared();
  auto next = model->current;
  next.days[0].rows[1].bodyText = u"Two, edited";
  model->show(next);
  ui.queue().runUntilIdle();
  expectShared();
  EXPECT_EQ(view->shownRecord("b")->bodyText, u"Two, edited");
  EXPECT_FALSE(view->shownRecord("d")) << "a collapsed day's rows are not listed";
}

TEST_F(HistoryViewRecordTest, ARowThatLeavesTakesItsPresentationAndTheHeadersFollowTheirDay) {
  auto next = model->current;
  next.days[0].rows.erase(next.days[0].rows.begin());  // "a" is deleted
  // One record both removes a row and opens another day, so a single render has to drop row a and
  // insert row d after its header.
  next.days[1].expanded = true;
  model->show(next);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->keys(),
            (std::vector<std::u16string>{u"day:2026-03-10", u"row:b", u"row:c", u"day:2026-03-09", u"row:d"}));
  EXPECT_FALSE(view->presentation("a"));
  // Looked up after the render, so the margin and the button checked are the ones now shown for
  // the expanded day.
  const auto* yesterday = view->dayHeader(u"day:2026-03-09");
  ASSERT_TRUE(yesterday);
  EXPECT_EQ(yesterday->button->margin().bottom, 12) << "an expanded day keeps space below its header";
  yesterday->button->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(model->commands, (std::vector<std::string>{"toggle 2026-03-09"}));
}

TEST_F(HistoryViewRecordTest, AfterCloseRecordsAndClicksDoNothingButBackStillLeaves) {
  auto* header = view->dayHeader(u"day:2026-03-10");
  ASSERT_TRUE(header);
  // The button is held by its own shared_ptr, so it can still be clicked after the page closes.
  auto button = header->button;
  view->close();
  EXPECT_TRUE(model->closed);
  const auto keys = view->keys();
  // An empty state has no days; had the closed view rendered it, the keys compared below would be
  // gone.
  model->show(HistoryUiState{});
  button->invoke();
  view->backButton()->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->keys(), keys);
  EXPECT_TRUE(model->commands.empty());
  EXPECT_EQ(backs, 1);
}

}  // namespace
}  // namespace murmurquill
