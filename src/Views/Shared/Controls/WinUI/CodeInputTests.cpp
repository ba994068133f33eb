#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Views/Shared/Controls/WinUI/CodeInput.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/clipboard/TextBoxPaste.h"
#include "platform/winui/Input.h"
#include "platform/winui/TextEditing.h"

namespace murmurquill::winUI {
namespace {

namespace clip = ::murmurquill::platform::clipboard;

class CodeInputTest : public testing::KitFixture {
 protected:
  CodeInputTest() { clip::connectTextBoxPaste(); }
  ~CodeInputTest() override { winui::setClipboardTextSource(nullptr); }

  void build(std::u16string_view initial = u"") {
    input = verificationCodeInput(u"Code", initial, {});
    show(input.control);
  }
  winui::XamlRoot& xamlRoot() { return *window->xamlRoot(); }
  std::u16string code() const {
    std::u16string out;
    for (const auto& f : input.fields) out += f->text().empty() ? u"_" : f->text();
    return out;
  }
  // The index of the focused field, or -1.
  int focusedField() const {
    auto focused = winui::FocusManager::getFocusedElement(*window->xamlRoot());
    for (std::size_t i = 0; i < input.fields.size(); ++i)
      if (focused == input.fields[i]) return static_cast<int>(i);
    return -1;
  }
  void focusField(std::size_t i) {
    ASSERT_TRUE(input.fields[i]->focus(winui::FocusState::Keyboard));
    ui.queue().runUntilIdle();
  }
  void type(std::u16string_view text) {
    winui::typeText(xamlRoot(), text);
    ui.queue().runUntilIdle();
  }
  void press(winui::VirtualKey key) {
    winui::keyDown(xamlRoot(), key);
    ui.queue().runUntilIdle();
  }
  void paste(std::u16string_view text) {
    ASSERT_TRUE(clipboard.copyText(clipboard.otherApplicationWindow(4242), text));
    winui::pasteText(xamlRoot());
    ui.queue().runUntilIdle();
  }

  clip::ClipboardTestControl clipboard;
  VerificationCodeInput input;
};

TEST_F(CodeInputTest, SixNumberFieldsOfTheKitsSizeInARow) {
  input = verificationCodeInput(u"Code", u"", {.enabled = false, .hasError = true});
  ASSERT_EQ(input.fields.size(), 6u);
  EXPECT_FALSE(input.control->isEnabled());
  EXPECT_EQ(winui::AutomationProperties::getName(*input.control), u"Code");
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& f = input.fields[i];
    EXPECT_EQ(winui::AutomationProperties::getName(*f), u"Code " + std::u16string(1, char16_t(u'1' + i)));
    EXPECT_EQ(f->width(), 48);
    EXPECT_EQ(f->minWidth(), 48);
    EXPECT_EQ(f->height(), 56);
    EXPECT_EQ(f->fontSize(), 20);
    EXPECT_EQ(f->get<winui::TextAlignment>(winui::TextBox::TextAlignmentProperty()), winui::TextAlignment::Center);
    EXPECT_EQ(f->padding(), (winui::Thickness{0, 12, 0, 12}));
    EXPECT_FALSE(f->isEnabled());
    EXPECT_NE(f->borderBrush(), nullptr) << "the error border";
    ASSERT_TRUE(f->inputScope());
    ASSERT_EQ(f->inputScope()->names().size(), 1u);
    EXPECT_EQ(f->inputScope()->names()[0]->nameValue(), winui::InputScopeNameValue::Number);
  }
}

TEST_F(CodeInputTest, TypingDigitsAdvancesAndOtherCharactersChangeNothing) {
  build();
  focusField(2);
  type(u"4");
  EXPECT_EQ(code(), u"__4___");
  EXPECT_EQ(focusedField(), 3);
  type(u"a");
  type(u" ");
  EXPECT_EQ(code(), u"__4___");
  EXPECT_EQ(focusedField(), 3);
  type(u"5");
  type(u"6");
  type(u"7");
  EXPECT_EQ(code(), u"__4567");
  EXPECT_EQ(focusedField(), 5) << "the last field keeps the focus";

  // Focus selects a field's digit, so typing over it replaces it and moves on.
  focusField(2);
  EXPECT_EQ(input.fields[2]->selectionLength(), 1);
  type(u"9");
  EXPECT_EQ(code(), u"__9567");
  EXPECT_EQ(focusedField(), 3);
}

struct PasteCase {
  const char* name;
  std::size_t field;
  std::u16string text;
  std::u16string expect;
  int focused;
};

TEST_F(CodeInputTest, APasteFillsFromTheFirstFieldOrIsRefusedWhole) {
  const std::vector<PasteCase> cases = {
      {"six digits into any field", 3, u"123456", u"123456", 5},
      {"two digits into the fourth", 3, u"12", u"12____", 1},
      {"seven digits keep the first six", 0, u"1234567", u"123456", 5},
      {"a blank refuses the paste", 0, u"123 456", u"______", 0},
      {"a dash refuses the paste", 2, u"123-456", u"______", 2},
      {"letters refuse the paste", 1, u"12ab", u"______", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    focusField(c.field);
    paste(c.text);
    EXPECT_EQ(code(), c.expect);
    EXPECT_EQ(focusedField(), c.focused);
    root->children().clear();
  }
}

TEST_F(CodeInputTest, BackspaceAndArrowsMoveBetweenFieldsAtTheRightMoments) {
  build(u"1234");
  EXPECT_EQ(code(), u"1234__") << "the initial code fills the first fields";
  EXPECT_EQ(focusedField(), -1) << "and moves no focus";

  focusField(4);
  press(winui::VirtualKey::Back);
  EXPECT_EQ(focusedField(), 3) << "Backspace in an empty field goes back";
  EXPECT_EQ(input.fields[3]->selectedText(), u"4");
  press(winui::VirtualKey::Back);
  EXPECT_EQ(code(), u"123___") << "the second Backspace deletes the selected digit";
  EXPECT_EQ(focusedField(), 3) << "a field that held a digit keeps the focus";

  press(winui::VirtualKey::Left);
  EXPECT_EQ(focusedField(), 2);
  press(winui::VirtualKey::Right);
  EXPECT_EQ(focusedField(), 3);

  focusField(0);
  press(winui::VirtualKey::Back);
  press(winui::VirtualKey::Back);
  EXPECT_EQ(focusedField(), 0) << "Backspace in the first field never moves";
  EXPECT_EQ(code(), u"_23___");
  press(winui::VirtualKey::Left);
  EXPECT_EQ(focusedField(), 0);

  focusField(5);
  input.fields[5]->setText(u"");
  press(winui::VirtualKey::Right);
  EXPECT_EQ(focusedField(), 5) << "Right in the last field is the box's own caret key";
}

TEST_F(CodeInputTest, TheSharedStateKeepsNoFieldAlive) {
  build();
  focusField(1);
  std::vector<std::weak_ptr<winui::TextBox>> weak(input.fields.begin(), input.fields.end());
  input = {};
  root->children().clear();
  ui.queue().runUntilIdle();
  for (const auto& w : weak) EXPECT_TRUE(w.expired());
  EXPECT_TRUE(winui::takeHandlerFailures().empty());
}

}  // namespace
}  // namespace murmurquill::winUI
