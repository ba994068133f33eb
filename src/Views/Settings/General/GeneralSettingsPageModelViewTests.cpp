// Settings > General on a scripted page model alone: no preferences, hotkeys or devices behind it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Views/Settings/General/GeneralSettingsView.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

class ScriptedGeneralSettingsPageModel final : public IGeneralSettingsPageModel {
 public:
  void addHotkeyPreset(SettingsHotkeyFeature, HotkeyPreset, std::uint64_t) override { sent("add"); }
  void applyHotkeyPreset(SettingsHotkeyFeature, const std::string&, HotkeyPreset, std::uint64_t) override {
    sent("apply");
  }
  void beginHotkeyCapture(SettingsHotkeyFeature, const std::optional<std::string>&, std::uint64_t) override {
    sent("capture");
  }
  void cancelHotkeyCapture(SettingsHotkeyFeature, const std::string&, std::uint64_t) override { sent("cancel"); }
  void removeHotkey(SettingsHotkeyFeature, const std::string&, std::uint64_t) override { sent("remove"); }
  void resetHotkeys(std::uint64_t) override { sent("reset"); }
  void openLanguageSelector(std::uint64_t) override { sent("languages"); }
  void toggleLanguageOption(const std::string&, std::uint64_t) override { sent("toggle"); }
  void applyLanguageSelection(std::uint64_t) override { sent("apply languages"); }
  void closeLanguageSelector() override { sent("close languages"); }
  void setSelfLearningDictionary(bool) override { sent("self-learning"); }
  void setToneLearning(bool) override { sent("tone learning"); }
  void retryToneLearning() override { sent("retry"); }
  void openMicrophoneDialog(std::uint64_t) override { sent("microphones"); }
  void closeMicrophoneDialog() override { sent("close microphones"); }
  void openMicrophoneRanking() override { sent("ranking"); }
  void closeMicrophoneRanking() override { sent("close ranking"); }
  void moveMicrophone(const std::string&, std::int32_t, std::uint64_t) override { sent("move"); }
  void removeMicrophone(const std::string&, std::uint64_t) override { sent("remove microphone"); }
  void selectMicrophoneSource(const std::string&, std::uint64_t) override { sent("select"); }
  // Returns a copy of the last published record, or of what the fixture filled in if nothing has
  // been published yet.
  GeneralSettingsUiState uiState() const override { return shown; }
  // Holds one observer at a time, so a second call would replace the first. The reference is weak:
  // the model doesn't keep the view alive, and the returned connection is a default one tied to
  // nothing here.
  ObserverConnection addObserver(std::weak_ptr<IGeneralSettingsUiStateObserver> added) override {
    observer = std::move(added);
    return ObserverConnection();
  }
  // Counted apart from `commands`, so closing the page leaves the command log empty and a repeated
  // close can be told from a single one.
  void close() override { ++closes; }
  void reportRefusedCommand(const char*, std::string_view) noexcept override {}
  // Returns the text unchanged, so a search on this model matches case and accents exactly as
  // typed.
  std::u16string foldForSearch(std::u16string_view text) const override { return std::u16string(text); }

  // Stores the record before notifying, so an observer that asks for uiState() during the callback
  // gets the same record it was handed. The call is synchronous, and with no live observer only
  // the stored state changes.
  void publish(GeneralSettingsUiState next) {
    shown = std::move(next);
    if (const auto live = observer.lock()) live->onGeneralSettingsUiStateChanged(shown);
  }
  // Logs the command's name in call order and nothing else: the arguments are dropped and `shown`
  // is not touched. A command therefore never causes a render by itself; only publish() does.
  void sent(std::string command) { commands.push_back(std::move(command)); }

  GeneralSettingsUiState shown;
  std::weak_ptr<IGeneralSettingsUiStateObserver> observer;
  std::vector<std::string> commands;
  int closes = 0;
};

// Builds a removable row with two choices, a preset and the custom entry. `key` is what the row is
// matched by between records, while `id` and `text` may change under the same key. `text` is
// copied into displayText before it is moved into accessibleName; the other order would leave
// displayText with a moved-from string.
RecordingShortcutRowUiState shortcutRow(std::uint64_t key, std::string id, std::u16string text) {
  RecordingShortcutRowUiState row;
  row.renderKey = key;
  row.id = std::move(id);
  row.displayText = text;
  row.accessibleName = std::move(text);
  row.removable = true;
  row.options = {{1, u"Right Alt", false, false}, {hotkeyCustomOption, u"Custom", false, true}};
  return row;
}

class GeneralSettingsPageModelViewTest : public winUI::testing::KitFixture {
 protected:
  GeneralSettingsPageModelViewTest() {
    // The state has to be complete before the view is created below, because nothing is published
    // here and the tests expect the rows to be there from the start.
    auto& s = model->shown;
    s.preferenceRevision = 3;
    s.title = u"General";
    s.hotkeys.title = u"Hotkeys";
    s.hotkeys.preferencesReady = true;
    s.hotkeys.canAddDictation = true;
    // Keys 1 and 2 are the dictation rows and key 3 the hands-free row; the tests below rely on
    // these keys and on this order.
    s.hotkeys.dictationRows = {shortcutRow(1, "shortcut:a", u"Right Alt"), shortcutRow(2, "shortcut:b", u"F8")};
    s.hotkeys.handsFreeRows = {shortcutRow(3, "shortcut:c", u"F9")};
    s.audio.title = u"Audio";
    view = GeneralSettingsView::create(model, nullptr);
    show(view->root());
    ui.queue().runUntilIdle();
  }
  // Closes the view even when a test has left early on a failed ASSERT. In the closing test this
  // is a third close, which comes after that test has checked its count.
  ~GeneralSettingsPageModelViewTest() override { view->close(); }

  std::shared_ptr<ScriptedGeneralSettingsPageModel> model = std::make_shared<ScriptedGeneralSettingsPageModel>();
  std::shared_ptr<GeneralSettingsView> view;
};

TEST_F(GeneralSettingsPageModelViewTest, AChangedShortcutRowLeavesTheOtherRowsAndSendsNothing) {
  const auto& dictation = view->hotkeyFeature(SettingsHotkeyFeature::dictation);
  ASSERT_EQ(dictation.rows.size(), 2u);
  // Holding the panels here keeps them alive, so a rebuilt row could not reuse an old address and
  // pass for the same element.
  const auto first = dictation.rows[0]->rowPanel;
  const auto second = dictation.rows[1]->rowPanel;
  const auto handsFree = view->hotkeyFeature(SettingsHotkeyFeature::handsFree).rows.at(0)->rowPanel;

  GeneralSettingsUiState next = model->shown;
  ++next.revision;
  // Only the second row's texts change; its render key stays 2, and that is what lets the view
  // update it in place.
  next.hotkeys.dictationRows[1].displayText = u"F10";
  next.hotkeys.dictationRows[1].accessibleName = u"F10";
  model->publish(next);
  ui.queue().runUntilIdle();

  ASSERT_EQ(view->hotkeyFeature(SettingsHotkeyFeature::dictation).rows.size(), 2u);
  EXPECT_EQ(view->hotkeyFeature(SettingsHotkeyFeature::dictation).rows[0]->rowPanel, first);
  EXPECT_EQ(view->hotkeyFeature(SettingsHotkeyFeature::dictation).rows[1]->rowPanel, second)
      << "the changed row is brought up to date in place";
  // Equal panels alone would also pass if the view had ignored the record, so the new text has to
  // be seen on the row as well.
  EXPECT_EQ(view->hotkeyFeature(SettingsHotkeyFeature::dictation).rows[1]->state.displayText, u"F10");
  EXPECT_EQ(view->hotkeyFeature(SettingsHotkeyFeature::handsFree).rows.at(0)->rowPanel, handsFree);
  EXPECT_TRUE(model->commands.empty()) << "a render sends nothing back";
}

// The desktop's line under the shortcut setting is a part of its own: it comes and goes with the
// record, and the shortcut rows (and the focus in them) stay as they are.
TEST_F(GeneralSettingsPageModelViewTest, TheShortcutsDesktopLineComesAndGoesAloneWithTheRecord) {
  const auto& line = view->parts().shortcutNotice;
  ASSERT_TRUE(line);
  EXPECT_EQ(line->visibility(), winui::Visibility::Collapsed);
  const auto combo = view->hotkeyFeature(SettingsHotkeyFeature::dictation).rows[0]->comboBox;
  combo->focus(winui::FocusState::Programmatic);

  struct Step {
    std::u16string notice;
    winui::Visibility visibility;
  };
  const Step steps[] = {
      {u"On this desktop the hotkey works only while an application running under XWayland has the focus.",
       winui::Visibility::Visible},
      {u"The desktop binds this shortcut to ALT_R; its shortcut settings change the keys.", winui::Visibility::Visible},
      {u"", winui::Visibility::Collapsed},
  };
  // Each pass starts from the last published record, so the steps build on one another: the line
  // appears, changes its text while visible, then collapses.
  for (const auto& step : steps) {
    // Narrows UTF-16 to char one unit at a time, which is lossless only because the notices are
    // plain ASCII.
    SCOPED_TRACE(std::string(step.notice.begin(), step.notice.end()));
    GeneralSettingsUiState next = model->shown;
    ++next.revision;
    next.hotkeys.desktopNotice = step.notice;
    model->publish(next);
    // Checked right after publish() without running the queue, so the line has to be updated
    // inside the notification itself.
    EXPECT_EQ(line->visibility(), step.visibility);
    // With an empty notice only the collapse is checked; the text left in the hidden line is not
    // pinned down.
    if (!step.notice.empty()) {
      EXPECT_EQ(line->text(), step.notice);
    }
    EXPECT_EQ(view->hotkeyFeature(SettingsHotkeyFeature::dictation).rows[0]->comboBox, combo);
    EXPECT_EQ(winui::FocusManager::getFocusedElement(*window->xamlRoot()), combo);
  }
  EXPECT_TRUE(model->commands.empty()) << "a render sends nothing back";
}

// Closing the page closes its model once, and its controls send nothing after.
TEST_F(GeneralSettingsPageModelViewTest, ClosingThePageClosesItsModelOnce) {
  view->close();
  view->close();
  EXPECT_EQ(model->closes, 1);
  // The parts are still reachable after the close, so their controls can be invoked to show that
  // they no longer send anything.
  view->parts().languagesChange->invoke();
  view->parts().microphoneChange->invoke();
  view->parts().resetButton->invoke();
  GeneralSettingsUiState next = model->shown;
  ++next.revision;
  next.audio.languagesSummary = u"after close";
  const auto renders = view->renderCount();
  // Called on the view directly rather than through publish(), so the check does not depend on the
  // model still holding the observer. An unchanged render count shows that the late record was
  // ignored.
  view->onGeneralSettingsUiStateChanged(next);
  EXPECT_EQ(view->renderCount(), renders);
  EXPECT_TRUE(model->commands.empty());
}

// A record that keeps the preference revision (a language or microphone change) leaves the
// shortcut rows and the focus in them alone; another revision (the preferences of another
// account) makes every row again, so that nothing left open on a row acts for that account.
TEST_F(GeneralSettingsPageModelViewTest, OnlyAnotherPreferenceRevisionMakesTheShortcutRowsAgain) {
  // Returns the panels as owning pointers in row order, so comparing two results checks identity,
  // order and count at once, and panels that were replaced stay alive for the comparison.
  const auto rowsOf = [&](SettingsHotkeyFeature feature) {
    std::vector<std::shared_ptr<winui::StackPanel>> panels;
    for (const auto& row : view->hotkeyFeature(feature).rows) panels.push_back(row->rowPanel);
    return panels;
  };
  const auto dictation = rowsOf(SettingsHotkeyFeature::dictation);
  const auto handsFree = rowsOf(SettingsHotkeyFeature::handsFree);
  const auto combo = view->hotkeyFeature(SettingsHotkeyFeature::dictation).rows[0]->comboBox;
  combo->focus(winui::FocusState::Programmatic);
  ASSERT_EQ(winui::FocusManager::getFocusedElement(*window->xamlRoot()), combo);

  GeneralSettingsUiState next = model->shown;
  // Only `revision` moves; preferenceRevision stays at 3, so this record must not rebuild the
  // shortcut rows.
  ++next.revision;
  model->publish(next);
  ui.queue().runUntilIdle();
  EXPECT_EQ(rowsOf(SettingsHotkeyFeature::dictation), dictation) << "no shortcut row is built again";
  EXPECT_EQ(rowsOf(SettingsHotkeyFeature::handsFree), handsFree);
  EXPECT_EQ(winui::FocusManager::getFocusedElement(*window->xamlRoot()), combo) << "focus survived";
  EXPECT_TRUE(model->commands.empty());

  // Opened on the old row's combo box, which the local pointer keeps alive, so it can still be
  // asked about its drop-down after the row has been replaced.
  combo->setIsDropDownOpen(true);
  ++next.revision;
  // Goes from 3 to 4 while the rows keep their keys and contents, so the revision is the only
  // reason left for building them again.
  ++next.preferenceRevision;
  model->publish(next);
  ui.queue().runUntilIdle();
  const auto rebuilt = rowsOf(SettingsHotkeyFeature::dictation);
  ASSERT_EQ(rebuilt.size(), dictation.size());
  // Compared row by row, because two unequal vectors would only prove that at least one panel was
  // replaced.
  for (std::size_t i = 0; i < rebuilt.size(); ++i) EXPECT_NE(rebuilt[i], dictation[i]) << "row " << i;
  EXPECT_NE(rowsOf(SettingsHotkeyFeature::handsFree), handsFree);
  EXPECT_FALSE(combo->isDropDownOpen()) << "the drop-down closed with its row";
  EXPECT_TRUE(model->commands.empty());

  // The new rows act under the revision they were made for.
  winui::RoutedEventArgs click;
  // Fetched after the rebuild, so the click goes to the new second row. The log was empty just
  // before, so it must now hold exactly one "remove".
  const auto remove = view->hotkeyFeature(SettingsHotkeyFeature::dictation).rows[1]->removeButton;
  remove->click.invoke(remove, click);
  EXPECT_EQ(model->commands, std::vector<std::string>{"remove"});
}

// The shortcut rows are keyed by render key: a row keeps its element (and the focus inside it)
// while its key stays, edited or not, the panel shows the rows in the record's order, a new key
// gets a new row and a key that left takes its row with it.
TEST_F(GeneralSettingsPageModelViewTest, ShortcutRowsKeepTheirElementsAndTheFocusByRenderKey) {
  using Feature = SettingsHotkeyFeature;
  // Looks the key up in the view's current rows on every call, so the answer follows the latest
  // render; null means that no row has the key.
  const auto panelOf = [&](std::uint64_t key) -> std::shared_ptr<winui::StackPanel> {
    for (const auto& row : view->hotkeyFeature(Feature::dictation).rows)
      if (row->state.renderKey == key) return row->rowPanel;
    return nullptr;
  };
  // The panel last known for each key. It is updated as steps add and remove keys, so a later step
  // is compared with the state the earlier ones left.
  std::map<std::uint64_t, std::shared_ptr<winui::StackPanel>> seen{{1, panelOf(1)}, {2, panelOf(2)}};
  // This is the row with key 2, which is present in all three steps, so the focus can be expected
  // to stay on it throughout.
  const auto focused = view->hotkeyFeature(Feature::dictation).rows.at(1)->comboBox;
  focused->focus(winui::FocusState::Keyboard);
  ASSERT_EQ(winui::FocusManager::getFocusedElement(*window->xamlRoot()), focused);
  const auto handsFree = view->hotkeyFeature(Feature::handsFree).rows.at(0)->rowPanel;

  struct Step {
    std::string_view name;
    std::vector<RecordingShortcutRowUiState> rows;
    // `kept` keys must have the same panel as before, `fresh` keys a panel not seen before, and
    // `gone` keys none.
    std::vector<std::uint64_t> kept, fresh, gone;
  };
  // The dictation keys go from 1, 2 to 1, 4, 2, then to 4, 1, 2 and finally 4, 2. In the first
  // step key 1 also changes its id and text, which must not cost it its panel.
  const Step steps[] = {
      {"an edited row keeps its element and a new key between rows gets its own",
       {shortcutRow(1, "shortcut:e", u"Right Ctrl"), shortcutRow(4, "shortcut:d", u"F7"),
        shortcutRow(2, "shortcut:b", u"F8")},
       {1, 2},
       {4},
       {}},
      {"a new order moves the elements", {shortcutRow(4, "shortcut:d", u"F7"), shortcutRow(1, "shortcut:e", u"Right Ctrl"),
        shortcutRow(2, "shortcut:b", u"F8")}, {1, 2, 4}, {}, {}},
      {"a key that left takes its row", {shortcutRow(4, "shortcut:d", u"F7"), shortcutRow(2, "shortcut:b", u"F8")},
       {2, 4},
       {},
       {1}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    std::map<std::uint64_t, std::shared_ptr<winui::StackPanel>> gone;
    // Copied out so that the panel outlives its row and can be searched for in the rows panel
    // afterwards, even once its entry in `seen` is erased.
    for (const auto key : step.gone) gone[key] = seen.at(key);
    GeneralSettingsUiState next = model->shown;
    ++next.revision;
    next.hotkeys.dictationRows = step.rows;
    model->publish(next);
    ui.queue().runUntilIdle();

    const auto& feature = view->hotkeyFeature(Feature::dictation);
    ASSERT_EQ(feature.rows.size(), step.rows.size());
    for (const auto key : step.kept) EXPECT_EQ(panelOf(key), seen.at(key)) << key << " kept its element";
    for (const auto key : step.fresh) {
      ASSERT_TRUE(panelOf(key)) << key;
      // Runs before the new panel is stored in `seen`, otherwise it would be compared with itself.
      // Key 4 in the first step is checked against the panels of keys 1 and 2.
      for (const auto& [other, panel] : seen) EXPECT_NE(panelOf(key), panel) << key << " is a new element";
      seen[key] = panelOf(key);
    }
    for (const auto& [key, panel] : gone) {
      EXPECT_FALSE(panelOf(key)) << key;
      // A negative index means the panel is not among the children; a row dropped from the view's
      // list but left on screen would fail here.
      EXPECT_LT(feature.rowsPanel->children().indexOf(panel), 0) << key << " left the panel";
      seen.erase(key);
    }
    // The rows, the panel and the texts follow the record's order.
    ASSERT_EQ(feature.rowsPanel->children().size(), step.rows.size());
    for (std::size_t i = 0; i < step.rows.size(); ++i) {
      EXPECT_EQ(feature.rows[i]->state.renderKey, step.rows[i].renderKey) << i;
      EXPECT_EQ(feature.rowsPanel->children().at(i), panelOf(step.rows[i].renderKey)) << i;
      EXPECT_EQ(feature.rows[i]->captureBox->text(), step.rows[i].displayText) << i;
    }
    EXPECT_EQ(winui::FocusManager::getFocusedElement(*window->xamlRoot()), focused) << "the focus stayed";
    EXPECT_EQ(view->hotkeyFeature(Feature::handsFree).rows.at(0)->rowPanel, handsFree);
  }
  EXPECT_TRUE(model->commands.empty()) << "a render sends nothing back";
}

// Builds an enabled row. The id identifies the microphone between records, so a row with the same
// id and another label counts as edited, not as new.
MicrophoneRowUiState microphoneRow(std::string id, std::u16string label) {
  MicrophoneRowUiState row;
  row.id = std::move(id);
  row.label = std::move(label);
  row.enabled = true;
  return row;
}

// The microphone rows are the dialog list's own items, keyed by microphone: a new order moves
// the items, an edited row is drawn again inside its item, which keeps the focus, an unchanged
// row is left alone, a new microphone gets a new item and one that left takes its item along.
TEST_F(GeneralSettingsPageModelViewTest, MicrophoneRowsKeepTheirItemsAcrossReordersAndEdits) {
  GeneralSettingsUiState opened = model->shown;
  ++opened.revision;
  opened.audio.microphoneDialog.open = true;
  opened.audio.microphoneDialog.title = u"Microphone";
  opened.audio.microphoneDialog.rows = {microphoneRow("a", u"Microphone A"), microphoneRow("b", u"Microphone B"),
                                        microphoneRow("c", u"Microphone C")};
  opened.audio.microphoneDialog.editRankingLabel = u"Edit ranking";  // the dialog's one action
  model->publish(opened);
  ui.queue().runUntilIdle();
  ASSERT_EQ(view->dialogKind(), GeneralSettingsView::DialogKind::microphone);
  ASSERT_EQ(view->microphoneRows().size(), 3u);

  // The pair tells the outcomes apart: same item and same border means left alone, same item with
  // another border means drawn again, another item means a new row.
  struct Shown {
    std::shared_ptr<winui::ListViewItem> item;
    std::shared_ptr<winui::Border> border;
  };
  // Keyed by id, so the map says nothing about order; the order is checked separately at the end
  // of each step.
  const auto shownRows = [&] {
    std::map<std::string, Shown> rows;
    for (const auto& row : view->microphoneRows()) rows[row.state.id] = {row.listItem, row.border};
    return rows;
  };
  auto seen = shownRows();
  // Microphone "b" is in all three steps: it is redrawn in the first and moved or left in place
  // after that, so the focus is tested against both an edit and a reorder.
  const auto focused = seen.at("b").item;
  focused->focus(winui::FocusState::Keyboard);
  ASSERT_EQ(winui::FocusManager::getFocusedElement(*window->xamlRoot()), focused);

  struct Step {
    std::string_view name;
    std::vector<MicrophoneRowUiState> rows;
    std::vector<std::string> unchanged, redrawn, fresh, gone;
  };
  // The order goes from a, b, c with a new label for b, to c, a, b, and then to c, d, b. Each list
  // repeats "Headset B" after the edit, so b counts as unchanged from the second step on.
  const Step steps[] = {
      {"an edited row is drawn again in its item",
       {microphoneRow("a", u"Microphone A"), microphoneRow("b", u"Headset B"), microphoneRow("c", u"Microphone C")},
       {"a", "c"},
       {"b"},
       {},
       {}},
      {"a new order moves the items",
       {microphoneRow("c", u"Microphone C"), microphoneRow("a", u"Microphone A"), microphoneRow("b", u"Headset B")},
       {"a", "b", "c"},
       {},
       {},
       {}},
      {"a new microphone gets an item and one that left takes its own",
       {microphoneRow("c", u"Microphone C"), microphoneRow("d", u"Microphone D"), microphoneRow("b", u"Headset B")},
       {"b", "c"},
       {},
       {"d"},
       {"a"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    GeneralSettingsUiState next = model->shown;
    ++next.revision;
    next.audio.microphoneDialog.rows = step.rows;
    model->publish(next);
    ui.queue().runUntilIdle();

    // `seen` still describes the step before, so both sides of the change are at hand for the
    // comparisons below.
    const auto now = shownRows();
    ASSERT_EQ(now.size(), step.rows.size());
    for (const auto& id : step.unchanged) {
      EXPECT_EQ(now.at(id).item, seen.at(id).item) << id;
      EXPECT_EQ(now.at(id).border, seen.at(id).border) << id << " was left alone";
    }
    for (const auto& id : step.redrawn) {
      EXPECT_EQ(now.at(id).item, seen.at(id).item) << id << " kept its item";
      EXPECT_NE(now.at(id).border, seen.at(id).border) << id << " was drawn again";
    }
    for (const auto& id : step.fresh) {
      for (const auto& [other, row] : seen) EXPECT_NE(now.at(id).item, row.item) << id << " is a new item";
    }
    const auto& items = view->parts().microphoneList->items();
    for (const auto& id : step.gone) {
      EXPECT_FALSE(now.contains(id));
      // The item of a removed microphone can still be looked up because `seen` is replaced only at
      // the end of the pass.
      for (const auto& item : items) EXPECT_NE(item.object(), seen.at(id).item) << id << " left the list";
    }
    // The list's items, the page's rows and the record agree on the order.
    ASSERT_EQ(items.size(), step.rows.size());
    for (std::size_t i = 0; i < step.rows.size(); ++i) {
      EXPECT_EQ(view->microphoneRows()[i].state.id, step.rows[i].id) << i;
      EXPECT_EQ(items[i].object(), now.at(step.rows[i].id).item) << i;
    }
    EXPECT_EQ(winui::FocusManager::getFocusedElement(*window->xamlRoot()), focused) << "the focus stayed";
    // Has to come last. The redrawn border of b becomes the one the next step compares with;
    // against the borders from the start, b would look redrawn in every later step.
    seen = now;
  }
  EXPECT_TRUE(model->commands.empty()) << "a render sends nothing back";
}

}  // namespace
}  // namespace murmurquill
