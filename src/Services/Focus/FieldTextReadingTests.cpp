#include "Services/Focus/FieldTextReading.h"

#include <gtest/gtest.h>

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

TEST(SensitiveFields, DescriptionsThatNameSecrets) {
  EXPECT_TRUE(describesSensitiveField(u"Your API KEY"));
  EXPECT_TRUE(describesSensitiveField(u"Card Number"));
  EXPECT_TRUE(describesSensitiveField(u"\u8BF7\u8F93\u5165\u5BC6\u7801"));
  EXPECT_FALSE(describesSensitiveField(u"Message body"));
}

}  // namespace
}  // namespace murmurquill
