/*
 * Drives ScriptedField through the input layer as a sending program would: a chord is sent, the
 * input thread is waited for, and then the text, selection, clipboard and delivered keys are
 * checked. The fixture owns the three controls the field needs and a manual clock, so late pastes
 * are tested without real waiting. Each test makes its fields as locals, which end before the
 * controls. The last test checks scripted failures of the integrity level query and uses no field.
 */
#include "platform/uia/ScriptedField.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/clipboard/Clipboard.h"
#include "platform/input/Input.h"

namespace murmurquill::platform::uia {
namespace {

using namespace std::chrono_literals;
// Sent as the keys' extra information and looked for again on the delivered keys.
constexpr std::uint64_t marker = 0x4D51494E;

// Control goes down before the key and up after it, so the field sees it held at the key press.
// With control that makes four events, without it two.
void sendChord(std::uint16_t key, bool withControl, std::uint64_t extraInfo = marker) {
  std::vector<input::KeyboardInput> events;
  if (withControl) events.push_back({0x11, 0, 0, 0, extraInfo});
  events.push_back({key, 0, 0, 0, extraInfo});
  events.push_back({key, 0, input::keyeventfKeyUp, 0, extraInfo});
  if (withControl) events.push_back({0x11, 0, input::keyeventfKeyUp, 0, extraInfo});
  input::sendKeyboardInput(events);
}

class ScriptedFieldTest : public ::testing::Test {
 protected:
  std::unique_ptr<ScriptedField> field(ScriptedFieldBehaviour behaviour, std::u16string text = u"ab",
                                       std::size_t start = 1, std::size_t length = 0) {
    ScriptedFieldOptions options;
    options.text = std::move(text);
    options.selectionStart = start;
    options.selectionLength = length;
    options.behaviour = behaviour;
    // The field gets its text and behaviour at construction and is focused at once, since keys go
    // to the foreground window.
    auto f = std::make_unique<ScriptedField>(input, automation, clipboard, options);
    f->focus();
    return f;
  }
  // Another application copies `text`, offered for delayed rendering.
  void otherApplicationCopies(std::u16string_view text) {
    const auto window = clipboard.otherApplicationWindow(7700);
    clipboard.copy(window, {clipboard::OfferedFormat{clipboard::cfUnicodeText,
                                                     clipboard::ClipboardTestControl::unicodeTextBytes(text), true}});
  }
  // The field handles keys on the input thread; without the wait the checks could run before the
  // paste.
  void paste() {
    sendChord(0x56, true);
    input.waitUntilIdle();
  }

  // Declared before the override that refers to it, so it is also destroyed after it.
  ManualClock clock;
  ScopedClockOverride clockOverride{clock};
  input::InputTestControl input;
  AutomationTestControl automation;
  clipboard::ClipboardTestControl clipboard;
};

TEST_F(ScriptedFieldTest, MarkedPasteChordRendersTheClipboardAndInsertsAtTheCaret) {
  auto f = field({});
  otherApplicationCopies(u"X");
  paste();
  EXPECT_EQ(f->text(), u"aXb");
  // The caret stood at 1 and moved past the one inserted unit.
  EXPECT_EQ(f->selection(), std::make_pair(std::size_t{2}, std::size_t{0}));
  ASSERT_EQ(f->pastes().size(), 1u);
  const auto keys = input.deliveredKeys();
  ASSERT_EQ(keys.size(), 4u);
  for (const auto& key : keys) {
    EXPECT_EQ(key.window, f->window());
    EXPECT_EQ(key.event.extraInfo, marker);
    EXPECT_NE(key.event.flags & input::llkhfInjected, 0u);
  }
  // Readers see the change through UI Automation.
  auto automationObject = Automation::create().value;
  const auto focused = automationObject->focusedElement();
  ASSERT_TRUE(focused.ok());
  EXPECT_EQ(focused.value.valuePattern().value.value().value, u"aXb");
}

TEST_F(ScriptedFieldTest, CopyDeleteAndUndoActOnTheSelection) {
  auto f = field({}, u"one two", 4, 3);
  sendChord(0x43, true);
  input.waitUntilIdle();
  EXPECT_EQ(f->copies(), 1);
  // 5100 is the default process id of the field's options, so the copy was made in the field's
  // name and not the test's.
  EXPECT_EQ(clipboard::clipboardWindowProcessId(clipboard::clipboardOwner()), 5100u);
  ASSERT_TRUE(clipboard::openClipboard(0));
  EXPECT_EQ(clipboard::ClipboardTestControl::textOf(clipboard::getClipboardData(clipboard::cfUnicodeText)),
            std::optional<std::u16string>(u"two"));
  clipboard::closeClipboard();

  sendChord(0x2E, false);
  input.waitUntilIdle();
  EXPECT_EQ(f->text(), u"one ");
  sendChord(0x2E, false);  // nothing after the caret
  input.waitUntilIdle();
  EXPECT_EQ(f->text(), u"one ");
  // The second Delete found nothing to remove and left no undo entry, so a single undo brings back
  // "two".
  sendChord(0x5A, true);
  input.waitUntilIdle();
  EXPECT_EQ(f->text(), u"one two");
  EXPECT_EQ(f->undos(), 1);
}

// Each round has a field of its own that ends with the round. The element is noted before the
// paste, so a changed id can come from nothing but the paste.
TEST_F(ScriptedFieldTest, BehavioursChangeWhatAPasteDoes) {
  struct Case {
    const char* name;
    ScriptedFieldBehaviour behaviour;
    std::u16string expected;
    bool newElement;
  };
  const std::array cases = {
      Case{"ignores input", {.ignoresInput = true}, u"ab", false},
      Case{"pastes twice", {.pastesTwice = true}, u"aXXb", false},
      Case{"appends a line break", {.appendsLineBreak = true}, u"aX\rb", false},
      Case{"re-creates its element", {.recreatesElement = true}, u"aXb", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = field(c.behaviour);
    const auto elementBefore = f->element();
    otherApplicationCopies(u"X");
    paste();
    EXPECT_EQ(f->text(), c.expected);
    EXPECT_EQ(f->element() != elementBefore, c.newElement);
    // A field that ignores input never reaches the clipboard; in the other cases the paste is
    // recorded.
    EXPECT_EQ(f->pastes().empty(), c.behaviour.ignoresInput);
  }
}

TEST_F(ScriptedFieldTest, LatePasteShowsOnlyAfterItsDelay) {
  auto f = field({.pasteDelay = 300ms});
  otherApplicationCopies(u"X");
  paste();
  f->runDue();
  EXPECT_EQ(f->text(), u"ab");
  // Stops one millisecond short of the 300 ms delay; the next step reaches it exactly, which is
  // enough for runDue.
  clock.advance(299ms);
  f->runDue();
  EXPECT_EQ(f->text(), u"ab");
  clock.advance(1ms);
  f->runDue();
  EXPECT_EQ(f->text(), u"aXb");
}

TEST_F(ScriptedFieldTest, KeysOfAnotherWindowDoNotReachTheField) {
  auto f = field({});
  const auto other = input.createWindow(input::ScriptedWindow{6100, 6101});
  // Takes the foreground from the field after field() focused it, so the chord is delivered to a
  // window with no registered field.
  input.setForegroundWindow(other);
  otherApplicationCopies(u"X");
  paste();
  EXPECT_EQ(f->text(), u"ab");
  EXPECT_TRUE(f->pastes().empty());
}

TEST(IntegrityLevelTest, QueryFailsPerProcessUntilCleared) {
  input::InputTestControl control;
  const auto window = control.createWindow({4300, 4301, input::usEnglishLayout, true, false, input::integrityHigh});
  const auto pid = input::windowThreadProcessId(window)->processId;
  // The scripted error hides the level the window was created with. Passing 0 below lifts it, and
  // the same high level is reported again.
  control.failIntegrityQuery(pid, 5);
  win32Error error = 0;
  EXPECT_EQ(input::processIntegrityLevel(pid, &error), std::nullopt);
  EXPECT_EQ(error, 5u);
  control.failIntegrityQuery(pid, 0);
  EXPECT_EQ(input::processIntegrityLevel(pid), input::integrityHigh);
}

}  // namespace
}  // namespace murmurquill::platform::uia
