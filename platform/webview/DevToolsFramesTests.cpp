/*
 * Checks framing with a tiny limit and parsing with literal JSON. The reader test is one sequence
 * on a single reader, so each step depends on the bytes left by the step before.
 */
#include "platform/webview/DevToolsFrames.h"

#include <gtest/gtest.h>

namespace murmurquill::platform::webview {
namespace {

TEST(DevToolsFrameReader, SplitsAtNulAcrossReadsAndBreaksOnAnOverlongMessage) {
  DevToolsFrameReader reader(8);
  EXPECT_TRUE(reader.feed("{\"a\"").empty());
  // The explicit length keeps the embedded NULs, where a plain literal would end at the first. The
  // five bytes held plus three make a seven-byte message, "{}" follows whole, and the last "{"
  // waits for the next call.
  EXPECT_EQ(reader.feed(std::string_view(":1}\0{}\0{", 8)), (std::vector<std::string>{"{\"a\":1}", "{}"}));
  EXPECT_EQ(reader.feed(std::string_view("}\0", 2)), (std::vector<std::string>{"{}"}));
  // Eight bytes fit; a ninth before the NUL breaks the stream, and nothing after it is read.
  EXPECT_EQ(reader.feed(std::string_view("12345678\0", 9)), (std::vector<std::string>{"12345678"}));
  EXPECT_TRUE(reader.feed("123456789").empty());
  EXPECT_TRUE(reader.broken());
  EXPECT_TRUE(reader.feed(std::string_view("{}\0", 3)).empty());
}

TEST(DevToolsMessage, ReadsResponsesAndEventsAndRefusesOtherShapes) {
  const auto answer = parseDevToolsMessage(R"({"id":7,"result":{"x":1},"sessionId":"S"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, DevToolsMessage::Kind::response);
  EXPECT_EQ(answer->id, 7);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->sessionId, "S");
  EXPECT_EQ(answer->result, nlohmann::json({{"x", 1}}));

  // An error reply is still a parsed message: the error object lands in result, ready for
  // devToolsErrorText.
  const auto refusal = parseDevToolsMessage(R"({"id":8,"error":{"code":-32000,"message":"No target"}})");
  ASSERT_TRUE(refusal);
  EXPECT_FALSE(refusal->ok);
  EXPECT_EQ(devToolsErrorText(refusal->result), "No target (-32000)");

  const auto event = parseDevToolsMessage(R"({"method":"Page.loadEventFired"})");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, DevToolsMessage::Kind::event);
  EXPECT_EQ(event->method, "Page.loadEventFired");
  EXPECT_EQ(event->params, nlohmann::json::object());

  // Each text fails one check, such as a non-object root, a string or fractional id, a missing or
  // non-object result, or a wrongly typed method, params or sessionId.
  for (const char* text : {"", "[]", "{}", "not json", R"({"id":"1","result":{}})", R"({"id":1})",
                           R"({"id":1,"result":[]})", R"({"id":1.5,"result":{}})", R"({"method":1})",
                           R"({"method":"a","params":[]})", R"({"method":"a","sessionId":3})"}) {
    EXPECT_FALSE(parseDevToolsMessage(text)) << text;
  }
}

}  // namespace
}  // namespace murmurquill::platform::webview
