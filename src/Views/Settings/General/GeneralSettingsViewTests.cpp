// The General section over its real view model: the preferences on a temporary folder, the
// hotkey service over the scripted input bus, small fakes for the dictionary, the microphone
// selection and the tone session. Input goes through the UI layer's input functions.

#include "Views/Settings/General/GeneralSettingsView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ViewModels/RootWindow/Settings/General/GeneralSettingsPageServices.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsTestSupport.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "Views/Shared/Controls/WinUI/MessageToast.h"
#include "platform/winui/Animation.h"
#include "platform/winui/Composition.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Input.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Layout.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Menus.h"
#include "platform/winui/Panels.h"
#include "platform/winui/PointerCapture.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/Transforms.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
namespace keys = platform::input::keys;
using namespace generalsettingstest;
using Feature = SettingsHotkeyFeature;
using Status = RecordingShortcutRowStatus;

// Each input is three numbers, and the second one counts: rightCtrlInput and leftCtrlInput share
// 0x1D and differ there alone. Comparisons of whole shortcuts in the tests below therefore tell
// the right key from the left one.
constexpr RecordingShortcutInput rightAltInput{0x38, 1, 0};
constexpr RecordingShortcutInput rightCtrlInput{0x1D, 1, 0};
constexpr RecordingShortcutInput leftCtrlInput{0x1D, 0, 0};
constexpr RecordingShortcutInput leftShiftInput{0x2A, 0, 0};
constexpr RecordingShortcutInput keyKInput{0x25, 0, 0};
// This is the key as the scripted input bus sends it, while keyKInput is the same key as a stored
// shortcut holds it. The 0x25 in both has to stay equal, or the capture test would press one key
// and expect another.
constexpr platform::input::Key letterK{0x4B, 0x25, false};

RecordingShortcut shortcut(std::vector<RecordingShortcutInput> inputs) { return RecordingShortcut{std::move(inputs)}; }
// The inputs stand in the order in which the capture test presses the keys: Ctrl, Shift, K. The
// test compares the whole stored shortcut with this value, so a change here needs the same change
// in the keys it sends.
const RecordingShortcut capturedShortcut = shortcut({leftCtrlInput, leftShiftInput, keyKInput});

// Keeps every diagnostic line, as the process's log would.
class CollectedLines final : public IRecordingDiagnosticSink {
 public:
  void write(std::string line) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::string text() const {
    std::string all;
    for (const auto& line : lines()) all += line;
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The ranked microphones: moves, choices and removals are recorded and applied to the order.
class ScriptedMicrophoneSelection final : public IMicrophoneSelectionService {
 public:
  // Builds five options whose ids run from "microphone-endpoint:{a}" to "microphone-endpoint:{e}".
  // The first is the selected one and the last is unavailable and removable; the ranking tests
  // count on both the number and these positions.
  ScriptedMicrophoneSelection() {
    for (const auto* id : {"a", "b", "c", "d", "e"}) {
      MicrophoneOption option;
      option.id = std::string("microphone-endpoint:{") + id + "}";
      option.providerId = "windows";
      option.sourceId = std::string("{") + id + "}";
      // Turns the id's letter into its capital for the name: for "c", 'c' - 'a' + 'A' is 'C',
      // which gives "Microphone C".
      option.displayName = u"Microphone " + std::u16string(1, static_cast<char16_t>(id[0] - 'a' + 'A'));
      option.isAvailable = true;
      current.options.push_back(option);
    }
    current.options[0].isSelected = true;
    current.options[4].isAvailable = false;
    current.options[4].isRemovable = true;
  }
  MicrophoneSelectionState state() const override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IMicrophoneSelectionObserver> observer) override {
    return observers.add(observer);
  }
  void moveOption(std::string_view id, std::int32_t step) override {
    // The request is recorded before the range check, so a step that leads out of the list still
    // shows in moves. That is what lets a test prove that the page itself sent nothing, rather
    // than that this fake ignored it.
    moves.emplace_back(std::string(id), step);
    auto& options = current.options;
    const auto at = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.id == id; });
    const auto from = at - options.begin();
    const auto to = from + step;
    // A target outside the list changes nothing and tells no observer.
    if (to < 0 || to >= static_cast<std::ptrdiff_t>(options.size())) return;
    // The option is copied first because erase ends the life of what the iterator points at. The
    // target index counts in the list without the option, so the option lands exactly step places
    // away: moving a by 3 in a b c d e leaves b c d e, and inserting at index 3 gives b c d a e.
    auto moved = *at;
    options.erase(at);
    options.insert(options.begin() + to, moved);
    publish();
  }
  // Choosing and removing are recorded and leave the options as they are: the row stays selected
  // or listed as before, and tests read the selected and removed lists instead of the shown state.
  void selectOption(std::string_view id) override { selected.emplace_back(id); }
  void removeOption(std::string_view id) override { removed.emplace_back(id); }
  void answerNewMicrophonePrompt(std::string_view, std::uint64_t, bool) override {}
  void dismissNotice(std::uint64_t) override {}
  void dismissBluetoothWarning(std::uint64_t) override {}
  // The revision goes up before the observers are told, so each notification carries a number that
  // the one before it did not have.
  void publish() {
    ++current.revision;
    observers.notify(&IMicrophoneSelectionObserver::onMicrophoneSelectionChanged, current);
  }
  MicrophoneSelectionState current;
  ObserverList<IMicrophoneSelectionObserver> observers;
  std::vector<std::pair<std::string, std::int32_t>> moves;
  std::vector<std::string> selected, removed;
};

// Builds the page over fakes that the fixture owns. A test first sets the fakes up, then calls
// open(), acts through tapOn() or the page's controls, and calls settle() before it reads the
// result. The page's services point into these members, so the page has to go before they do.
class GeneralSettingsPageTest : public winUI::testing::KitFixture {
 protected:
  GeneralSettingsPageTest() {
    window->appWindow().resize({1000, 1600});
    h.signIn("a");
    // The sink is shared by the whole process. The one in place before is kept here and put back
    // by the destructor; otherwise later tests would go on writing into this test's lines.
    previousSink = recordingDiagnosticSink.exchange(diagnostics);
    dictionary.current.loaded = true;
  }
  ~GeneralSettingsPageTest() override {
    // The page is closed and let go while the fakes it uses still exist and while the test's own
    // sink is still in place, so whatever closing logs stays with this test. A test that opened no
    // page has nothing to close.
    if (page) page->close();
    page.reset();
    recordingDiagnosticSink.store(previousSink);
  }

  // Makes a new toast, view model and page on every call. A test that calls it twice closes the
  // former page first. Without withMicrophones the view model gets no microphone selection, so the
  // five scripted microphones are out of play.
  void open(bool withMicrophones = false) {
    // Commands go to h.commands when the test has set one, and to the preferences themselves
    // otherwise.
    GeneralSettingsPageServices services{
        GeneralSettingsDependencies{h.hotkeys, h.preferences, h.commands ? *h.commands : h.preferences, h.localizer},
        nullptr,
        nullptr,
        nullptr,
        {}};
    services.viewModel.metrics = &h.metrics;
    // Each entry is an id, the English name and the language's own name. The selector test
    // searches by both names and expects the unselected languages in this order, so reordering or
    // renaming an entry changes its expected lists.
    services.viewModel.languageOptions = {{"en", u"English", u"English"},
                                          {"de", u"German", u"Deutsch"},
                                          {"fr", u"French", u"Français"},
                                          {"ja", u"Japanese", u"日本語"}};
    if (withMicrophones) services.viewModel.microphoneSelection = &microphones;
    services.viewModel.shortcutNotice = &shortcutNotice;
    services.dictionary = &dictionary;
    services.learnedLanguages = learned;
    services.tone = &tone;
    toast = winUI::MessageToast::create(*root);
    // The services are moved into the model here, so every fake has to be filled in above this
    // line.
    page = GeneralSettingsView::create(makeGeneralSettingsPageModel(std::move(services), h.ui), toast);
    show(page->root());
    settle();
  }
  // Runs the preferences' work and the page's posted renders until nothing is left.
  void settle() {
    // The two sides feed each other: finished preference work can post a render, and a handler run
    // from the queue can start new preference work. One pass over each could stop halfway, so they
    // take turns for four rounds. The layout follows, so positions read afterwards belong to the
    // last render.
    for (int i = 0; i < 4; ++i) {
      h.settle();
      ui.queue().runUntilIdle();
    }
    window->xamlRoot()->updateLayout();
  }
  winui::XamlRoot& xamlRoot() { return *window->xamlRoot(); }
  // The diagnostic lines of commands the view model refused.
  std::vector<std::string> refusalLines() const {
    std::vector<std::string> found;
    // Refusals are recognised by this stage text in the log line. Tests that expect no refusal
    // count on it matching what the view model writes; the account switch test, which expects one
    // line for each command, is the one that notices when the text changes.
    for (const auto& line : diagnostics->lines())
      if (line.find("stage=general_settings_command_refused") != std::string::npos) found.push_back(line);
    return found;
  }
  std::size_t refusals() const { return refusalLines().size(); }
  // Gives the middle of the element in the coordinates that the input functions take. The layout
  // is brought up to date first, since size and position come from the last layout pass. An
  // element 80 wide and 32 high gives its local point (40, 16), mapped to the window.
  winui::Point centre(const winui::UIElement& e) {
    xamlRoot().updateLayout();
    const auto size = e.renderSize();
    return winui::transformPoint(e, nullptr, {size.width / 2, size.height / 2});
  }
  // Settles after the tap, so the caller sees the command's effect already stored and rendered. A
  // test that needs the moment before the render has to invoke the control directly.
  void tapOn(const winui::UIElement& e) {
    winui::tap(xamlRoot(), centre(e));
    settle();
  }
  const GeneralSettingsView::HotkeyFeatureControls& feature(Feature f) { return page->hotkeyFeature(f); }
  // Opens the row's drop-down and taps the entry whose label is `label`.
  void choosePreset(const GeneralSettingsView::HotkeyRow& row, std::u16string_view label) {
    // The entries have to be laid out before one can be tapped, hence the opening and the settling
    // before the search.
    row.comboBox->setIsDropDownOpen(true);
    settle();
    for (const auto& [id, item] : row.items) {
      if (item->content().get<std::u16string>() == label) {
        // The loop must end with this tap. The command can make the page build its rows again, and
        // the list of items being walked belongs to the old row.
        tapOn(*item);
        return;
      }
    }
    // This failure does not stop the test, which then also reports its own unmet expectations.
    ADD_FAILURE() << "no preset " << utf8(std::u16string(label));
  }
  // Reads the shortcuts from the preferences and not from the page, so a check on the result
  // proves that the command arrived in the record. A value of another type makes any_cast throw,
  // which fails the test.
  RecordingHotkeyConfiguration stored() const {
    return std::any_cast<RecordingHotkeyConfiguration>(*h.preferences.value("recording.hotkeys"));
  }
  // Lists the languages as the user reads them from top to bottom. The place is the check box's
  // grid row, so the names are sorted by that number: with 日本語 in row 1 and Deutsch in row 2, 日本語
  // comes first, in whatever order the page holds its options. Collapsed boxes, which the search
  // has hidden, are left out.
  std::vector<std::u16string> visibleLanguages() const {
    std::vector<std::pair<std::int32_t, std::u16string>> shown;
    for (const auto& option : page->languageOptions()) {
      if (option.checkBox->visibility() == winui::Visibility::Collapsed) continue;
      shown.emplace_back(winui::Grid::getRow(*option.checkBox), nativeName(*option.checkBox));
    }
    std::sort(shown.begin(), shown.end());
    std::vector<std::u16string> names;
    for (const auto& [row, name] : shown) names.push_back(name);
    return names;
  }
  // The label is a stack of text lines with the language's own name first. A box with no such
  // stack gives an empty name and so matches no language a test asks for.
  static std::u16string nativeName(const winui::CheckBox& box) {
    auto lines = box.content().get<std::shared_ptr<winui::StackPanel>>();
    return lines ? std::dynamic_pointer_cast<winui::TextBlock>(lines->children().at(0))->text() : u"";
  }
  // Gives null when no option has this name, so a caller checks the result before tapping it where
  // the option might be absent.
  std::shared_ptr<winui::CheckBox> languageBox(std::u16string_view native) const {
    for (const auto& option : page->languageOptions())
      if (nativeName(*option.checkBox) == native) return option.checkBox;
    return nullptr;
  }
  // Typed characters go to the focused element, so the box is focused first. Clearing it makes
  // each search start afresh: after "DEU", typing "deu" would otherwise search for "DEUdeu". An
  // empty text just clears the search.
  void typeSearch(std::u16string_view text) {
    page->parts().searchBox->focus(winui::FocusState::Programmatic);
    page->parts().searchBox->setText(u"");
    winui::typeText(xamlRoot(), text);
    settle();
  }

  // Members are destroyed from the last to the first, so the toast and the fakes go before the
  // harness, which stands first for that reason of order. Keep what the page uses above the page.
  Harness h;
  std::shared_ptr<testing::CollectedDiagnosticLines> diagnostics =
      std::make_shared<testing::CollectedDiagnosticLines>();
  std::shared_ptr<IRecordingDiagnosticSink> previousSink;
  FakeDictionarySession dictionary;
  std::shared_ptr<FakeLearnedLanguages> learned = std::make_shared<FakeLearnedLanguages>();
  ScriptedTone tone;
  ScriptedMicrophoneSelection microphones;
  ScriptedShortcutNotice shortcutNotice;
  std::shared_ptr<winUI::MessageToast> toast;
  std::shared_ptr<GeneralSettingsView> page;
};

// Three stages build on each other: the first account's record, a switch to a second account, and
// then states handed straight to the page by the test to see what a render keeps.
TEST_F(GeneralSettingsPageTest, RendersTheRecordAndCoalescesStatesIntoOneRender) {
  open();
  const auto& parts = page->parts();
  EXPECT_EQ(parts.languagesSummary->text(), u"English");
  EXPECT_TRUE(parts.languagesChange->isEnabled());
  ASSERT_EQ(feature(Feature::dictation).rows.size(), 1u);
  // This copy of the pointer keeps the first account's row alive after the page has dropped it.
  // The checks further down read its drop-down and its parent, and no new row can get its address
  // while it lives.
  const auto firstAccountsRow = feature(Feature::dictation).rows[0];
  const auto& first = *firstAccountsRow;
  EXPECT_EQ(first.comboBox->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(first.captureBox->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(first.removeButton->visibility(), winui::Visibility::Collapsed) << "the only shortcut cannot go";
  EXPECT_EQ(page->firstFocusTarget(), first.comboBox);
  ASSERT_TRUE(feature(Feature::dictation).addButton) << "there is a dictation row";
  // The double tap box repeats the dictation shortcut's text, and is empty when there is no
  // dictation shortcut.
  EXPECT_EQ(feature(Feature::handsFree).doubleTapBox->text(),
            h.hotkeys.effectiveConfiguration().dictation.empty() ? u"" : first.state.displayText);
  // Left open across the account switch, so that the test can see the drop-down close along with
  // its row.
  first.comboBox->setIsDropDownOpen(true);

  // Two changes before the UI thread runs (the account is signed out, then another signs in,
  // each telling the page at once): the page renders once, and shows the second.
  const auto renders = page->renderCount();
  h.preferences.unbindAccount();
  h.preferences.bindAccount({"test", "b"});
  EXPECT_EQ(page->renderCount(), renders) << "nothing renders inside the change";
  // Runs just the posted render. A full settle() would also finish reading the second account's
  // preferences, and the state in between, with the Change button off, could no longer be seen.
  h.ui.runUntilIdle();
  EXPECT_EQ(page->renderCount(), renders + 1);
  EXPECT_EQ(page->shownState().preferenceRevision, h.preferences.status().revision) << "the newer record";
  EXPECT_FALSE(parts.languagesChange->isEnabled()) << "the other account's preferences are still loading";
  settle();
  EXPECT_EQ(page->shownState().preferenceRevision, h.preferences.status().revision);
  EXPECT_TRUE(parts.languagesChange->isEnabled()) << "and show once they are read";
  // The other account's rows are its own, even for the same shortcut: the drop-down left open on
  // the first account's row closed with it.
  ASSERT_EQ(feature(Feature::dictation).rows.size(), 1u);
  EXPECT_NE(feature(Feature::dictation).rows[0], firstAccountsRow) << "every row is made again";
  EXPECT_FALSE(first.comboBox->isDropDownOpen());
  EXPECT_EQ(first.rowPanel->visualParent(), nullptr) << "and the old one taken out";
  const auto& row = *feature(Feature::dictation).rows[0];
  EXPECT_EQ(page->firstFocusTarget(), row.comboBox);
  // From here on the account stays the same, so the row object has to survive further renders.
  // Comparing pointers shows that it was kept and not replaced by an equal one.
  const auto renderedRow = feature(Feature::dictation).rows[0];
  h.ui.runUntilIdle();
  settle();
  EXPECT_EQ(feature(Feature::dictation).rows[0], renderedRow) << "renders of the same revision keep the row";

  // A row message that only changes its id (as every render gives it) rebuilds nothing: an open
  // drop-down stays open.
  auto withMessage = page->shownState();
  withMessage.hotkeys.dictationRows[0].message = RecordingShortcutRowMessage{1, 2, u"Taken by the system"};
  page->onGeneralSettingsUiStateChanged(withMessage);
  ui.queue().runUntilIdle();
  // Remembers which object shows the message. If the next render built the message again, the
  // presenter would hold another object even though the text is the same.
  const auto presenter = row.errorPresenter->content().object();
  ASSERT_TRUE(presenter);
  row.comboBox->setIsDropDownOpen(true);
  withMessage.hotkeys.dictationRows[0].message->id = 2;
  page->onGeneralSettingsUiStateChanged(withMessage);
  ui.queue().runUntilIdle();
  EXPECT_TRUE(row.comboBox->isDropDownOpen());
  EXPECT_EQ(row.errorPresenter->content().object(), presenter);

  // Not ready: both Change buttons off.
  auto notReady = page->shownState();
  // Changing this one flag in a copy of the shown state is enough to turn both buttons off; the
  // rest of the state stays as the page last showed it.
  notReady.audio.preferencesReady = false;
  page->onGeneralSettingsUiStateChanged(notReady);
  ui.queue().runUntilIdle();
  EXPECT_FALSE(parts.languagesChange->isEnabled());
  EXPECT_FALSE(parts.microphoneChange->isEnabled());
}

// The presets' drop-down: a separator takes its own 12 pixels between the presets it parts, no
// row of the presets' height (which showed as an empty row under "Left Alt").
TEST_F(GeneralSettingsPageTest, ThePresetSeparatorsTakeOnlyTheirOwnRoom) {
  open();
  const auto& row = *feature(Feature::dictation).rows[0];
  row.comboBox->setIsDropDownOpen(true);
  settle();
  struct Placed {
    double top, bottom;
    bool separator;
  };
  std::vector<Placed> placed;
  const auto& items = row.comboBox->items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The drop-down has to be open and laid out at this point: the containers are asked for their
    // place and height, which they get from layout.
    auto container = winui::as<winui::FrameworkElement>(row.comboBox->containerFromIndex(static_cast<std::int32_t>(i)));
    ASSERT_TRUE(container) << i;
    const double top = container->transformToVisual(nullptr).transformPoint({0, 0}).y;
    // A separator takes no input, and that is how it is told from a preset here.
    const bool separator = !container->isHitTestVisible();
    placed.push_back({top, top + container->actualHeight(), separator});
  }
  // At least three entries are needed for a separator to have a preset on both sides.
  ASSERT_GE(placed.size(), 3u);
  bool sawSeparator = false;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    SCOPED_TRACE(i);
    if (!placed[i].separator) continue;
    sawSeparator = true;
    // The heights and edges have to meet exactly. If the preset above ends at 100, the separator
    // runs from 100 to 112 and the next preset starts at 112. At either end of the list there is
    // no neighbour, so that side is not compared.
    EXPECT_DOUBLE_EQ(placed[i].bottom - placed[i].top, 12.0);
    if (i > 0) EXPECT_DOUBLE_EQ(placed[i].top, placed[i - 1].bottom) << "nothing between the preset above and it";
    if (i + 1 < placed.size()) EXPECT_DOUBLE_EQ(placed[i + 1].top, placed[i].bottom);
  }
  EXPECT_TRUE(sawSeparator);
  row.comboBox->setIsDropDownOpen(false);
  settle();
}

// The steps form one story, and each starts from what the one before stored: Right Alt, then Right
// Ctrl, then both, then Right Ctrl alone, then the captured keys, and at last Right Alt again. A
// step cannot be moved or dropped without changing the expectations after it.
TEST_F(GeneralSettingsPageTest, EachShortcutControlSendsItsCommand) {
  open();
  // This refers to the page's own controls, so reading dictation.rows again after a command gives
  // the current rows. A row copied out earlier may be one that the page has since replaced.
  const auto& dictation = feature(Feature::dictation);
  ASSERT_EQ(dictation.rows.size(), 1u);
  EXPECT_EQ(stored().dictation, std::vector{shortcut({rightAltInput})});

  // A preset from the drop-down replaces the shortcut.
  choosePreset(*dictation.rows[0], u"Right Ctrl");
  EXPECT_EQ(stored().dictation, std::vector{shortcut({rightCtrlInput})});
  ASSERT_EQ(dictation.rows.size(), 1u);

  // The Add menu adds a preset.
  tapOn(*dictation.addButton);
  ASSERT_TRUE(dictation.addMenu->isOpen());
  std::vector<std::u16string> labels;
  std::shared_ptr<winui::MenuFlyoutItem> rightAlt;
  for (const auto& item : dictation.addMenu->items()) {
    // Entries that are no plain menu item fail this cast and are left out of the labels.
    if (auto entry = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(item)) {
      labels.push_back(entry->text());
      if (entry->text() == u"Right Alt") rightAlt = entry;
    }
  }
  EXPECT_EQ(labels, (std::vector<std::u16string>{u"Left Alt", u"Right Ctrl", u"Right Alt", u"Settings_Custom"}))
      << "the menu never lists the row's own shortcut";
  ASSERT_TRUE(rightAlt);
  // The added shortcut joins the end of the list, so the new row is the second one, and with two
  // rows each can be removed.
  tapOn(*rightAlt);
  EXPECT_EQ(stored().dictation, (std::vector{shortcut({rightCtrlInput}), shortcut({rightAltInput})}));
  ASSERT_EQ(dictation.rows.size(), 2u);
  EXPECT_EQ(dictation.rows[0]->removeButton->visibility(), winui::Visibility::Visible);

  // Removal.
  tapOn(*dictation.rows[1]->removeButton);
  EXPECT_EQ(stored().dictation, std::vector{shortcut({rightCtrlInput})});
  ASSERT_EQ(dictation.rows.size(), 1u);

  // Custom starts a capture: the capture box shows and takes the focus once.
  const auto row = dictation.rows[0];
  choosePreset(*row, u"Settings_Custom");
  ASSERT_EQ(row->state.status, Status::capturing);
  EXPECT_EQ(row->comboBox->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(row->captureBox->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(winui::FocusManager::getFocusedElement(xamlRoot()), row->captureBox);
  EXPECT_FALSE(row->comboBox->isDropDownOpen());
  // Moves the focus away from the capture box on purpose. If a render of the running capture took
  // the focus again, the next check would find it back on the box.
  page->parts().resetButton->focus(winui::FocusState::Programmatic);
  auto again = page->shownState();
  // Alters a field that has nothing to do with shortcuts, so that the page gets a different state
  // with the same capture in it.
  again.audio.languagesSummary = u"rendered again";
  page->onGeneralSettingsUiStateChanged(again);
  settle();
  EXPECT_EQ(winui::FocusManager::getFocusedElement(xamlRoot()), page->parts().resetButton)
      << "a second render of the same capture leaves the focus alone";

  // The keys arrive through the scripted input bus.
  for (const auto& key : {keys::leftCtrl, keys::leftShift, letterK}) h.input.keyDown(key);
  for (const auto& key : {letterK, keys::leftShift, keys::leftCtrl}) h.input.keyUp(key);
  // The capture need not end within one settle(), so this repeats until the row's status changes.
  // The row is looked up anew on each round, because the render that ends the capture may put
  // another row in its place.
  hotkeytest::pumpUntil([&] {
    settle();
    return dictation.rows[0]->state.status != Status::capturing;
  });
  settle();
  EXPECT_EQ(stored().dictation, std::vector{capturedShortcut});
  ASSERT_EQ(dictation.rows.size(), 1u);
  EXPECT_EQ(dictation.rows[0]->comboBox->visibility(), winui::Visibility::Visible);

  // A capture cancelled from its row's button leaves the shortcut as it was.
  tapOn(*dictation.addButton);
  std::shared_ptr<winui::MenuFlyoutItem> custom;
  for (const auto& item : dictation.addMenu->items())
    if (auto entry = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(item);
        entry && entry->text() == u"Settings_Custom")
      custom = entry;
  ASSERT_TRUE(custom);
  tapOn(*custom);
  ASSERT_EQ(dictation.rows.size(), 2u) << "a capture of a new shortcut has its own row";
  ASSERT_EQ(dictation.rows[1]->state.status, Status::capturing);
  tapOn(*dictation.rows[1]->removeButton);
  EXPECT_EQ(dictation.rows.size(), 1u);
  EXPECT_EQ(stored().dictation, std::vector{capturedShortcut});

  // Reset.
  tapOn(*page->parts().resetButton);
  // Right Alt is also the shortcut the test began with, so the reset brings back the default and
  // not the last choice.
  EXPECT_EQ(stored().dictation, std::vector{shortcut({rightAltInput})});
  // runCommand catches whatever a command throws and logs it, so a failed command would not fail
  // the test by itself. An empty list of refusals shows that each step above went through.
  EXPECT_EQ(refusals(), 0u) << diagnostics->text();
}

// Holds the page in the short time when the account has changed and the page still shows the old
// one. Commands given then carry the old revision and have to be refused without an exception
// leaving the page.
TEST_F(GeneralSettingsPageTest, ACommandRacingAnAccountSwitchIsLoggedAndTheApplicationGoesOn) {
  open();
  const auto oldRow = feature(Feature::dictation).rows[0];
  const auto combo = oldRow->comboBox;
  // The account changes; the page has not rendered the new record yet (it waits on the UI thread).
  const auto shownRevision = page->shownState().preferenceRevision;
  h.preferences.unbindAccount();
  h.preferences.bindAccount({"test", "b"});
  // Without this the race would not exist: had the page already rendered the new record, the
  // commands below would be valid.
  ASSERT_EQ(page->shownState().preferenceRevision, shownRevision);
  struct Case {
    std::string_view name;
    std::function<void()> act;
    std::string command;
  };
  // The controls are invoked directly, because tapOn() settles, and settling would render the new
  // record and end the race after the first case. The last two cases reach the same command by
  // different ways, the button and the entry request.
  const Case cases[] = {
      {"reset", [&] { page->parts().resetButton->invoke(); }, "resetHotkeys"},
      {"languages", [&] { page->parts().languagesChange->invoke(); }, "openLanguageSelector"},
      {"microphone", [&] { page->parts().microphoneChange->invoke(); }, "openMicrophoneDialog"},
      {"entry request", [&] { page->applyEntryFocus(SettingsInitialFocus::microphoneSelector); },
       "openMicrophoneDialog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = refusals();
    EXPECT_NO_THROW(c.act());
    const auto lines = refusalLines();
    // Exactly one new line for each act: the command is refused once and not tried again.
    ASSERT_EQ(lines.size(), before + 1);
    // The command's name is the text given to runCommand, and the reason is the message of the
    // exception it caught. Renaming a command in the view means changing it in the table above as
    // well.
    EXPECT_NE(lines.back().find("command=" + c.command), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("Stale preference account"), std::string::npos) << lines.back();
  }
  // An exception that left a handler would have been collected by the UI layer, so an empty list
  // shows that it was caught inside the page.
  EXPECT_TRUE(winui::takeHandlerFailures().empty());
  EXPECT_FALSE(page->parts().dialog);
  settle();
  EXPECT_EQ(page->shownState().preferenceRevision, h.preferences.status().revision) << "the next render catches up";
  // The other account's row is its own, made for its preferences, even for the same shortcut.
  ASSERT_EQ(feature(Feature::dictation).rows.size(), 1u);
  EXPECT_NE(feature(Feature::dictation).rows[0]->comboBox, combo) << "the row is made again for the account";
  EXPECT_EQ(feature(Feature::dictation).rows[0]->preferenceRevision, h.preferences.status().revision);
  // A choice on the first account's row, whose drop-down was open across the switch, changes
  // nothing of the other account's shortcuts.
  const auto before = stored();
  const auto refusedBefore = refusals();
  bool chosen = false;
  // Zero stands for nothing found yet, and the loop keeps the first match. If no preset fits,
  // nothing is chosen below and the assertion on chosen stops the test.
  std::int32_t preset = 0;  // a preset other than the shortcut the row shows
  for (const auto& option : oldRow->state.options)
    if (!option.selected && (option.id == 1 || option.id == 3 || option.id == 4) && preset == 0) preset = option.id;
  for (const auto& [id, item] : oldRow->items) {
    if (id != preset) continue;
    const auto& entries = combo->items();
    // The combo box is set by position, and its entries are not the same list as the row's items,
    // so the position is found by looking for the item's own object.
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].object() == item) {
        // The old row is no longer part of the page and cannot be tapped, so the choice is made on
        // the control itself. This is what a late event from it would look like.
        combo->setSelectedIndex(static_cast<std::int32_t>(i));
        chosen = true;
      }
  }
  ASSERT_TRUE(chosen);
  settle();
  EXPECT_EQ(stored(), before) << "the choice reached the other account";
  // The choice is dropped before it becomes a command, so there is no refusal either.
  EXPECT_EQ(refusals(), refusedBefore);
}

// The desktop's word on the recording shortcut stands under the dictation shortcuts, in the
// hotkeys card; a new word of the desktop replaces it and leaves the shortcut rows alone.
TEST_F(GeneralSettingsPageTest, TheShortcutsDesktopLineStandsUnderTheSettingAndFollowsTheDesktop) {
  open();
  const auto& notice = page->parts().shortcutNotice;
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->visibility(), winui::Visibility::Collapsed) << "nothing to say, no line";
  page->close();
  page.reset();

  // The {0} is filled with the notice's text: the command line in the first message, and ALT_R in
  // the second.
  h.localizer.texts["Settings_ShortcutNoticeAddCompositorBinding"] =
      u"Add the compositor's key binding for this shortcut ({0}) to use it in every application.";
  h.localizer.texts["Settings_ShortcutNoticeDesktopBound"] =
      u"The desktop binds this shortcut to {0}; its shortcut settings change the keys.";
  shortcutNotice.said = {RecordingShortcutNoticeKind::addCompositorBinding, u"murmurquill --print-compositor-bindings"};
  open();
  const auto& shown = page->parts().shortcutNotice;
  EXPECT_EQ(shown->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(
      shown->text(),
      u"Add the compositor's key binding for this shortcut (murmurquill --print-compositor-bindings) to use it in "
      u"every application.");
  // In the hotkeys card, right after the dictation shortcuts' row.
  const auto card = std::dynamic_pointer_cast<winui::Panel>(shown->visualParent());
  ASSERT_TRUE(card);
  const auto& children = card->children();
  ASSERT_GE(children.size(), 2u);
  EXPECT_EQ(children.at(1), shown);
  const auto combo = feature(Feature::dictation).rows.at(0)->comboBox;
  bool underDictationRow = false;
  // Climbs from the combo box towards the root until it meets the card's first child. Reaching the
  // root without meeting it ends the loop with the flag still false.
  for (auto up = combo->visualParent(); up && !underDictationRow; up = up->visualParent())
    underDictationRow = up == children.at(0);
  EXPECT_TRUE(underDictationRow) << "the row above is the dictation shortcuts'";
  // The height comes from the last layout pass, so one is run first. A height above zero shows
  // that the line takes up room and is not just marked visible.
  xamlRoot().updateLayout();
  EXPECT_GT(shown->actualHeight(), 0.0);

  // The desktop answers later (its dialog answered): the page shows the new word by itself.
  const std::u16string bound = u"The desktop binds this shortcut to ALT_R; its shortcut settings change the keys.";
  shortcutNotice.answer({RecordingShortcutNoticeKind::desktopBound, u"ALT_R"});
  settle();
  EXPECT_EQ(shown->text(), bound);
  // The same combo box object is still there, so the new notice did not build the rows again and
  // cannot close a drop-down or end a capture.
  EXPECT_EQ(feature(Feature::dictation).rows.at(0)->comboBox, combo) << "the row keeps its controls";
  EXPECT_EQ(refusals(), 0u) << diagnostics->text();
}

TEST_F(GeneralSettingsPageTest, AfterCloseNothingActs) {
  open();
  const auto renders = page->renderCount();
  const auto shownRevision = page->shownState().preferenceRevision;
  // A change whose record waits on the UI thread when the page closes.
  h.preferences.unbindAccount();
  h.preferences.bindAccount({"test", "b"});
  // Makes sure that a record really is waiting. With an empty queue the checks on the unchanged
  // page would pass without testing the close.
  ASSERT_GT(h.ui.pending(), 0u);
  page->close();
  auto later = page->shownState();
  later.audio.languagesSummary = u"after close";
  // Covers the other ways in after the waiting record: a state sent directly, the three buttons
  // and an entry request.
  page->onGeneralSettingsUiStateChanged(later);
  page->parts().languagesChange->invoke();
  page->parts().microphoneChange->invoke();
  page->parts().resetButton->invoke();
  page->applyEntryFocus(SettingsInitialFocus::microphoneSelector);
  settle();
  EXPECT_EQ(page->renderCount(), renders) << "no render after close";
  EXPECT_EQ(page->shownState().preferenceRevision, shownRevision) << "the waiting record was not shown";
  EXPECT_NE(page->parts().languagesSummary->text(), u"after close");
  EXPECT_FALSE(page->parts().dialog);
  // The account has changed, so a command that got through would be refused as stale and leave a
  // line, as in the account switch test. No line means that the closed page sent nothing.
  EXPECT_EQ(refusals(), 0u) << "no command reached the view model";
}

TEST_F(GeneralSettingsPageTest, EntryRequestsFocusTheirControl) {
  open();
  struct Case {
    SettingsInitialFocus focus;
    // The control is looked up when it is compared, not when the table is built, so each case
    // names the control the page has at that moment.
    std::function<std::shared_ptr<winui::UIElement>()> expected;
  };
  const Case cases[] = {
      {SettingsInitialFocus::hotkeys, [&] { return page->firstFocusTarget(); }},
      {SettingsInitialFocus::microphone, [&] { return page->parts().microphoneChange; }},
      {SettingsInitialFocus::dictionary, [&] { return page->parts().selfLearningSwitch; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.focus));
    // Takes the focus back to the window's content before each request. Otherwise a request that
    // did nothing could pass on the focus left by the case before.
    window->xamlRoot()->content()->focus(winui::FocusState::Programmatic);
    page->applyEntryFocus(c.focus);
    ASSERT_TRUE(c.expected());
    EXPECT_EQ(winui::FocusManager::getFocusedElement(xamlRoot()), c.expected());
  }
  page->parts().languagesChange->focus(winui::FocusState::Programmatic);
  page->applyEntryFocus(SettingsInitialFocus::clipboard);
  EXPECT_EQ(winui::FocusManager::getFocusedElement(xamlRoot()), page->parts().languagesChange) << "not this page's";
  // Unlike the requests above, this one opens the microphone dialog instead of focusing a control.
  page->applyEntryFocus(SettingsInitialFocus::microphoneSelector);
  settle();
  EXPECT_EQ(page->dialogKind(), GeneralSettingsView::DialogKind::microphone);
}

TEST_F(GeneralSettingsPageTest, TheLanguageSelectorSearchesBothNamesAndSavesTheSelection) {
  // The {0} takes the text being searched for; the test below types "zz" and expects it between
  // the quotes.
  h.localizer.texts["Settings_LanguageNoMatch"] = u"No language matches \u201c{0}\u201d.";
  open();
  tapOn(*page->parts().languagesChange);
  ASSERT_EQ(page->dialogKind(), GeneralSettingsView::DialogKind::languageSelector);
  ASSERT_TRUE(page->parts().dialog);
  EXPECT_EQ(visibleLanguages(), (std::vector<std::u16string>{u"English", u"Deutsch", u"Français", u"日本語"}))
      << "the selected English first, then the catalogue";
  // The first two find Deutsch by its own name whatever the case, and "germ" finds it by its
  // English name, German. English matches none of them and stays because it is selected.
  for (const auto* search : {u"DEU", u"deu", u"germ"}) {
    SCOPED_TRACE(utf8(search));
    typeSearch(search);
    EXPECT_EQ(visibleLanguages(), (std::vector<std::u16string>{u"English", u"Deutsch"}));
  }
  const auto& noMatch = *page->parts().languageNoMatchText;
  EXPECT_EQ(noMatch.visibility(), winui::Visibility::Collapsed) << "the search matched German";
  // The capital Ç has to fold to the ç in Français; folding that knows just the letters A to Z
  // would miss it.
  typeSearch(u"ÇAIS");
  EXPECT_EQ(visibleLanguages(), (std::vector<std::u16string>{u"English", u"Français"})) << "case folds beyond ASCII";
  // A search that matches nothing the list could add says so; the chosen English still shows.
  typeSearch(u"zz");
  EXPECT_EQ(visibleLanguages(), (std::vector<std::u16string>{u"English"}));
  EXPECT_EQ(noMatch.visibility(), winui::Visibility::Visible);
  EXPECT_EQ(noMatch.text(), u"No language matches \u201czz\u201d.");
  typeSearch(u"fr");
  EXPECT_EQ(noMatch.visibility(), winui::Visibility::Collapsed);

  // Choosing moves the option to the selected group on top; the search still shows it.
  typeSearch(u"");
  const auto japanese = languageBox(u"日本語");
  ASSERT_TRUE(japanese);
  tapOn(*japanese);
  // 日本語 was last in the catalogue and now stands second, right after English, while the languages
  // not chosen keep their order below.
  EXPECT_EQ(visibleLanguages(), (std::vector<std::u16string>{u"English", u"日本語", u"Deutsch", u"Français"}))
      << "a chosen option joins the end of the selected group";
  typeSearch(u"xyz");
  EXPECT_EQ(visibleLanguages(), (std::vector<std::u16string>{u"English", u"日本語"})) << "selected options always show";

  // Save writes the languages; the dialog stays until the view model closes it.
  const auto primary = winUI::findTemplatePart<winui::Button>(page->parts().dialog, u"PrimaryButton");
  ASSERT_TRUE(primary);
  tapOn(*primary);
  // The summary uses the English names in the order of selection, although the selector shows each
  // language by its own name.
  EXPECT_EQ(page->parts().languagesSummary->text(), u"English, Japanese");
}

TEST_F(GeneralSettingsPageTest, OneDialogAtATimeAndABusySelectorStays) {
  // German was learned: unticking it asks for its removal, which keeps the selector busy.
  learned->learned.push_back({"de", "windows"});
  open();
  tapOn(*page->parts().languagesChange);
  ASSERT_EQ(page->dialogKind(), GeneralSettingsView::DialogKind::languageSelector);
  // The microphone is asked for while the selector shows: it waits its turn.
  page->applyEntryFocus(SettingsInitialFocus::microphoneSelector);
  settle();
  EXPECT_EQ(page->dialogKind(), GeneralSettingsView::DialogKind::languageSelector);

  // German starts out ticked because it was learned, so this tap takes it away.
  tapOn(*languageBox(u"Deutsch"));
  const auto primary = winUI::findTemplatePart<winui::Button>(page->parts().dialog, u"PrimaryButton");
  ASSERT_TRUE(primary);
  tapOn(*primary);
  ASSERT_TRUE(page->shownState().audio.languageSelector.busy) << "the write is held";
  EXPECT_FALSE(page->parts().dialog->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()));
  EXPECT_FALSE(page->parts().searchBox->isEnabled());
  winui::keyDown(xamlRoot(), winui::VirtualKey::Escape);
  // Closing may take some time on the queue's clock. Moving it on by 200 ms makes sure that the
  // dialog is still there because it refused to close, and not because it had not finished
  // closing.
  ui.queue().advanceBy(std::chrono::milliseconds(200));
  settle();
  EXPECT_TRUE(page->parts().dialog) << "Escape does not close a busy selector";
  // Asks the dialog to close from code, which passes by the buttons and the Escape key; the busy
  // selector has to hold against this too.
  page->parts().dialog->hide();
  ui.queue().advanceBy(std::chrono::milliseconds(200));
  settle();
  EXPECT_TRUE(page->parts().dialog) << "nor does anything else";

  ASSERT_EQ(learned->removals, std::vector<std::vector<std::string>>{{"de"}});
  // The language is taken out of the fake before the removal is reported as done, so that whoever
  // reads the learned languages upon the answer no longer finds it.
  learned->learned.clear();
  learned->completeRemoval(true);
  settle();
  ui.queue().advanceBy(std::chrono::milliseconds(200));
  settle();
  // The saved selector closed, and the microphone dialog came next.
  EXPECT_EQ(page->dialogKind(), GeneralSettingsView::DialogKind::microphone);
  ASSERT_TRUE(page->parts().dialog);
  // Empty texts for the second and the close button leave this dialog with the ranking button
  // alone, so Escape is the way used here to close it. The text is the bare key because the test
  // gave the localizer no words for it.
  EXPECT_EQ(page->parts().dialog->secondaryButtonText(), u"");
  EXPECT_EQ(page->parts().dialog->primaryButtonText(), u"Settings_EditMicrophoneRanking");
  EXPECT_EQ(page->parts().dialog->closeButtonText(), u"");
  winui::keyDown(xamlRoot(), winui::VirtualKey::Escape);
  ui.queue().advanceBy(std::chrono::milliseconds(200));
  settle();
  EXPECT_FALSE(page->parts().dialog);
  EXPECT_FALSE(page->shownState().audio.microphoneDialog.open) << "the closed dialog told the view model";
  // The focus goes to the button that belongs to this dialog, although the dialog was opened by an
  // entry request and not by that button.
  EXPECT_EQ(winui::FocusManager::getFocusedElement(xamlRoot()), page->parts().microphoneChange);
}

// Adds the ranking view of the microphone dialog to the page's fixture, along with drags measured
// in rows. Each test calls openRanking() first, since the rows exist once the dialog shows them.
class MicrophoneRankingTest : public GeneralSettingsPageTest {
 protected:
  void openRanking() {
    open(true);
    tapOn(*page->parts().microphoneChange);
    ASSERT_EQ(page->dialogKind(), GeneralSettingsView::DialogKind::microphone);
    // The dialog's primary button does not close it here but switches it over to ranking, where
    // all five microphones have a row, the unavailable one included.
    tapOn(*winUI::findTemplatePart<winui::Button>(page->parts().dialog, u"PrimaryButton"));
    ASSERT_TRUE(page->shownState().audio.microphoneDialog.ranking);
    ASSERT_EQ(page->microphoneRows().size(), 5u);
  }
  // Reads the order from the list control's own items, through the id each one carries as its tag.
  // This is what the user sees, and so it shows whether the items themselves moved along with the
  // page's row records.
  std::vector<std::string> shownOrder() const {
    std::vector<std::string> ids;
    for (const auto& item : page->parts().microphoneList->items())
      ids.push_back(
          utf8(std::dynamic_pointer_cast<winui::FrameworkElement>(item.object())->tag().get<std::u16string>()));
    return ids;
  }
  winui::Point rowPoint(std::size_t position, double dy = 0) {
    auto p = centre(*page->microphoneRows()[position].border);
    p.y += dy;
    return p;
  }
  // Moves to the target in four equal steps, as a real pointer would: for 60 pixels at 15, 30, 45
  // and 60. The start is taken before the press, because the row moves with the pointer
  // afterwards.
  void drag(std::size_t position, double dy) {
    const auto start = rowPoint(position);
    winui::pointerMoved(xamlRoot(), start);
    winui::pointerPressed(xamlRoot(), start);
    for (int step = 1; step <= 4; ++step) winui::pointerMoved(xamlRoot(), {start.x, start.y + dy * step / 4});
    winui::pointerReleased(xamlRoot(), {start.x, start.y + dy});
    settle();
  }
  // Measured from centre to centre, so any gap between two rows is included, and three times this
  // value is three places in the list.
  double rowPitch() {
    const auto& rows = page->microphoneRows();
    return centre(*rows[1].border).y - centre(*rows[0].border).y;
  }
};

TEST_F(MicrophoneRankingTest, AltArrowsMoveTheFocusedRowOnlyWhileRanking) {
  openRanking();
  const auto& rows = page->microphoneRows();
  struct Case {
    std::size_t row;
    winui::VirtualKey key;
    bool alt;
    bool handled;
    std::vector<std::pair<std::string, std::int32_t>> moves;
  };
  // A copy of the id, because the rows are in another order once the last case has moved one.
  const std::string first = rows[0].state.id;
  // Alt and Up on the first row is taken as handled although nothing can move, so the key goes no
  // further. Down without Alt is left unhandled for others to use. Alt and Down sends one step,
  // and it comes last because it changes the order.
  const Case cases[] = {
      {0, winui::VirtualKey::Up, true, true, {}},
      {0, winui::VirtualKey::Down, false, false, {}},
      {0, winui::VirtualKey::Down, true, true, {{first, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    microphones.moves.clear();
    page->microphoneRows()[c.row].listItem->focus(winui::FocusState::Keyboard);
    if (c.alt) winui::keyDown(xamlRoot(), winui::VirtualKey::Menu);
    const auto seen = page->microphoneRows()[c.row].state.id;
    const bool handled = winui::keyDown(xamlRoot(), c.key);
    // Alt is let go in every case that pressed it; a key left down would turn the next plain arrow
    // into a move. The check at the end of the test makes sure of it.
    if (c.alt) winui::keyUp(xamlRoot(), winui::VirtualKey::Menu);
    settle();
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(microphones.moves, c.moves);
  }
  EXPECT_EQ(shownOrder()[1], first) << "the moved row's item moved";
  EXPECT_FALSE(winui::isKeyDown(winui::VirtualKey::Menu));
}

TEST_F(MicrophoneRankingTest, DraggingMovesByTheRowsPassedAndASmallMovementIsAClick) {
  // With animations off the rows have their final offsets as soon as the drag ends. The setting
  // does not belong to the page, so the test turns it on again at the end.
  winui::UISettings::setAnimationsEnabled(false);
  openRanking();
  const auto first = page->microphoneRows()[0].state.id;
  const auto second = page->microphoneRows()[1].state.id;
  const double pitch = rowPitch();
  ASSERT_GT(pitch, 0);

  // The first row dragged down by three rows gives one move of 3 and not three moves of 1, and the
  // list goes from A B C D E to B C D A E.
  drag(0, 3 * pitch);
  EXPECT_EQ(microphones.moves, (std::vector<std::pair<std::string, std::int32_t>>{{first, 3}}));
  EXPECT_EQ(shownOrder()[3], first);
  EXPECT_FALSE(page->isDragging());
  // After the drop the list itself has the new order, so each row has to be back at offset zero;
  // an offset left over would show the row away from its place.
  for (const auto& row : page->microphoneRows()) {
    EXPECT_FALSE(row.offsetAnimation) << "without animations the rows jump to their places";
    EXPECT_EQ(row.offsetTransform->get<double>(winui::TranslateTransform::YProperty()), 0.0);
  }
  EXPECT_TRUE(microphones.selected.empty()) << "the click that ends a drag selects nothing";

  microphones.moves.clear();
  // The same microphone is now in the fourth place and goes up by two: B C D A E becomes B A C D
  // E.
  drag(3, -2 * pitch);
  EXPECT_EQ(microphones.moves, (std::vector<std::pair<std::string, std::int32_t>>{{first, -2}}));

  // Under the threshold it is a click on the row, which chooses it.
  microphones.moves.clear();
  const auto target = page->microphoneRows()[0].state.id;
  // Three pixels are too few for a drag, so the release counts as a click on the row.
  drag(0, 3);
  EXPECT_TRUE(microphones.moves.empty());
  EXPECT_EQ(microphones.selected, std::vector<std::string>{target});

  // Dropping where it started, or past the ends, clamps and sends nothing for no move.
  drag(0, -5 * pitch);
  // The microphone selection records every request, even one that leads out of the list. An empty
  // record therefore means that the page held the row within the list and saw that no move was
  // left.
  EXPECT_TRUE(microphones.moves.empty());
  drag(4, 10 * pitch);
  EXPECT_TRUE(microphones.moves.empty()) << "the last row dragged further down stays last";
  (void)second;
  winui::UISettings::setAnimationsEnabled(true);
}

TEST_F(MicrophoneRankingTest, WithAnimationsTheOtherRowsSlideAndTheRemoveButtonStartsNoDrag) {
  winui::UISettings::setAnimationsEnabled(true);
  openRanking();
  const double pitch = rowPitch();
  const auto start = rowPoint(0);
  winui::pointerMoved(xamlRoot(), start);
  winui::pointerPressed(xamlRoot(), start);
  // The press alone already counts as dragging, before the pointer has moved.
  ASSERT_TRUE(page->isDragging());
  // One and a half rows take the dragged row past its neighbour, which has to make room by moving
  // up one whole row.
  winui::pointerMoved(xamlRoot(), {start.x, start.y + 1.5 * pitch});
  const auto& rows = page->microphoneRows();
  EXPECT_TRUE(rows[1].offsetAnimation) << "the passed row slides up";
  // The dragged row is raised above the others so that it is drawn over the ones it passes.
  EXPECT_EQ(winui::Canvas::getZIndex(*rows[0].listItem), 1);
  // Gives the slide time to finish before its end is measured; the half pixel of tolerance allows
  // for rounding in the animation.
  ui.queue().advanceBy(std::chrono::milliseconds(300));
  EXPECT_NEAR(rows[1].offsetTransform->get<double>(winui::TranslateTransform::YProperty()), -pitch, 0.5);
  winui::pointerCanceled(xamlRoot());
  EXPECT_FALSE(page->isDragging());
  EXPECT_TRUE(microphones.moves.empty()) << "a cancelled drag sends nothing";
  // The raised order is checked after the rows have had time to slide back, not right at the
  // cancel.
  ui.queue().advanceBy(std::chrono::milliseconds(300));
  EXPECT_EQ(winui::Canvas::getZIndex(*rows[0].listItem), 0);

  // The unavailable last row is removable: its button removes, and pressing it starts no drag.
  const auto removableId = page->microphoneRows().back().state.id;
  const auto button = winUI::findNamed<winui::Button>(page->microphoneRows().back().border, u"RemoveMicrophone");
  ASSERT_TRUE(button);
  winui::pointerMoved(xamlRoot(), centre(*button));
  // Press and release are sent separately, unlike in tapOn(), so that the test can look between
  // them and see that no drag has begun.
  winui::pointerPressed(xamlRoot(), centre(*button));
  EXPECT_FALSE(page->isDragging());
  winui::pointerReleased(xamlRoot(), centre(*button));
  settle();
  EXPECT_EQ(microphones.removed, std::vector<std::string>{removableId});
}

TEST_F(GeneralSettingsPageTest, TheToneSwitchShowsTheFirstAnswer) {
  struct Case {
    std::string_view name;
    // No value stands for a read that failed.
    std::optional<ToneLearningSetting> answer;
    bool on, enabled, retry, line;
    std::u16string text;
  };
  const Case cases[] = {
      {"off with one waiting", ToneLearningSetting{false, 1}, false, true, false, true, u"1 rule waiting"},
      {"off with five", ToneLearningSetting{false, 5}, false, true, false, true, u"5 rules waiting"},
      {"on hides the count", ToneLearningSetting{true, 3}, true, true, false, false, u""},
      {"a failed first read shows on, disabled, with Retry", std::nullopt, true, false, true, false, u""},
  };
  // The singular text is used for a count of one and the other text for the remaining counts shown
  // here.
  h.localizer.texts["Tone_PendingOne"] = u"{0} rule waiting";
  h.localizer.texts["Tone_Pending"] = u"{0} rules waiting";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a page of its own, since the read happens at creation. The former page is
    // closed and taken out of the window before the next one is shown.
    if (page) {
      page->close();
      root->children().clear();
    }
    tone.requests.clear();
    open();
    // A request without a value is a read; one with true or false is a write.
    ASSERT_EQ(tone.requests, (std::vector<std::optional<bool>>{std::nullopt})) << "read once at creation";
    const auto& parts = page->parts();
    EXPECT_FALSE(parts.toneSwitch->isEnabled()) << "while the read runs";
    tone.answer(c.answer);
    settle();
    EXPECT_EQ(parts.toneSwitch->isOn(), c.on);
    EXPECT_EQ(parts.toneSwitch->isEnabled(), c.enabled);
    EXPECT_EQ(parts.toneRetry->visibility() == winui::Visibility::Visible, c.retry);
    EXPECT_EQ(parts.toneStatusLine->visibility() == winui::Visibility::Visible, c.line);
    if (c.line) {
      EXPECT_EQ(parts.tonePendingText->text(), c.text);
    }
    // Showing the answer sets the switch from code, which must not be mistaken for the user's tap.
    // A second request here would mean that the page wrote back what it had just read.
    EXPECT_EQ(tone.requests.size(), 1u) << "the page's own change of the switch starts no request";
  }
}

TEST_F(GeneralSettingsPageTest, TheToneSwitchRetriesAndWritesTheUsersChoice) {
  open();
  const auto& parts = page->parts();
  // The first read fails, so that the Retry button shows and can be tapped.
  tone.answer(std::nullopt);
  settle();
  tapOn(*parts.toneRetry);
  ASSERT_EQ(tone.requests.size(), 2u);
  EXPECT_EQ(tone.requests[1], std::nullopt) << "Retry reads again";
  EXPECT_EQ(parts.toneRetry->visibility(), winui::Visibility::Collapsed);
  tone.answer(ToneLearningSetting{false, 0});
  settle();
  tapOn(*parts.toneSwitch);
  ASSERT_EQ(tone.requests.size(), 3u);
  EXPECT_EQ(tone.requests[2], std::optional<bool>(true));
  // The write of the tap before has not been answered yet, so this tap meets a disabled switch and
  // must not queue another write.
  tapOn(*parts.toneSwitch);
  EXPECT_EQ(tone.requests.size(), 3u) << "the switch is off while a request runs";
  tone.answer(ToneLearningSetting{true, 0});
  settle();
  EXPECT_TRUE(parts.toneSwitch->isOn());
  EXPECT_TRUE(parts.toneSwitch->isEnabled());

  // A late answer for a closed page reaches nothing.
  tapOn(*parts.toneSwitch);
  // Makes sure that a request is still open when the page closes; without one there would be no
  // late answer to test.
  ASSERT_EQ(tone.pending.size(), 1u);
  page->close();
  tone.answer(ToneLearningSetting{false, 9});
  settle();
  EXPECT_FALSE(parts.toneStatusLine->visibility() == winui::Visibility::Visible);
}

TEST_F(GeneralSettingsPageTest, WithoutAToneSessionTheToneSectionIsCollapsedAndAsksNothing) {
  // Has to be set before open(), because the page decides about the section and the first read
  // when it is made.
  tone.available = false;
  open();
  EXPECT_EQ(page->parts().toneSection->visibility(), winui::Visibility::Collapsed);
  EXPECT_TRUE(tone.requests.empty());
}

TEST_F(GeneralSettingsPageTest, TheSelfLearningSwitchFollowsTheRecordAndToastsEachFailureOnce) {
  dictionary.current.learningLoaded = true;
  dictionary.current.learning = {false, 2};
  h.localizer.texts["Dictionary_Pending"] = u"{0} words waiting";
  open();
  const auto& parts = page->parts();
  ASSERT_TRUE(parts.selfLearningSwitch);
  EXPECT_EQ(parts.selfLearningSection->visibility(), winui::Visibility::Visible);
  EXPECT_FALSE(parts.selfLearningSwitch->isOn());
  EXPECT_EQ(parts.selfLearningStatusText->text(), u"2 words waiting");
  EXPECT_EQ(parts.selfLearningStatusLine->visibility(), winui::Visibility::Visible);

  tapOn(*parts.selfLearningSwitch);
  EXPECT_EQ(dictionary.requested, std::vector<bool>{true});
  // The switch stays disabled until the dictionary reports the outcome, so a second change cannot
  // overtake the first.
  EXPECT_FALSE(parts.selfLearningSwitch->isEnabled()) << "busy while the change is saved";

  // The change fails: the switch shows the stored value again and one toast tells it.
  dictionary.current.learningUpdating = false;
  dictionary.current.pendingLearningEnabled.reset();
  // Failures are counted and not just flagged, so the page can tell a new failure from one that it
  // has already told.
  dictionary.current.learningUpdateFailures = 1;
  dictionary.publishFromWorker();
  settle();
  EXPECT_FALSE(parts.selfLearningSwitch->isOn());
  EXPECT_TRUE(parts.selfLearningSwitch->isEnabled());
  EXPECT_TRUE(toast->popup()->isOpen());
  EXPECT_EQ(toast->messageText()->text(), u"Dictionary_LearningFailed");
  // Closed by the test, so that a toast found open after the next render can only be a new one.
  toast->dismiss();
  // The state still carries the failure count of 1. Just an unrelated field differs, as when any
  // other setting changes after a failure.
  auto same = page->shownState();
  same.audio.languagesSummary = u"other fields changed";
  page->onGeneralSettingsUiStateChanged(same);
  settle();
  EXPECT_FALSE(toast->popup()->isOpen()) << "the same failure is not told twice";
  EXPECT_EQ(dictionary.requested.size(), 1u) << "the page's own switch change sends nothing";
}

}  // namespace
}  // namespace murmurquill
