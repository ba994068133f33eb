// The dictionary page fed scripted page-model records: no service, no view model.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/ObserverList.h"
#include "Views/Dictionary/DictionaryView.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Input.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

// A page model that shows what it is told and writes down what the page asks.
class ScriptedDictionaryModel final : public IDictionaryPageModel {
 public:
  ObserverConnection addObserver(std::weak_ptr<IDictionaryUiObserver> observer) override {
    return observers.add(observer);
  }
  DictionaryUiState state() const override { return current; }
  void setFilter(DictionaryFilter) override { commands.push_back("filter"); }
  void setSearchText(std::u16string) override { commands.push_back("search"); }
  void openEditor(std::int64_t id, bool remove) override {
    commands.push_back((remove ? "delete " : "edit ") + std::to_string(id));
  }
  // Each UTF-16 unit is narrowed to a char, so the log is readable for ASCII text only: u"Priya"
  // is logged as draft Priya. The first text and the flag are not logged.
  void updateDraft(std::u16string, std::u16string value, bool) override {
    commands.push_back("draft " + std::string(value.begin(), value.end()));
  }
  void closeEditor(DictionaryEditorClose how) override {
    commands.push_back(how == DictionaryEditorClose::cancelled ? "cancel" : "dismiss");
  }
  void submitEditor() override { commands.push_back("submit"); }
  void retryLoad() override { commands.push_back("retry"); }
  void dismissBanner() override { commands.push_back("banner"); }
  void close() override { closed = true; }

  // The record is stored before observers hear of it, so a call to state() from inside the
  // callback returns the same record they were handed.
  void show(DictionaryUiState next) {
    current = std::move(next);
    observers.notify(&IDictionaryUiObserver::onDictionaryUiChanged, current);
  }

  DictionaryUiState current;
  std::vector<std::string> commands;
  bool closed = false;
  ObserverList<IDictionaryUiObserver> observers;
};

DictionaryRowUiState row(std::int64_t id, std::u16string text) {
  return {id, std::move(text), true, u"", u"Icons/Objects/person-bust.svg", u"MqTextSecondary"};
}

// A finished load with the editor's fields left at their defaults; a test copies this record and
// changes just the fields it is about.
DictionaryUiState listed(std::vector<DictionaryRowUiState> rows) {
  DictionaryUiState s;
  s.title = u"Dictionary";
  s.addButtonText = u"Add new";
  s.editText = u"Edit";
  s.deleteText = u"Delete";
  s.searchPlaceholder = u"Search";
  s.allFilterText = u"All";
  s.learnedFilterText = u"Learned";
  s.manualFilterText = u"Added by you";
  s.loaded = true;
  s.rows = std::move(rows);
  return s;
}

class DictionaryViewRecordTest : public winUI::testing::KitFixture {
 protected:
  // The model must hold its record before create, which renders state() at once. The window gets
  // its size before the page is put in it, because row controls are built only for frames near the
  // shown part.
  DictionaryViewRecordTest() {
    window->appWindow().resize({1100, 800});
    model->current = listed({row(1, u"kubectl"), row(2, u"Quill"), row(3, u"Leeds")});
    view = DictionaryView::create(model, nullptr);
    show(view->root());
  }
  // Runs while the model and the fixture's window still exist, because members and the base are
  // destroyed after this body.
  ~DictionaryViewRecordTest() override { view->close(); }
  // The first pass drains what is already queued, the advance lets delayed work within 400 ms come
  // due, and the last pass runs whatever that work queued in turn.
  void settle() {
    ui.queue().runUntilIdle();
    ui.queue().advanceBy(std::chrono::milliseconds(400));
    ui.queue().runUntilIdle();
  }

  std::shared_ptr<ScriptedDictionaryModel> model = std::make_shared<ScriptedDictionaryModel>();
  std::shared_ptr<DictionaryView> view;
};

TEST_F(DictionaryViewRecordTest, OneChangedRowRendersAloneAndTheRestStayUntouched) {
  // These are copies whose shared pointers keep the old controls alive, so a rebuilt row would
  // show up as a different pointer and could not reuse an old address.
  const auto before = view->rowViews();
  ASSERT_EQ(before.size(), 3u);
  before[0].edit->focus(winui::FocusState::Programmatic);
  const auto renders = view->rowRenders();

  auto next = model->current;
  next.rows[1].text = u"Quillon";
  model->show(next);
  ui.queue().runUntilIdle();
  const auto after = view->rowViews();
  ASSERT_EQ(after.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i].frame, before[i].frame) << "row " << i << " kept its element";
  EXPECT_EQ(after[1].text->text(), u"Quillon");
  EXPECT_EQ(view->rowRenders(), renders + 1) << "only the changed row rendered";
  EXPECT_EQ(winui::FocusManager::getFocusedElement(*window->xamlRoot()), before[0].edit) << "focus survived";

  model->show(next);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->rowRenders(), renders + 1) << "an unchanged list renders nothing";
  EXPECT_TRUE(model->commands.empty()) << "rendering sent no command";
}

TEST_F(DictionaryViewRecordTest, ASyncWhileTheEditorIsOpenKeepsTheDialogAndWhatWasTyped) {
  auto open = model->current;
  open.editorOpen = true;
  open.editorTitle = u"Add to dictionary";
  open.editorPrimaryText = u"Add word";
  open.cancelText = u"Cancel";
  open.inputLabel = u"Word or phrase";
  model->show(open);
  ui.queue().runUntilIdle();
  auto dialog = view->editor();
  ASSERT_TRUE(dialog);
  view->editorInputBox()->setText(u"Priya");
  ui.queue().runUntilIdle();
  EXPECT_EQ(model->commands, (std::vector<std::string>{"draft Priya"}));

  auto synced = open;
  // This record is copied from open, and the scripted model never writes a draft into its record,
  // so Priya is not in it. The box keeps its text only if the page leaves it alone when the list
  // changes.
  synced.rows.push_back(row(4, u"Ravi"));
  model->show(synced);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->editor(), dialog) << "the dialog survived the sync";
  EXPECT_EQ(view->editorInputBox()->text(), u"Priya");
  EXPECT_EQ(model->commands.size(), 1u) << "no echo of the render";
}

TEST_F(DictionaryViewRecordTest, TheDialogTellsACancelFromAClickOutside) {
  struct Case {
    std::string_view name;
    bool cancelButton;
    std::string command;
  };
  // With Cancel first, the second round also shows that the cancelled mark of one dialog does not
  // carry over to the next.
  const Case cases[] = {{"Cancel discards", true, "cancel"}, {"a close without Cancel dismisses", false, "dismiss"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->commands.clear();
    auto open = model->current;
    open.editorOpen = true;
    open.cancelText = u"Cancel";
    model->show(open);
    settle();
    auto dialog = view->editor();
    ASSERT_TRUE(dialog);
    // The button's handler has to run before the dialog closes, since the close decides which
    // reason the model is told.
    if (c.cancelButton) {
      winui::ContentDialogButtonClickEventArgs args;
      dialog->closeButtonClick.invoke(dialog, args);
    }
    dialog->hide();  // what a click outside the dialog does
    settle();
    ASSERT_FALSE(model->commands.empty());
    EXPECT_EQ(model->commands.back(), c.command);
    // The scripted model does not close the editor itself. Without this record current would stay
    // open, and the next round's record would bring no change from closed to open.
    auto closed = open;
    closed.editorOpen = false;
    model->show(closed);
    settle();
  }
}

// The ring has to appear on a page that already showed rows; the expected name is the title
// listed() set, which this copy keeps.
TEST_F(DictionaryViewRecordTest, TheLoadingRingIsTheKitsAndCarriesTheFirstRecordsName) {
  auto loading = model->current;
  loading.rows.clear();
  loading.loaded = false;
  loading.loading = true;
  model->show(loading);
  ui.queue().runUntilIdle();
  ASSERT_TRUE(view->loadingRing());
  EXPECT_TRUE(view->loadingRing()->isActive());
  EXPECT_EQ(view->loadingRing()->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(winui::AutomationProperties::getName(*view->loadingRing()), u"Dictionary");
}

}  // namespace
}  // namespace murmurquill
