// Editing the recording shortcuts: limits, overlaps, captures through the hotkey service over the
// scripted input bus, the "recording.hotkeys" write and what reaches the hotkey service.

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsTestSupport.h"

namespace murmurquill {
namespace {

using namespace generalsettingstest;
namespace in = platform::input;
namespace keys = platform::input::keys;
using Feature = SettingsHotkeyFeature;
using Status = RecordingShortcutRowStatus;

// Runs the view model against the real hotkey service and preferences, with scripted keys in place
// of a keyboard. A test signs in an account, makes the view model, sends commands with the current
// revision and compares the published rows, the stored value and the reported events. What is
// checked before settle is the display of a pending write; what is checked after it has been saved
// or refused. The inputs below are scan code, extended and mouse button, and row ids are made of
// the same three numbers in decimal.
constexpr RecordingShortcutInput leftCtrl{0x1D, 0, 0};
constexpr RecordingShortcutInput rightCtrl{0x1D, 1, 0};
constexpr RecordingShortcutInput leftAlt{0x38, 0, 0};
constexpr RecordingShortcutInput rightAlt{0x38, 1, 0};
constexpr RecordingShortcutInput leftShift{0x2A, 0, 0};
constexpr RecordingShortcutInput windows{0x5B, 1, 0};
constexpr RecordingShortcutInput keyK{0x25, 0, 0};
constexpr RecordingShortcutInput keyS{0x1F, 0, 0};
constexpr RecordingShortcutInput space{0x39, 0, 0};
// Has the scan code 0x25 of keyK, so pressing this key is expected to be captured as that input.
constexpr in::Key letterK{0x4B, 0x25, false};

RecordingShortcut shortcut(std::vector<RecordingShortcutInput> inputs) { return RecordingShortcut{std::move(inputs)}; }

std::vector<std::string> rowIds(const std::vector<RecordingShortcutRowUiState>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

// Looks at both lists, because a capture can run on a row of either.
bool capturing(const GeneralSettingsUiState& state) {
  for (const auto* rows : {&state.hotkeys.dictationRows, &state.hotkeys.handsFreeRows}) {
    for (const auto& row : *rows) {
      if (row.status == Status::capturing) return true;
    }
  }
  return false;
}

// Reads what the signed-in account has stored, not what the page shows. It needs a stored value of
// this type; the cast throws on another one.
RecordingHotkeyConfiguration stored(const Harness& h) {
  return std::any_cast<RecordingHotkeyConfiguration>(*h.preferences.value("recording.hotkeys"));
}

// Presses the keys in order, releases them in reverse, and waits for the capture's end.
void press(Harness& h, const std::vector<in::Key>& held) {
  for (const auto& key : held) h.input.keyDown(key);
  for (auto key = held.rbegin(); key != held.rend(); ++key) h.input.keyUp(*key);
  // The result reaches the view model later than the key events, so the rows are stable only once
  // none is capturing. A refusal ends the wait just as a success does.
  hotkeytest::pumpUntil([&] { return !capturing(h.state()); });
}

TEST(GeneralSettingsHotkeys, ListsStopAtFourAndThreeAndTheWrittenListsReachTheService) {
  Harness h;
  h.signIn("a");
  h.make();
  // The starting point for the counts below: one dictation shortcut, so three adds fill the list
  // of four, while the empty hands-free list takes three.
  ASSERT_EQ(h.hotkeys.effectiveConfiguration().dictation, std::vector{shortcut({rightAlt})});
  struct Case {
    Feature feature;
    std::vector<HotkeyPreset> added;
    HotkeyPreset refused;
  };
  const Case cases[] = {
      {Feature::dictation,
       {HotkeyPreset::leftAlt, HotkeyPreset::rightCtrl, HotkeyPreset::leftShift},
       HotkeyPreset::leftCtrl},
      {Feature::handsFree,
       {HotkeyPreset::leftCtrl, HotkeyPreset::leftAlt, HotkeyPreset::rightCtrl},
       HotkeyPreset::leftShift},
  };
  // Each case starts with a reset, since left Alt and right Ctrl occur in both. Left over from the
  // dictation case, they would make the hands-free adds fail as duplicates.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.feature));
    h.viewModel->resetHotkeys(h.revision());
    h.settle();
    h.forgetDashboardEvents();
    // No settle between the adds, so each one has to build on the pending lists of the one before.
    // If they started from the stored lists, each write would undo the last.
    for (const auto preset : c.added) h.viewModel->addHotkeyPreset(c.feature, preset, h.revision());
    const auto shown = h.state().hotkeys;
    const bool dictation = c.feature == Feature::dictation;
    EXPECT_EQ((dictation ? shown.dictationRows : shown.handsFreeRows).size(), dictation ? 4u : 3u)
        << "shown before the writes complete";
    EXPECT_EQ(dictation ? shown.canAddDictation : shown.canAddHandsFree, false);
    EXPECT_TRUE(h.dashboardEvents().empty()) << "nothing is reported before a write succeeded";
    // The limit already holds while the writes are pending, for a preset as well as for a capture
    // into a new row.
    expectError([&] { h.viewModel->addHotkeyPreset(c.feature, c.refused, h.revision()); }, "Cannot add another hotkey");
    expectError([&] { h.viewModel->beginHotkeyCapture(c.feature, std::nullopt, h.revision()); },
                "Cannot add another hotkey");
    h.settle();
    const auto written = stored(h);
    EXPECT_EQ((dictation ? written.dictation : written.handsFreeSingleTap).size(), dictation ? 4u : 3u);
    // A finished write does not mean that the service already works with the new lists, so both
    // lists are waited for.
    EXPECT_TRUE(h.waitForService(written.dictation));
    EXPECT_TRUE(hotkeytest::pumpUntil(
        [&] { return h.hotkeys.effectiveConfiguration().handsFreeSingleTap == written.handsFreeSingleTap; }));
    const auto events = h.dashboardEvents();
    ASSERT_FALSE(events.empty());
    // Compares the last event only, which must describe the full list of the newest write.
    EXPECT_EQ(events.back(),
              (dictation ? "hotkey=" + recordingShortcutListDescriptor(written.dictation)
                         : "hands_free_hotkey=" + recordingShortcutListDescriptor(written.handsFreeSingleTap)));
  }
  // The hands-free list is still full from the last case, so the limit is reported although the
  // preset value is invalid as well.
  expectError([&] { h.viewModel->addHotkeyPreset(Feature::handsFree, static_cast<HotkeyPreset>(9), h.revision()); },
              "Cannot add another hotkey");
  // Not settled on purpose: the pending reset already empties the hands-free list, so the next
  // call passes the limit and fails on the preset itself.
  h.viewModel->resetHotkeys(h.revision());
  expectError([&] { h.viewModel->addHotkeyPreset(Feature::handsFree, static_cast<HotkeyPreset>(9), h.revision()); },
              "Invalid hotkey preset");
  // No shortcut with scan code 1 is listed, so the row lookup throws.
  expectError(
      [&] {
        h.viewModel->applyHotkeyPreset(Feature::dictation, "shortcut:1,0,0", HotkeyPreset::leftAlt, h.revision());
      },
      "Unknown hotkey row");
}

TEST(GeneralSettingsHotkeys, AnOverlappingShortcutRejectsItsRowAndWritesNothing) {
  Harness h;
  h.signIn("a");
  h.make();
  const std::string defaultRow = shortcutRowId(shortcut({rightAlt}));
  // Scan code 0x38 is 56, then extended 1 and mouse button 0.
  EXPECT_EQ(defaultRow, "shortcut:56,1,0");
  // Moves the one dictation row to right Ctrl in place; from here on its id starts with 29, which
  // is 0x1D.
  h.viewModel->applyHotkeyPreset(Feature::dictation, defaultRow, HotkeyPreset::rightCtrl, h.revision());
  h.settle();
  ASSERT_EQ(stored(h).dictation, std::vector{shortcut({rightCtrl})});

  // The same shortcut again. The new row is refused instead of the command throwing, because a
  // clash is something the user must see on the row.
  h.viewModel->addHotkeyPreset(Feature::dictation, HotkeyPreset::rightCtrl, h.revision());
  auto rows = h.state().hotkeys.dictationRows;
  ASSERT_EQ(rows.size(), 2u) << "the refused draft row is shown at the end";
  EXPECT_EQ(rows[1].id.substr(0, 6), "draft:");
  EXPECT_EQ(rows[1].status, Status::rejected);
  EXPECT_EQ(rows[1].displayText, u"Right Ctrl");
  ASSERT_TRUE(rows[1].message);
  EXPECT_EQ(rows[1].message->text, u"Already used in Dictation");
  // A refused draft is not in the list, so there is nothing to remove; removeHotkey further down
  // only dismisses it.
  EXPECT_FALSE(rows[1].removable);
  // Any command that publishes would do here. The refusal survives the new render, and its message
  // id moves up by one with the state revision.
  h.viewModel->closeMicrophoneDialog();
  ASSERT_TRUE(h.state().hotkeys.dictationRows.at(1).message);
  EXPECT_EQ(h.state().hotkeys.dictationRows[1].message->id, rows[1].message->id + 1) << "a new id at every render";
  h.settle();
  EXPECT_EQ(stored(h).dictation, std::vector{shortcut({rightCtrl})});

  // Takes the dismissing path of removeHotkey: the draft goes and the stored right Ctrl stays.
  h.viewModel->removeHotkey(Feature::dictation, rows[1].id, h.revision());
  EXPECT_EQ(rowIds(h.state().hotkeys.dictationRows), std::vector<std::string>{"shortcut:29,1,0"});

  // Right Ctrl applied to the row that already holds it. The search skips the row's own entry, so
  // no clash is found.
  h.viewModel->applyHotkeyPreset(Feature::dictation, "shortcut:29,1,0", HotkeyPreset::rightCtrl, h.revision());
  EXPECT_EQ(h.state().hotkeys.dictationRows[0].status, Status::normal) << "a row's own shortcut is no duplicate";
  h.settle();
}

TEST(GeneralSettingsHotkeys, ContainedInputsOverlapButTheOtherSideOfAModifierDoesNot) {
  Harness h;
  h.signIn("a");
  h.make();
  // A single modifier in the dictation list is enough to block every hands-free combination that
  // contains it.
  h.viewModel->addHotkeyPreset(Feature::dictation, HotkeyPreset::leftCtrl, h.revision());
  h.settle();
  struct Case {
    in::Key ctrl;
    bool refused;
  };
  // Left Ctrl + Left Shift + K contains the stored left Ctrl and is refused. With right Ctrl the
  // extended value is 1 instead of 0, so no input is shared and the shortcut is stored.
  for (const Case& c : {Case{keys::leftCtrl, true}, Case{keys::rightCtrl, false}}) {
    SCOPED_TRACE(c.ctrl.extended ? "right Ctrl" : "left Ctrl");
    h.viewModel->beginHotkeyCapture(Feature::handsFree, std::nullopt, h.revision());
    ASSERT_TRUE(capturing(h.state()));
    press(h, {c.ctrl, keys::leftShift, letterK});
    h.settle();
    const auto rows = h.state().hotkeys.handsFreeRows;
    ASSERT_EQ(rows.size(), 1u);
    // The inputs are expected in the order of pressing, which also decides the row id compared
    // below.
    const auto expected = shortcut({c.ctrl.extended ? rightCtrl : leftCtrl, leftShift, keyK});
    if (c.refused) {
      EXPECT_EQ(rows[0].status, Status::rejected);
      ASSERT_TRUE(rows[0].message);
      EXPECT_EQ(rows[0].message->text, u"Already used in Dictation");
      EXPECT_TRUE(stored(h).handsFreeSingleTap.empty());
      // Dismisses the refusal so that the second case starts with an empty hands-free list.
      h.viewModel->removeHotkey(Feature::handsFree, rows[0].id, h.revision());
      EXPECT_TRUE(h.state().hotkeys.handsFreeRows.empty());
    } else {
      EXPECT_EQ(rows[0].status, Status::normal);
      EXPECT_EQ(rows[0].id, shortcutRowId(expected));
      EXPECT_EQ(stored(h).handsFreeSingleTap, std::vector{expected});
    }
  }
}

TEST(GeneralSettingsHotkeys, HowACaptureEndsDecidesTheRow) {
  struct Case {
    std::string_view name;
    std::optional<std::string> row;  // none: a new row
    std::vector<in::Key> keys;
    Status status;
    std::u16string message;
  };
  // One case for each way a capture can end without a stored shortcut. The expected messages are
  // catalogue keys, because the localizer of the harness has no text for them and gives the key
  // back.
  const Case cases[] = {
      {"Escape on a new row", std::nullopt, {keys::leftCtrl, keys::escape}, Status::normal, u""},
      {"a fourth key",
       "shortcut:56,1,0",
       {keys::leftCtrl, keys::leftShift, keys::leftAlt, keys::leftWin},
       Status::rejected,
       u"Settings_HotkeyTooManyKeys"},
      {"a letter alone", "shortcut:56,1,0", {keys::a}, Status::rejected, u"Settings_HotkeyNonModifierRequiresModifier"},
      {"two letters",
       "shortcut:56,1,0",
       {keys::a, keys::b},
       Status::rejected,
       u"Settings_HotkeyTooManyNonModifierKeys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.signIn("a");
    h.make();
    h.viewModel->beginHotkeyCapture(Feature::dictation, c.row, h.revision());
    const auto during = h.state().hotkeys.dictationRows;
    // A new row stands beside the default one during the capture, which makes two. Capturing on
    // the existing row turns that row itself and adds none.
    ASSERT_EQ(during.size(), c.row ? 1u : 2u);
    EXPECT_EQ(during.back().status, Status::capturing);
    EXPECT_TRUE(during.back().captureId);
    press(h, c.keys);
    h.settle();
    const auto rows = h.state().hotkeys.dictationRows;
    // Holds for all cases: Escape removes the extra row, and the refused captures were made on the
    // existing row.
    ASSERT_EQ(rows.size(), 1u) << "no extra row after a new row's capture ended";
    EXPECT_EQ(rows[0].status, c.status);
    if (c.status == Status::rejected) {
      ASSERT_TRUE(rows[0].message);
      EXPECT_EQ(rows[0].message->text, c.message);
      // This is the only dictation shortcut, so a real removal would throw. That the call succeeds
      // shows that the refusal is handled before the check for the last usable one.
      h.viewModel->removeHotkey(Feature::dictation, rows[0].id, h.revision());
      EXPECT_EQ(h.state().hotkeys.dictationRows[0].status, Status::normal) << "the clear button dismisses";
    }
    // Neither the capture nor the dismissal wrote anything, so the default is still stored.
    EXPECT_EQ(stored(h).dictation, std::vector{shortcut({rightAlt})});
  }
}

TEST(GeneralSettingsHotkeys, ACaptureIsCancelledByTheCommandOrWhenTheAccountChanged) {
  Harness h;
  h.signIn("a");
  h.make();
  h.viewModel->beginHotkeyCapture(Feature::handsFree, std::nullopt, h.revision());
  auto row = h.state().hotkeys.handsFreeRows.at(0);
  // An id off by one stands for a stale button. The command throws and must leave the capture
  // running, or the correct cancel that follows would fail too.
  expectError([&] { h.viewModel->cancelHotkeyCapture(Feature::handsFree, row.id, *row.captureId + 1); },
              "Stale hotkey capture");
  h.viewModel->cancelHotkeyCapture(Feature::handsFree, row.id, *row.captureId);
  EXPECT_TRUE(h.state().hotkeys.handsFreeRows.empty());

  h.viewModel->beginHotkeyCapture(Feature::handsFree, std::nullopt, h.revision());
  // Signing in another account changes the revision the capture was started on. That is noticed
  // when the result arrives, not at the sign-in.
  h.signIn("b");
  EXPECT_TRUE(capturing(h.state())) << "a rebinding alone leaves the capture running";
  // Right Ctrl would be a valid hands-free shortcut, so it is the changed revision alone that
  // keeps it out of the second account's list.
  press(h, {keys::rightCtrl});
  h.settle();
  EXPECT_TRUE(h.state().hotkeys.handsFreeRows.empty()) << "the other account's result is dropped";
  EXPECT_TRUE(stored(h).handsFreeSingleTap.empty());

  // A page that goes away ends its capture: the next key reaches the window in front again.
  auto deliveredA = [&] {
    // Keys pass through the input bus on their own time. Without this wait, a count of zero could
    // just mean that the key had not arrived yet.
    h.input.waitUntilIdle();
    const auto delivered = h.input.deliveredKeys();
    return std::count_if(delivered.begin(), delivered.end(),
                         [](const auto& key) { return key.event.scanCode == 0x1E; });
  };
  h.viewModel->beginHotkeyCapture(Feature::handsFree, std::nullopt, h.revision());
  h.input.keyDown(keys::a);
  h.input.keyUp(keys::a);
  EXPECT_EQ(deliveredA(), 0) << "a capture keeps the keys";
  hotkeytest::pumpUntil([&] { return !capturing(h.state()); });
  // A letter alone was refused and left a draft row with a message; dismissing it leaves the list
  // empty for the next capture.
  h.viewModel->removeHotkey(Feature::handsFree, h.state().hotkeys.handsFreeRows.at(0).id, h.revision());
  h.viewModel->beginHotkeyCapture(Feature::handsFree, std::nullopt, h.revision());
  // Both the view model and its connection are released before the key is pressed, and with them
  // the capture has to end. Otherwise the service would go on swallowing keys for a page that is
  // gone.
  h.viewModel.reset();
  h.connection.reset();
  h.input.keyDown(keys::a);
  h.input.keyUp(keys::a);
  EXPECT_GT(deliveredA(), 0);
}

TEST(GeneralSettingsHotkeys, TheLastShortcutThatWorksCannotBeRemoved) {
  Harness h;
  h.signIn("a");
  h.make();
  // The one dictation row cannot go, whether or not its shortcut works.
  expectError([&] { h.viewModel->removeHotkey(Feature::dictation, "shortcut:56,1,0", h.revision()); },
              "The last effective hotkey cannot be removed");
  const auto windowsShiftS = shortcut({windows, leftShift, keyS});
  // The test rests on the service reporting this combination as taken, so that is made sure first.
  ASSERT_TRUE(h.hotkeys.probeHotkeyConflict(windowsShiftS));
  // Stored past the view model, so the service still holds the old list. The page must follow the
  // stored lists in that case and build the labels itself.
  h.storeValue("recording.hotkeys", RecordingHotkeyConfiguration{{shortcut({rightAlt}), windowsShiftS}, {}});
  auto rows = h.state().hotkeys.dictationRows;
  ASSERT_EQ(rows.size(), 2u) << "the stored lists show while the service holds others";
  // Of the two shortcuts only right Alt is usable, so it must stay. The taken one may go because
  // right Alt remains.
  EXPECT_FALSE(rows[0].removable);
  EXPECT_TRUE(rows[1].removable);
  EXPECT_EQ(rows[1].displayText, u"\u229E + Shift + S");
  ASSERT_TRUE(rows[1].message);
  EXPECT_EQ(rows[1].message->text, u"Settings_HotkeySystemConflict");
  EXPECT_FALSE(rows[0].message);
  // The command checks the rule itself and does not rely on the page hiding the button.
  expectError([&] { h.viewModel->removeHotkey(Feature::dictation, rows[0].id, h.revision()); },
              "The last effective hotkey cannot be removed");
  h.viewModel->removeHotkey(Feature::dictation, rows[1].id, h.revision());
  h.settle();
  EXPECT_EQ(stored(h).dictation, std::vector{shortcut({rightAlt})});

  // The hands-free list has no such rule: its only shortcut can be removed, which leaves an empty
  // list.
  h.viewModel->addHotkeyPreset(Feature::handsFree, HotkeyPreset::leftAlt, h.revision());
  h.settle();
  h.viewModel->removeHotkey(Feature::handsFree, "shortcut:56,0,0", h.revision());
  h.settle();
  EXPECT_TRUE(stored(h).handsFreeSingleTap.empty()) << "the hands-free list may be emptied";
}

TEST(GeneralSettingsHotkeys, AResetWritesOnlyWhenItChangesSomething) {
  // Every write the view model sends, passed on to the real service.
  class CountedCommands final : public ILocalPreferencesCommands {
   public:
    // Holds a reference, so the real service must outlive this wrapper.
    explicit CountedCommands(ILocalPreferencesCommands& real) : real_(real) {}
    void apply(std::uint64_t revision, PendingMutation mutation,
               std::unique_ptr<ILocalPreferenceWriteCallback> callback) override {
      // Counts each call when it is made, whether or not the write succeeds later.
      ++applied;
      real_.apply(revision, std::move(mutation), std::move(callback));
    }
    std::size_t applied = 0;

   private:
    ILocalPreferencesCommands& real_;
  };
  Harness h;
  h.signIn("a");
  CountedCommands counted{h.preferences};
  // Set before make, so that the view model is built with the counting commands.
  h.commands = &counted;
  h.make();
  const auto published = h.observer->seen.size();
  // The lists already equal the defaults. The command must still publish once, so that the page
  // gets an answer, but write nothing.
  h.viewModel->resetHotkeys(h.revision());
  h.settle();
  EXPECT_EQ(h.observer->seen.size(), published + 1) << "the page hears the record again, once";
  EXPECT_EQ(counted.applied, 0u) << "nothing was written";
  EXPECT_TRUE(h.dashboardEvents().empty());

  // Changes both lists, so the reset has something to undo in each of them.
  h.viewModel->applyHotkeyPreset(Feature::dictation, "shortcut:56,1,0", HotkeyPreset::leftAlt, h.revision());
  h.viewModel->addHotkeyPreset(Feature::handsFree, HotkeyPreset::rightCtrl, h.revision());
  h.settle();
  h.forgetDashboardEvents();
  h.viewModel->resetHotkeys(h.revision());
  // The defaults show at once from the pending write, while the event waits until the write has
  // succeeded.
  EXPECT_EQ(rowIds(h.state().hotkeys.dictationRows), std::vector<std::string>{"shortcut:56,1,0"});
  EXPECT_TRUE(h.state().hotkeys.handsFreeRows.empty());
  EXPECT_TRUE(h.dashboardEvents().empty());
  h.settle();
  // One event for the whole reset, although both lists changed; the separate events for the two
  // lists must not appear.
  EXPECT_EQ(h.dashboardEvents(), std::vector<std::string>{"hotkeys_reset_default=rightAlt"});
  EXPECT_EQ(stored(h), (RecordingHotkeyConfiguration{{shortcut({rightAlt})}, {}}));
  EXPECT_TRUE(h.waitForService({shortcut({rightAlt})}));
}

TEST(GeneralSettingsHotkeys, RowMenusSelectTheirPresetOrOfferTheRowsOwnShortcut) {
  Harness h;
  h.signIn("a");
  h.make();
  // A left preset, a right preset and a combination that is no preset cover the three ways the
  // menu can be built.
  h.storeValue("recording.hotkeys",
               RecordingHotkeyConfiguration{{shortcut({leftAlt}), shortcut({rightAlt})}, {shortcut({leftCtrl, keyK})}});
  struct Expected {
    std::vector<std::int32_t> ids;
    std::optional<std::int32_t> selected;
    bool customSeparator;
  };
  // Reduces the options to what the test compares. If several options were selected, the last one
  // would be kept.
  auto describe = [](const RecordingShortcutRowUiState& row) {
    Expected e{{}, std::nullopt, false};
    for (const auto& option : row.options) {
      e.ids.push_back(option.id);
      if (option.selected) e.selected = option.id;
      if (option.id == hotkeyCustomOption) e.customSeparator = option.separatorBefore;
    }
    return e;
  };
  const auto state = h.state().hotkeys;
  const auto leftAltRow = describe(state.dictationRows.at(0));
  // The three presets 1, 3 and 4, then Custom with 6. Number 5 is missing because left Alt is
  // itself a preset, and so the separator stands before Custom.
  EXPECT_EQ(leftAltRow.ids, (std::vector<std::int32_t>{1, 3, 4, 6}));
  EXPECT_EQ(leftAltRow.selected, 1);
  EXPECT_TRUE(leftAltRow.customSeparator);
  // Both Alt keys have the scan code 0x38; only the extended value leads to option 4 instead of 1.
  EXPECT_EQ(describe(state.dictationRows.at(1)).selected, 4) << "right Alt is never option 1";
  const auto comboRow = describe(state.handsFreeRows.at(0));
  // Left Ctrl + K matches no preset, so option 5 is added and selected. The separator now stands
  // before it and no longer before Custom.
  EXPECT_EQ(comboRow.ids, (std::vector<std::int32_t>{1, 3, 4, 5, 6}));
  EXPECT_EQ(comboRow.selected, 5);
  EXPECT_FALSE(comboRow.customSeparator);
  // Index 3 is the own entry, right after the three presets; it must read the same as the row.
  EXPECT_EQ(state.handsFreeRows.at(0).options[3].label, state.handsFreeRows.at(0).displayText);
  EXPECT_EQ(state.dictationShortcutText, u"Left Alt");
  EXPECT_EQ(state.dictationRows.at(0).clearAccessibleName, u"Remove Left Alt");
}

TEST(GeneralSettingsHotkeys, RowsKeepTheirRenderKeysAcrossRendersAndEditsInPlace) {
  Harness h;
  h.signIn("a");
  h.make();
  // Going from one row to two changes the count, so the new row gets a fresh key instead of one
  // taken from a neighbour.
  h.viewModel->addHotkeyPreset(Feature::dictation, HotkeyPreset::leftAlt, h.revision());
  h.settle();
  const auto before = h.state().hotkeys.dictationRows;
  ASSERT_EQ(before.size(), 2u);
  EXPECT_NE(before[0].renderKey, before[1].renderKey);
  // A plain new render: the ids are the same, so the keys must be too.
  h.viewModel->closeMicrophoneDialog();
  EXPECT_EQ(h.state().hotkeys.dictationRows[0].renderKey, before[0].renderKey);
  // The second row gets another shortcut and with it another id. The count stays at two and left
  // Alt is no longer shown, so the row inherits the key of its place.
  h.viewModel->applyHotkeyPreset(Feature::dictation, before[1].id, HotkeyPreset::rightCtrl, h.revision());
  const auto after = h.state().hotkeys.dictationRows;
  EXPECT_EQ(after[1].id, "shortcut:29,1,0");
  EXPECT_EQ(after[1].renderKey, before[1].renderKey) << "edited in place";
  EXPECT_EQ(after[0].renderKey, before[0].renderKey);
  h.settle();
}

// Another account's preferences are one more render: the rows take their keys by id and by
// place as after any change, so the page updates its rows in place.
TEST(GeneralSettingsHotkeys, AnotherAccountsPreferencesKeepTheRowKeysAsAnyOtherChangeDoes) {
  Harness h;
  // Account b gets a shortcut of its own before the view model exists, so that a later sign-in
  // changes the row's id.
  h.signIn("b");
  h.storeValue("recording.hotkeys", RecordingHotkeyConfiguration{{shortcut({rightCtrl})}, {}});
  h.signIn("a");
  h.make();
  const auto before = h.state().hotkeys.dictationRows;
  ASSERT_EQ(before.size(), 1u);
  h.storeValue("audio.muteWhileDictating", true);
  EXPECT_EQ(h.state().hotkeys.dictationRows.at(0).renderKey, before.at(0).renderKey)
      << "another preference keeps the row";
  // A new account starts with the default right Alt. The id is the same as before, and the key is
  // found by id.
  h.signIn("c");
  const auto same = h.state().hotkeys.dictationRows;
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same.at(0).id, before.at(0).id) << "the same default shortcut";
  EXPECT_EQ(same.at(0).renderKey, before.at(0).renderKey) << "the same shortcut keeps its key";
  // Account b shows right Ctrl, so no id matches. One row before and one after means that the key
  // is taken over by place.
  h.signIn("b");
  const auto other = h.state().hotkeys.dictationRows;
  ASSERT_EQ(other.size(), 1u);
  EXPECT_NE(other.at(0).id, before.at(0).id) << "account b's own shortcut";
  EXPECT_EQ(other.at(0).renderKey, before.at(0).renderKey) << "a shortcut changed in its place keeps the key";
}

// Modifiers are named from their inputs, and other keys can take their name from the matching part
// of the label. So the label is ignored for right Alt alone, "a + b + K" contributes only its K,
// and "Left Alt" has no second part, which leaves "Alt + " with nothing behind it. Scan code 0x36
// shows as the right Shift although its extended value is 0.
TEST(GeneralSettingsHotkeys, DisplayTextsMarkTheRightHandKeysAndTheWindowsKey) {
  TableLocalizer localizer;
  struct Case {
    std::vector<RecordingShortcutInput> inputs;
    std::u16string label;
    std::u16string expected;
  };
  const Case cases[] = {
      {{rightAlt}, u"anything", u"Right Alt"},
      {{rightCtrl, space}, u"", u"Ctrl\u2192 + Space"},
      {{windows, leftShift, keyS}, u"Windows + Left Shift + S", u"\u229E + Shift + S"},
      {{leftCtrl, {0x36, 0, 0}, keyK}, u"a + b + K", u"Ctrl + Shift\u2192 + K"},
      {{leftAlt, keyK}, u"Left Alt", u"Alt + "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.expected));
    EXPECT_EQ(hotkeyDisplayText(shortcut(c.inputs), c.label, localizer), c.expected);
  }
}

TEST(GeneralSettingsHotkeys, AWhiteSpaceErrorIsNotShown) {
  Harness h;
  h.signIn("a");
  // Blanks and a tab: the failed write does set an error, but the page must not show an empty
  // message.
  h.localizer.texts["Settings_HotkeySaveError"] = u" \t ";
  h.make();
  h.viewModel->addHotkeyPreset(Feature::handsFree, HotkeyPreset::leftAlt, h.revision());
  h.preferences.unbindAccount();  // the write now fails as rejected
  h.settle();
  EXPECT_FALSE(h.state().hotkeys.errorMessage);
  // Signing in again makes the next add possible. The same failure then has a readable text and
  // must show, which proves that the first one was hidden for its text alone.
  h.signIn("a");
  h.localizer.texts["Settings_HotkeySaveError"] = u"Could not save";
  h.viewModel->addHotkeyPreset(Feature::handsFree, HotkeyPreset::leftAlt, h.revision());
  h.preferences.unbindAccount();
  h.settle();
  EXPECT_EQ(h.state().hotkeys.errorMessage, u"Could not save");
  // The failed write was the newest one, so its lists are dropped and the left Alt shown in the
  // meantime disappears.
  EXPECT_TRUE(h.state().hotkeys.handsFreeRows.empty()) << "back to the stored lists";
}

// What the desktop says of the recording shortcut reaches the record in the application's words,
// and a later answer of the desktop (its dialog answered, a binding refused), told on the desktop's
// thread, reaches the page as a new record on the UI executor.
TEST(GeneralSettingsHotkeys, TheDesktopsWordOnTheShortcutIsInTheRecordAndFollowsIt) {
  // The detail is a command the user has to copy, so it must appear in the line unchanged.
  const RecordingShortcutNotice binding{RecordingShortcutNoticeKind::addCompositorBinding,
                                        u"murmurquill --print-compositor-bindings"};
  struct Case {
    std::string_view name;
    bool attached;
    RecordingShortcutNotice notice;
    std::u16string line;
  };
  const Case cases[] = {
      {"no desktop notice (an X session)", false, binding, u""},
      {"a desktop with nothing to say", true, {}, u""},
      {"a desktop that needs the compositor's binding", true, binding,
       u"Bind it in the compositor: murmurquill --print-compositor-bindings"},
  };
  // The first and the third case use the same notice. Only the attached source differs, so the
  // empty line of the first comes from the null pointer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.localizer.texts["Settings_ShortcutNoticeAddCompositorBinding"] = u"Bind it in the compositor: {0}";
    h.signIn("a");
    ScriptedShortcutNotice notice;
    notice.said = c.notice;
    h.make([&](GeneralSettingsDependencies& d) { d.shortcutNotice = c.attached ? &notice : nullptr; });
    EXPECT_EQ(h.state().hotkeys.desktopNotice, c.line);
  }

  Harness h;
  h.localizer.texts["Settings_ShortcutNoticeDesktopAsking"] = u"Answer the desktop";
  h.localizer.texts["Settings_ShortcutNoticeDesktopBound"] = u"Bound to {0}";
  h.signIn("a");
  ScriptedShortcutNotice notice;
  // The notice is set before make, so that the first record already carries the line.
  notice.said = {RecordingShortcutNoticeKind::desktopAsking, {}};
  h.make([&](GeneralSettingsDependencies& d) { d.shortcutNotice = &notice; });
  EXPECT_EQ(h.state().hotkeys.desktopNotice, u"Answer the desktop");
  const auto heard = h.observer->seen.size();
  const std::u16string bound = u"Bound to ALT_R";
  // The answer alone must publish nothing. The new line appears only when the UI executor runs,
  // and for that reason the count of records is compared before and after.
  notice.answer({RecordingShortcutNoticeKind::desktopBound, u"ALT_R"});
  EXPECT_EQ(h.observer->seen.size(), heard) << "not on the desktop's thread";
  EXPECT_NE(h.state().hotkeys.desktopNotice, bound) << "the record is built on the UI executor";
  h.ui.runUntilIdle();
  ASSERT_GT(h.observer->seen.size(), heard);
  EXPECT_EQ(h.observer->seen.back().hotkeys.desktopNotice, bound);

  // Once the view model is gone, an answer finds nothing.
  h.viewModel.reset();
  notice.answer({RecordingShortcutNoticeKind::desktopRefused, u"declined"});
  // Zero tasks run: the answer that came after the view model was gone queued nothing.
  EXPECT_EQ(h.ui.runUntilIdle(), 0u);
}

// Every notice the desktop can give reads from the catalogue the application ships, with the
// desktop's word in its place: no key shows through as itself, no placeholder is left, and a
// detail that itself holds "{0}" is not filled again.
TEST(GeneralSettingsHotkeys, EveryShortcutNoticeIsWordedFromTheShippedCatalogue) {
  // Uses the real catalogue instead of the table of the harness, so a key without a text is found
  // here and not on the user's page.
  const JsonStringLocalizer catalogue(MQ_STRINGS_CATALOG);
  struct Case {
    RecordingShortcutNoticeKind kind;
    std::u16string detail;
    std::u16string_view shows;  // a part of the line the user must read; empty for none
  };
  const Case cases[] = {
      {RecordingShortcutNoticeKind::none, u"", u""},
      {RecordingShortcutNoticeKind::noDisplay, u"", u"hotkey does not work"},
      {RecordingShortcutNoticeKind::desktopChoosesKeys, u"", u"shortcut settings"},
      {RecordingShortcutNoticeKind::addCompositorBinding, u"murmurquill --print-compositor-bindings",
       u"(murmurquill --print-compositor-bindings)"},
      {RecordingShortcutNoticeKind::onlyUnderXWayland, u"", u"XWayland"},
      {RecordingShortcutNoticeKind::unavailable, u"", u"does not work"},
      {RecordingShortcutNoticeKind::desktopBound, u"CTRL+ALT+d", u"to CTRL+ALT+d;"},
      {RecordingShortcutNoticeKind::desktopBoundWithoutKeys, u"", u"without keys"},
      {RecordingShortcutNoticeKind::desktopRefused, u"the user said {0}", u"(the user said {0})"},
      {RecordingShortcutNoticeKind::desktopAsking, u"", u"dialog"},
      {RecordingShortcutNoticeKind::compositorBound, u"", u"key binding runs this shortcut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const auto line = recordingShortcutNoticeText({c.kind, c.detail}, catalogue);
    if (c.shows.empty()) {
      // The kind none has no text by design, and the checks below would not fit an empty line.
      EXPECT_TRUE(line.empty());
      continue;
    }
    EXPECT_NE(line.find(c.shows), std::u16string::npos) << std::string(line.begin(), line.end());
    EXPECT_EQ(line.find(u"Settings_"), std::u16string::npos) << "the key itself";
    // The refusal brings its own "{0}" in the detail, which is rightly part of the line, so the
    // check for a leftover placeholder skips it. The search for "(the user said {0})" covers that
    // case.
    if (c.detail.find(u"{0}") == std::u16string::npos) {
      EXPECT_EQ(line.find(u"{0}"), std::u16string::npos) << std::string(line.begin(), line.end());
    }
  }
}

}  // namespace
}  // namespace murmurquill
