#include "Services/Transcription/SttServerMessage.h"

#include <gtest/gtest.h>

#include "Services/Transcription/TranscriptionRecords.h"

#include <string>
#include <string_view>

namespace murmurquill {
namespace {

TEST(SttServerMessageReading, FillsTheRecordFromStringMembers) {
  const auto message = parseSttServerMessage(
      R"({"type":"processed","audio_id":"a-1","text":"Hello","original_text":"hello","mode":"edit",)"
      R"("edit_action":"no_op","edit_no_op_reason":"same","id":"42","extra":{"nested":[1,2]}})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->kind, SttServerMessageKind::processed);
  EXPECT_EQ(message->audioId, "a-1");
  EXPECT_EQ(message->text, "Hello");
  EXPECT_EQ(message->originalText, "hello");
  EXPECT_EQ(message->mode, "edit");
  EXPECT_EQ(message->editAction, "no_op");
  EXPECT_EQ(message->editNoOpReason, "same");
  EXPECT_EQ(message->id, 42);
}

TEST(SttServerMessageReading, TypeOnlyGivesEveryOtherFieldAbsent) {
  const auto message = parseSttServerMessage(R"({"type":"processed"})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->kind, SttServerMessageKind::processed);
  EXPECT_FALSE(message->audioId || message->text || message->originalText || message->mode || message->editAction ||
               message->editNoOpReason || message->id);
}

TEST(SttServerMessageReading, KindComesFromTheExactType) {
  const std::pair<std::string_view, SttServerMessageKind> cases[] = {
      {"partial", SttServerMessageKind::partial},
      {"transcription", SttServerMessageKind::transcription},
      {"audio_started", SttServerMessageKind::audioStarted},
      {"audio_canceled", SttServerMessageKind::audioCanceled},
      {"processed", SttServerMessageKind::processed},
      {"history_entry_created", SttServerMessageKind::historyEntryCreated},
      {"error", SttServerMessageKind::error},
      {"Processed", SttServerMessageKind::other},
      {"audio_cancelled", SttServerMessageKind::other},
      {"", SttServerMessageKind::other},
  };
  for (const auto& [type, kind] : cases) {
    SCOPED_TRACE(type);
    const auto message = parseSttServerMessage(R"({"type":")" + std::string(type) + R"("})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, kind);
  }
}

struct AcceptCase {
  std::string_view name;
  std::string input;
  std::optional<std::string> text;
};

TEST(SttServerMessageReading, AcceptsWhatTheServiceMaySend) {
  const AcceptCase cases[] = {
      {"text as null is absent", R"({"type":"partial","text":null})", std::nullopt},
      {"text as a number is absent", R"({"type":"partial","text":12})", std::nullopt},
      {"text as an object is absent", R"({"type":"partial","text":{"a":"b"}})", std::nullopt},
      {"empty text is present", R"({"type":"partial","text":""})", ""},
      {"error message stands in for text", R"({"type":"error","message":"quota"})", "quota"},
      {"error text wins over message", R"({"type":"error","text":"t","message":"m"})", "t"},
      {"message is not read for other kinds", R"({"type":"partial","message":"m"})", std::nullopt},
      {"a repeated key keeps its first member", R"({"type":"partial","text":"first","text":"second"})", "first"},
      {"a repeated key with a non-string first stays absent", R"({"type":"partial","text":1,"text":"x"})",
       std::nullopt},
      {"escapes and a surrogate pair decode to UTF-8",
       R"({"type":"partial","text":"\"\\\/\b\f\n\r\t\u00e9\uD83C\uDFA4\u0000"})",
       std::string("\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x8e\xa4\0", 15)},
      {"whitespace of every kind around tokens", "\v\f {\t\"type\" :\r\n\"partial\" ,\"text\":\"a\" } \v\f", "a"},
      {"non-finite numbers in skipped values", R"({"type":"partial","text":"a","c":NaN,"d":[inf,-Infinity]})", "a"},
      {"nested objects and arrays are skipped",
       R"({"type":"partial","x":[{"a":[[],{}]},true,false,null,-1.5e3],"text":"a"})", "a"},
      {"nesting up to the limit",
       R"({"type":"partial","text":"a","x":)" + std::string(63, '[') + std::string(63, ']') + "}", "a"},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = parseSttServerMessage(c.input);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, c.text);
  }
}

TEST(SttServerMessageReading, TypeMustBeAString) {
  const std::string_view cases[] = {
      R"({})",
      R"({"type":5})",
      R"({"type":null})",
      R"({"text":"a"})",
      R"({"type":["processed"]})",
      R"({"x":{"type":"processed"}})",
  };
  for (std::string_view input : cases) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(parseSttServerMessage(input));
  }
}

TEST(SttServerMessageReading, RejectsMalformedMessages) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"text after the closing brace", R"({"type":"partial"}x)"},
      {"a second object", R"({"type":"partial"}{})"},
      {"a trailing comma", R"({"type":"partial",})"},
      {"an unterminated string", R"({"type":"partial)"},
      {"input ending inside the object", R"({"type":"partial",)"},
      {"a raw line feed in a string", "{\"type\":\"par\ntial\"}"},
      {"an escape letter outside the list", R"({"type":"partial","text":"\a"})"},
      {"a lone low surrogate", R"({"type":"partial","text":"\uDC00"})"},
      {"a high surrogate without its partner", R"({"type":"partial","text":"\uD800x"})"},
      {"too few hex digits", R"({"type":"partial","text":"\u12"})"},
      {"a leading byte-order mark", "\xEF\xBB\xBF{\"type\":\"partial\"}"},
      {"upper-case TRUE", R"({"type":"partial","x":TRUE})"},
      {"a number with a plus sign", R"({"type":"partial","x":+1})"},
      {"an empty value", R"({"type":"partial","x":})"},
      {"a word that is no token", R"({"type":"partial","x":nope})"},
      {"a top-level array", R"([{"type":"partial"}])"},
      {"a top-level string", R"("processed")"},
      {"an empty input", ""},
      {"only blanks", "  \n"},
      {"a key that is no string", R"({type:"partial"})"},
      {"a missing colon", R"({"type" "partial"})"},
      {"nesting beyond the limit", R"({"type":"partial","x":)" + std::string(64, '[') + std::string(64, ']') + "}"},
      {"deep nesting cannot exhaust the stack", R"({"type":"partial","x":)" + std::string(200000, '[')},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parseSttServerMessage(input));
  }
}

TEST(SttServerMessageReading, IdIsReadFromIntegersAndDigitStringsThatFit) {
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"42", 42},
      {R"("42")", 42},
      {"-7", -7},
      {R"("-7")", -7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {R"("9223372036854775808")", std::nullopt},
      {"4.2", std::nullopt},
      {"12.0", std::nullopt},
      {"1e3", std::nullopt},
      {R"("12a")", std::nullopt},
      {R"("+12")", std::nullopt},
      {R"("")", std::nullopt},
      {R"(" 12")", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(id);
    const auto message =
        parseSttServerMessage(R"({"type":"history_entry_created","audio_id":"a","id":)" + std::string(id) + "}");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, expected);
  }
}

TEST(SttServerMessageReading, AnUnreadableMessageFailsTheConnectionAsInvalidResponse) {
  EXPECT_EQ(readSttServerMessage(R"({"type":"audio_started","audio_id":"a"})").kind,
            SttServerMessageKind::audioStarted);
  EXPECT_EQ(readSttServerMessage(R"({"type":"something_new"})").kind, SttServerMessageKind::other)
      << "an unknown type is no failure";
  for (std::string_view bad : {R"({"type":"processed")", R"({"text":"no type"})", "\x00"}) {
    SCOPED_TRACE(bad);
    try {
      readSttServerMessage(bad);
      ADD_FAILURE() << "accepted";
    } catch (const WorkerFailure& failure) {
      EXPECT_EQ(failure.kind, TranscriptionFailureKind::invalidResponse);
    }
  }
}

TEST(SttServerMessageReading, AnIntegerUnderAnotherKeyIsNotText) {
  const auto message = parseSttServerMessage(R"({"type":"partial","audio_id":42,"x":{"id":5}})");
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->audioId);
  EXPECT_FALSE(message->id);
}

}  // namespace
}  // namespace murmurquill
