/*
 * Drives a TextBox and a PasswordBox in an activated window through typeText, pasteText and
 * keyDown, then checks the text, the selection and the events raised. The fixture builds window,
 * panel and box for each test; its start helper sets text, selection and focus, and the focus
 * matters because input goes to the focused element. TextChanged arrives through the fixture's
 * queue, so the test that counts it runs the queue by hand, while selection and password changes
 * are counted at once. Expected positions are in UTF-16 units.
 */
#include "platform/winui/TextEditing.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/winui/Input.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

class TextEditing : public ::testing::Test {
 protected:
  TextEditing() {
    window = Window::create();
    panel = std::make_shared<StackPanel>();
    box = std::make_shared<TextBox>();
    panel->children().append(box);
    window->setContent(panel);
    window->activate();
  }
  ~TextEditing() override {
    // The source is process-wide and the tests' lambdas capture locals by reference, so it is
    // removed before another test can call it.
    setClipboardTextSource(nullptr);
    window->close();
  }
  XamlRoot& root() { return *window->xamlRoot(); }
  // A failing ASSERT_TRUE leaves only this helper; the test body carries on.
  void start(std::u16string text, std::int32_t selStart, std::int32_t selLength) {
    box->setText(std::move(text));
    box->select(selStart, selLength);
    ASSERT_TRUE(box->focus(FocusState::Keyboard));
  }

  // Declared first, so it is constructed before the window and destroyed after it.
  testing::UiThread ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<StackPanel> panel;
  std::shared_ptr<TextBox> box;
};

// One row: text and selection before, one input, then the expected text and selection. A plain
// caret is a selection of length 0.
struct EditCase {
  const char* name;
  std::u16string text;
  std::int32_t start, length;
  std::optional<VirtualKey> key;  // else `typed` is typed
  bool shift;
  std::u16string typed;
  std::u16string expectText;
  std::int32_t expectStart, expectLength;
};

TEST_F(TextEditing, KeysAndTypingEditAtTheCaretAndNeverSplitAGraphemeCluster) {
  // Each indicator is a surrogate pair, so the flag takes 4 units and Left goes from 5 to 1.
  // Code-point boundaries alone would stop at 3, so the flag row needs ICU to load.
  const std::u16string flag = u"\U0001F1E9\U0001F1EA";  // two regional indicators, one cluster
  const std::u16string face = u"\U0001F600";            // a surrogate pair
  const std::vector<EditCase> cases = {
      {"typing inserts at the caret", u"ac", 1, 0, std::nullopt, false, u"b", u"abc", 2, 0},
      {"typing replaces the selection", u"abcd", 1, 2, std::nullopt, false, u"x", u"axd", 2, 0},
      {"back deletes the cluster before the caret", u"e\u0301x", 2, 0, VirtualKey::Back, false, u"", u"x", 0, 0},
      {"back removes a surrogate pair whole", u"a" + face, 3, 0, VirtualKey::Back, false, u"", u"a", 1, 0},
      {"back removes the selection", u"abcd", 1, 2, VirtualKey::Back, false, u"", u"ad", 1, 0},
      {"back at the start does nothing", u"ab", 0, 0, VirtualKey::Back, false, u"", u"ab", 0, 0},
      {"delete removes the cluster after the caret", u"xe\u0301", 1, 0, VirtualKey::Delete, false, u"", u"x", 1, 0},
      {"left steps over a flag", u"a" + flag, 5, 0, VirtualKey::Left, false, u"", u"a" + flag, 1, 0},
      {"right collapses a selection to its end", u"abcd", 1, 2, VirtualKey::Right, false, u"", u"abcd", 3, 0},
      {"shift+left extends the selection", u"abcd", 3, 0, VirtualKey::Left, true, u"", u"abcd", 2, 1},
      {"home goes to the start", u"abcd", 2, 0, VirtualKey::Home, false, u"", u"abcd", 0, 0},
      {"shift+end selects to the end", u"abcd", 1, 0, VirtualKey::End, true, u"", u"abcd", 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.text, c.start, c.length);
    if (c.key)
      keyDown(root(), *c.key, c.shift);
    else
      typeText(root(), c.typed);
    EXPECT_EQ(box->text(), c.expectText);
    EXPECT_EQ(box->selectionStart(), c.expectStart);
    EXPECT_EQ(box->selectionLength(), c.expectLength);
  }
}

TEST_F(TextEditing, SelectionsAreMovedOutOfClustersAndClampedToTheText) {
  box->setText(u"e\u0301f");
  // The start moves back from 1 to 0, while the end, at 2, is already a boundary, which gives
  // length 2.
  box->select(1, 1);  // inside "é"
  EXPECT_EQ(box->selectionStart(), 0);
  EXPECT_EQ(box->selectionLength(), 2);
  EXPECT_EQ(box->selectedText(), u"e\u0301");
  box->select(2, 50);
  EXPECT_EQ(box->selectionLength(), 1);
  box->selectAll();
  EXPECT_EQ(box->selectedText(), u"e\u0301f");
  box->setText(u"x");  // a shorter text by code keeps the selection inside it
  EXPECT_LE(box->selectionStart() + box->selectionLength(), 1);
}

// The steps share one box and build on each other: each starts from the text and selection the one
// before left. After "x" is typed the text is "xabc", and the last step cuts the selection 0 to 2
// down to the single unit of "y".
TEST_F(TextEditing, SelectionChangedIsRaisedWhenTheCaretOrTheSelectionMovesAndOnlyThen) {
  start(u"abc", 3, 0);
  std::vector<std::pair<std::int32_t, std::int32_t>> seen;
  box->selectionChanged.add([&](const std::shared_ptr<Object>&, RoutedEventArgs&) {
    seen.emplace_back(box->selectionStart(), box->selectionLength());
  });
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::pair<std::int32_t, std::int32_t>> expect;  // what the handler saw
  };
  // The edge step clears seen itself, because its select(0, 0) raises an event of its own that is
  // not under test.
  const Step steps[] = {
      {"a caret key", [&] { keyDown(root(), VirtualKey::Left); }, {{2, 0}}},
      {"shift extends", [&] { keyDown(root(), VirtualKey::Left, true); }, {{1, 1}}},
      {"a key at the edge moves nothing", [&] { box->select(0, 0); seen.clear(); keyDown(root(), VirtualKey::Left); },
       {}},
      {"typing moves the caret after the edit", [&] { typeText(root(), u"x"); }, {{1, 0}}},
      {"code that selects", [&] { box->select(0, 2); }, {{0, 2}}},
      {"the same selection again", [&] { box->select(0, 2); }, {}},
      {"a shorter text by code clamps it", [&] { box->setText(u"y"); }, {{0, 1}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    seen.clear();
    step.act();
    EXPECT_EQ(seen, step.expect);
  }
}

TEST_F(TextEditing, BeforeTextChangingSeesTheNewTextAndCanRefuseTheEditWhole) {
  start(u"12", 2, 0);
  // Runs the TextChanged that start queued before a handler is attached; otherwise it would be
  // counted below.
  ui.queue().runUntilIdle();  // the change made by `start`
  std::vector<std::u16string> proposed;
  box->beforeTextChanging.add([&](const std::shared_ptr<Object>&, TextBoxBeforeTextChangingEventArgs& args) {
    proposed.push_back(args.newText);
    // Any text with a minus sign is refused, so "123-" is proposed but never stored.
    args.cancel = args.newText.find(u'-') != std::u16string::npos;
  });
  int changed = 0;
  box->textChanged.add([&](const std::shared_ptr<Object>&, TextChangedEventArgs&) { ++changed; });

  typeText(root(), u"3");
  typeText(root(), u"-");
  EXPECT_EQ(box->text(), u"123");
  EXPECT_EQ(box->caretIndex(), 3);
  EXPECT_EQ(proposed, (std::vector<std::u16string>{u"123", u"123-"}));
  EXPECT_EQ(changed, 0) << "TextChanged comes as queued work, after the change";
  ui.queue().runUntilIdle();
  EXPECT_EQ(changed, 1);

  box->setText(u"by code");  // code does not ask, but is reported
  ui.queue().runUntilIdle();
  EXPECT_EQ(proposed.size(), 2u);
  EXPECT_EQ(changed, 2);
}

TEST_F(TextEditing, PasteReadsTheClipboardSourceAndMaxLengthCutsWhatIsInserted) {
  start(u"ab", 2, 0);
  EXPECT_FALSE(pasteText(root())) << "no clipboard connected";
  std::optional<std::u16string> clipboard = u"cdef";
  setClipboardTextSource([&] { return clipboard; });
  // Two units are kept and the limit is 4, so two of the four clipboard units fit.
  box->setMaxLength(4);
  EXPECT_TRUE(pasteText(root()));
  EXPECT_EQ(box->text(), u"abcd");
  EXPECT_EQ(box->caretIndex(), 4);
  typeText(root(), u"x");
  EXPECT_EQ(box->text(), u"abcd") << "full";
  box->selectAll();
  // With everything selected, a paste that finds no text must return before it replaces the
  // selection, or the box would be emptied.
  clipboard.reset();
  EXPECT_FALSE(pasteText(root()));
  EXPECT_EQ(box->text(), u"abcd");
}

TEST_F(TextEditing, ReadOnlyAndDisabledBoxesTakeNoEditsAndHandledKeysAreNotEdits) {
  start(u"abc", 3, 0);
  box->setValue(TextBox::IsReadOnlyProperty(), true);
  typeText(root(), u"d");
  keyDown(root(), VirtualKey::Back);
  EXPECT_EQ(box->text(), u"abc");
  keyDown(root(), VirtualKey::Left);
  EXPECT_EQ(box->caretIndex(), 2) << "the caret still moves in a read-only box";
  box->setValue(TextBox::IsReadOnlyProperty(), false);
  box->setIsEnabled(false);
  typeText(root(), u"d");
  EXPECT_EQ(box->text(), u"abc");
  box->setIsEnabled(true);

  // A KeyDown handler that takes Back keeps the box from deleting.
  box->addHandler(UIElement::KeyDownEvent(), [](const std::shared_ptr<Object>&, RoutedEventArgs& args) {
    // Handlers get the base RoutedEventArgs; the cast relies on KeyDown being raised with
    // KeyRoutedEventArgs.
    if (static_cast<KeyRoutedEventArgs&>(args).key == VirtualKey::Back) args.handled = true;
  });
  keyDown(root(), VirtualKey::Back);
  EXPECT_EQ(box->text(), u"abc");
}

TEST_F(TextEditing, APasswordBoxTakesTypingAndReportsItsChanges) {
  auto password = std::make_shared<PasswordBox>();
  panel->children().append(password);
  int changes = 0;
  password->passwordChanged.add([&](const std::shared_ptr<Object>&, RoutedEventArgs&) { ++changes; });
  ASSERT_TRUE(password->focus(FocusState::Keyboard));
  typeText(root(), u"s3cret");
  keyDown(root(), VirtualKey::Back);
  EXPECT_EQ(password->password(), u"s3cre");
  // Six typed characters and one Back, each its own edit; typeText delivers code points one at a
  // time, so the word does not count as one change.
  EXPECT_EQ(changes, 7);
}

TEST_F(TextEditing, APasswordBoxCutsUserEditsAtItsMaxLength) {
  auto password = std::make_shared<PasswordBox>();
  panel->children().append(password);
  password->setMaxLength(4);
  std::optional<std::u16string> clipboard = u"abcdef";
  setClipboardTextSource([&] { return clipboard; });
  ASSERT_TRUE(password->focus(FocusState::Keyboard));
  EXPECT_TRUE(pasteText(root()));
  EXPECT_EQ(password->password(), u"abcd");
  typeText(root(), u"x");
  EXPECT_EQ(password->password(), u"abcd") << "full";
  // MaxLength is applied in replaceSelection, which is reached from typing, keys and paste, not
  // from a value set by code.
  password->setPassword(u"longer by code");
  EXPECT_EQ(password->password(), u"longer by code") << "the limit is for what the user edits";
}

TEST_F(TextEditing, TypingGoesToTheFocusedBoxOnly) {
  auto other = std::make_shared<TextBox>();
  panel->children().append(other);
  start(u"", 0, 0);
  // Moving the focus on the first character sends the rest to the next box.
  bool moved = false;
  // The handler runs while "1" is being committed to box, so that edit still lands there. typeText
  // looks up the focused editor again before "2", which then goes to other.
  box->beforeTextChanging.add([&](const std::shared_ptr<Object>&, TextBoxBeforeTextChangingEventArgs&) {
    if (!moved) moved = other->focus(FocusState::Programmatic);
  });
  typeText(root(), u"12");
  EXPECT_EQ(box->text(), u"1");
  EXPECT_EQ(other->text(), u"2");
}

}  // namespace
}  // namespace murmurquill::platform::winui
