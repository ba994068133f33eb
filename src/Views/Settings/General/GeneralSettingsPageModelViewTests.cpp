// Settings > General on a scripted page model alone: no preferences, hotkeys or devices behind it.
#include <gtest/gtest.h>

#include "Views/Settings/General/GeneralSettingsView.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Panels.h"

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
  GeneralSettingsUiState uiState() const override { return shown; }
  ObserverConnection addObserver(std::weak_ptr<IGeneralSettingsUiStateObserver> added) override {
    observer = std::move(added);
    return ObserverConnection();
  }
  void reportRefusedCommand(const char*, std::string_view) noexcept override {}
  std::u16string foldForSearch(std::u16string_view text) const override { return std::u16string(text); }

  void publish(GeneralSettingsUiState next) {
    shown = std::move(next);
    if (const auto live = observer.lock()) live->onGeneralSettingsUiStateChanged(shown);
  }
  void sent(std::string command) { commands.push_back(std::move(command)); }

  GeneralSettingsUiState shown;
  std::weak_ptr<IGeneralSettingsUiStateObserver> observer;
  std::vector<std::string> commands;
};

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
    auto& s = model->shown;
    s.preferenceRevision = 3;
    s.title = u"General";
    s.hotkeys.title = u"Hotkeys";
    s.hotkeys.preferencesReady = true;
    s.hotkeys.canAddDictation = true;
    s.hotkeys.dictationRows = {shortcutRow(1, "shortcut:a", u"Right Alt"), shortcutRow(2, "shortcut:b", u"F8")};
    s.hotkeys.handsFreeRows = {shortcutRow(3, "shortcut:c", u"F9")};
    s.audio.title = u"Audio";
    view = GeneralSettingsView::create(model, nullptr);
    show(view->root());
    ui.queue().runUntilIdle();
  }
  ~GeneralSettingsPageModelViewTest() override { view->close(); }

  std::shared_ptr<ScriptedGeneralSettingsPageModel> model = std::make_shared<ScriptedGeneralSettingsPageModel>();
  std::shared_ptr<GeneralSettingsView> view;
};

TEST_F(GeneralSettingsPageModelViewTest, AChangedShortcutRowLeavesTheOtherRowsAndSendsNothing) {
  const auto& dictation = view->hotkeyFeature(SettingsHotkeyFeature::dictation);
  ASSERT_EQ(dictation.rows.size(), 2u);
  const auto first = dictation.rows[0]->rowPanel;
  const auto second = dictation.rows[1]->rowPanel;
  const auto handsFree = view->hotkeyFeature(SettingsHotkeyFeature::handsFree).rows.at(0)->rowPanel;

  GeneralSettingsUiState next = model->shown;
  ++next.revision;
  next.hotkeys.dictationRows[1].displayText = u"F10";
  next.hotkeys.dictationRows[1].accessibleName = u"F10";
  model->publish(next);
  ui.queue().runUntilIdle();

  ASSERT_EQ(view->hotkeyFeature(SettingsHotkeyFeature::dictation).rows.size(), 2u);
  EXPECT_EQ(view->hotkeyFeature(SettingsHotkeyFeature::dictation).rows[0]->rowPanel, first);
  EXPECT_EQ(view->hotkeyFeature(SettingsHotkeyFeature::dictation).rows[1]->rowPanel, second)
      << "the changed row is brought up to date in place";
  EXPECT_EQ(view->hotkeyFeature(SettingsHotkeyFeature::dictation).rows[1]->state.displayText, u"F10");
  EXPECT_EQ(view->hotkeyFeature(SettingsHotkeyFeature::handsFree).rows.at(0)->rowPanel, handsFree);
  EXPECT_TRUE(model->commands.empty()) << "a render sends nothing back";
}

TEST_F(GeneralSettingsPageModelViewTest, AnotherPreferenceChangeKeepsTheShortcutRowsAndTheFocusInThem) {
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

  // A language or microphone change moves the preference revision; the shortcuts read the same.
  GeneralSettingsUiState next = model->shown;
  ++next.revision;
  ++next.preferenceRevision;
  model->publish(next);
  ui.queue().runUntilIdle();
  EXPECT_EQ(rowsOf(SettingsHotkeyFeature::dictation), dictation) << "no shortcut row is built again";
  EXPECT_EQ(rowsOf(SettingsHotkeyFeature::handsFree), handsFree);
  EXPECT_EQ(winui::FocusManager::getFocusedElement(*window->xamlRoot()), combo) << "focus survived";
  EXPECT_TRUE(model->commands.empty());

  // A kept row acts under the revision it now shows.
  winui::RoutedEventArgs click;
  const auto remove = view->hotkeyFeature(SettingsHotkeyFeature::dictation).rows[1]->removeButton;
  remove->click.invoke(remove, click);
  EXPECT_EQ(model->commands, std::vector<std::string>{"remove"});
}

}  // namespace
}  // namespace murmurquill
