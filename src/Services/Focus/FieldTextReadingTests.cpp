#include "Services/Focus/FieldTextReading.h"

#include <gtest/gtest.h>

#include "Services/Focus/FocusTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/uia/AutomationTestControl.h"

namespace murmurquill {
namespace {

namespace uia = platform::uia;

class FieldTextReadingTest : public ::testing::Test {
 protected:
  uia::TextPattern field(std::u16string text, std::size_t start, std::size_t length) {
    uia::ScriptedElement element;
    element.runtimeId = {7};
    element.hasTextPattern = true;
    element.text = std::move(text);
    element.selections = {{start, length}};
    const uia::Element handle = elementOf(automation.addElement(element));
    return handle.textPattern().value;
  }
  uia::Element elementOf(uia::ElementId id) {
    automation.setFocusedElement(id);
    return uia::Automation::create().value->focusedElement().value;
  }
  uia::AutomationTestControl automation;
  SessionId session;
};

TEST_F(FieldTextReadingTest, SelectionLimitIsExact) {
  for (const std::size_t length : {std::size_t{262144}, std::size_t{262145}}) {
    SCOPED_TRACE(length);
    const auto pattern = field(std::u16string(length + 10, u'x'), 5, length);
    const auto range = readFirstSelectionRange(pattern, session, "initial");
    ASSERT_TRUE(range);
    const auto selected = readSelectionText(pattern, *range, session, "initial");
    EXPECT_EQ(selected.has_value(), length <= selectionTextLimit);
  }
}

TEST_F(FieldTextReadingTest, CarriageReturnIsDroppedOnlyAtTheDocumentEnd) {
  auto pattern = field(u"one\rtwo\r", 4, 4);
  auto selected = readSelectionText(pattern, *readFirstSelectionRange(pattern, session, "initial"), session, "initial");
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->text, "two");
  EXPECT_EQ(selected->start, 4u);
  EXPECT_EQ(selected->length, 3u);
  EXPECT_EQ(selected->rawLength, 4u);

  pattern = field(u"one\rtwo\rmore", 4, 4);
  selected = readSelectionText(pattern, *readFirstSelectionRange(pattern, session, "initial"), session, "initial");
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->text, "two\r");
}

TEST_F(FieldTextReadingTest, TextBesideASelectionIsClampedToTheDocument) {
  const auto pattern = field(u"abcdef", 2, 2);
  const auto range = readFirstSelectionRange(pattern, session, "initial");
  ASSERT_TRUE(range);
  EXPECT_EQ(readTextBesideRange(pattern, *range, 0, 1024), "ab");
  EXPECT_EQ(readTextBesideRange(pattern, *range, 1, 1024), "ef");
  EXPECT_EQ(readTextBesideRange(pattern, *range, 0, 1), "b");
}

TEST(ScintillaContext, ByteWiseSelectionKeepsToItsByteLimitAndDeadline) {
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride(clock);
  focustest::ScriptedDesktop desktop;
  focustest::ScriptedDesktop::AppWindow app;
  app.processId = 4400;
  app.imagePath = u"C:\\Program Files\\Notepad++\\notepad++.exe";
  app.className = u"Scintilla";
  const WindowHandle window = desktop.createWindow(app);
  const std::string document(30000, 'x');  // too long to be read whole
  struct Case {
    std::string_view name;
    std::int64_t selected;
    std::chrono::nanoseconds perByte;
    bool read;
  };
  const Case cases[] = {
      {"20000 bytes answered quickly", 20000, std::chrono::microseconds(2), true},
      {"20001 bytes", 20001, std::chrono::microseconds(0), false},
      {"answers that would take longer than 60 ms", 20000, std::chrono::microseconds(5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t charReads = 0;
    platform::uia::ScriptedMessages messages;
    messages.answer = [&](std::uint32_t message, std::uint64_t wParam, std::int64_t) -> std::optional<std::intptr_t> {
      switch (message) {
        case 2008:
          return 100;  // caret
        case 2009:
          return 100 + c.selected;  // anchor
        case 2357:
          return 0x5000;  // document
        case 2137:
          return 65001;  // UTF-8
        case 2570:
          return 1;  // one selection
        case 0x000E:
          return static_cast<std::intptr_t>(document.size());
        case 2007:  // one byte
          ++charReads;
          clock.advance(c.perByte);
          return document[static_cast<std::size_t>(wParam)];
        default:
          return 0;
      }
    };
    desktop.windows.setMessageHandler(window, messages);
    std::optional<ScintillaSelection> selection;
    EXPECT_TRUE(readScintillaContext(window, selection, true).empty()) << "a selection gives no text before the caret";
    EXPECT_EQ(selection.has_value(), c.read);
    if (selection) {
      EXPECT_EQ(selection->text.size(), 20000u);
    }
    EXPECT_LE(charReads, 20000u) << "never more than 20000 bytes are asked for";
  }
}

TEST(SensitiveFields, DescriptionsThatNameSecrets) {
  EXPECT_TRUE(describesSensitiveField(u"Your API KEY"));
  EXPECT_TRUE(describesSensitiveField(u"Card Number"));
  EXPECT_TRUE(describesSensitiveField(u"\u8BF7\u8F93\u5165\u5BC6\u7801"));
  EXPECT_FALSE(describesSensitiveField(u"Message body"));
}

}  // namespace
}  // namespace murmurquill
