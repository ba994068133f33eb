/*
 * Exercises the entry reader, the timestamp parser and the metadata writer through their public
 * functions. The entry tests start from one valid JSON object, change or spoil a part of it,
 * serialise it and parse the text, so a case departs from a good entry only in what its name says.
 * Accepted entries are checked by field, while refused ones need only throw. Timestamps are
 * compared as exact ticks, and metadata bodies as text where a single field or none makes the
 * order certain.
 */
#include "Services/Backend/HistoryEntryFormat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace murmurquill {
namespace {

using Json = nlohmann::json;

// Holds every member the parser requires plus the optional word_count, but no metadata, so the
// cases that need it add it. Each call builds a new object, which keeps one case's changes out of
// the next.
Json baseEntry() {
  return Json{{"id", 42},
              {"audio_id", "a-1"},
              {"text", "hallo w\xC3\xB6rld"},
              {"word_count", 2},
              {"space", "flow"},
              {"language", "de"},
              {"duration_sec", 1.5},
              {"status", "success"},
              {"source", "windows"},
              {"created_at", "2024-05-06T07:08:09.123Z"}};
}

// 19849 days * 86400 + 7 * 3600 + 8 * 60 + 9 = 1714979289 seconds, times 10,000,000 ticks. The
// .123 in the base entry adds nothing.
constexpr std::int64_t may6th2024 = 1714979289LL * 10'000'000;  // 2024-05-06T07:08:09Z

TEST(HistoryEntryFormat, ServerEntryIsReadIntoAHistoryRecord) {
  const HistoryItem item = parseHistoryEntry(baseEntry().dump());
  EXPECT_EQ(item.id, "server:42");
  EXPECT_EQ(item.serverEntryId, 42);
  EXPECT_EQ(item.audioId, "a-1");
  EXPECT_EQ(item.text, u"hallo w\u00f6rld");
  EXPECT_EQ(item.wordCount, 2);
  EXPECT_EQ(item.flow, "flow");
  EXPECT_EQ(item.language, "de");
  EXPECT_DOUBLE_EQ(item.durationSeconds, 1.5);
  EXPECT_EQ(item.createdAt, may6th2024);
  // The base status "success" is neither pending nor failed, so it takes the fallback.
  EXPECT_EQ(item.transcriptionStatus, HistoryTranscriptionStatus::completed);
  // The parser assigns neither of these two members, so they must still be empty.
  EXPECT_FALSE(item.recordingArtifactId);
  EXPECT_FALSE(item.transcriptCompletedAtUs);
}

TEST(HistoryEntryFormat, FieldRulesAndDerivedStatus) {
  struct Case {
    std::string_view name;
    // A braced list of pairs that start with a string becomes a JSON object, so {{"word_count",
    // 0}} is {"word_count":0}; update() below needs an object.
    Json changes;
    std::function<void(const HistoryItem&)> check;
  };
  const Case cases[] = {
      {"word count 0 stays 0", {{"word_count", 0}}, [](const HistoryItem& i) { EXPECT_EQ(i.wordCount, 0); }},
      {"negative word count becomes 0", {{"word_count", -3}}, [](const HistoryItem& i) { EXPECT_EQ(i.wordCount, 0); }},
      {"negative duration becomes 0",
       {{"duration_sec", -1.5}},
       [](const HistoryItem& i) { EXPECT_EQ(i.durationSeconds, 0.0); }},
      {"float id is truncated", {{"id", 7.9}}, [](const HistoryItem& i) { EXPECT_EQ(i.id, "server:7"); }},
      {"negative id keeps its sign", {{"id", -5}}, [](const HistoryItem& i) { EXPECT_EQ(i.id, "server:-5"); }},
      {"pending status",
       {{"status", "pending"}},
       [](const HistoryItem& i) { EXPECT_EQ(i.transcriptionStatus, HistoryTranscriptionStatus::pendingRetry); }},
      {"failed status",
       {{"status", "failed"}},
       [](const HistoryItem& i) { EXPECT_EQ(i.transcriptionStatus, HistoryTranscriptionStatus::failedPermanent); }},
      {"metadata status overrides the derived one",
       {{"status", "pending"}, {"metadata", {{"transcription_status", "failedRetryable"}}}},
       [](const HistoryItem& i) { EXPECT_EQ(i.transcriptionStatus, HistoryTranscriptionStatus::failedRetryable); }},
      {"unknown metadata status leaves the derived one",
       {{"status", "failed"}, {"metadata", {{"transcription_status", "weird"}}}},
       [](const HistoryItem& i) { EXPECT_EQ(i.transcriptionStatus, HistoryTranscriptionStatus::failedPermanent); }},
      {"metadata values become strings",
       {{"metadata", {{"a", true}, {"b", 2}, {"c", 0.25}, {"d", nullptr}, {"e", Json::array()}, {"f", -4}}}},
       [](const HistoryItem& i) {
         // Once parsed from text, 2 is unsigned, -4 signed and 0.25 a float, so each number branch
         // is reached. The null d and the array e are left out.
         EXPECT_EQ(i.metadata, (HistoryMetadata{{"a", "true"}, {"b", "2"}, {"c", "0.250000"}, {"f", "-4"}}));
       }},
      {"error texts come from metadata",
       {{"metadata", {{"transcription_error", "boom"}, {"transcription_error_key", "Transcription.Failed"}}}},
       [](const HistoryItem& i) {
         EXPECT_EQ(i.transcriptionError, "boom");
         EXPECT_EQ(i.transcriptionErrorKey, "Transcription.Failed");
       }},
  };
  for (const auto& c : cases) {
    // Names the case in a failure, since the line reported lies in a lambda of the table.
    SCOPED_TRACE(c.name);
    Json entry = baseEntry();
    // Replaces the members named in the changes and keeps the rest of the base entry.
    entry.update(c.changes);
    c.check(parseHistoryEntry(entry.dump()));
  }
}

TEST(HistoryEntryFormat, MalformedEntriesAreRefused) {
  struct Case {
    std::string_view name;
    std::function<void(Json&)> spoil;
  };
  // The out-of-range numbers are all valid JSON, so their refusal comes from the conversion to
  // int64 and not from the parser. 1969-12-31T23:59:59Z is second -1, just under the limit.
  const Case cases[] = {
      {"missing id", [](Json& e) { e.erase("id"); }},
      {"id as text", [](Json& e) { e["id"] = "42"; }},
      {"missing audio id", [](Json& e) { e.erase("audio_id"); }},
      {"text as number", [](Json& e) { e["text"] = 3; }},
      {"text not UTF-8", [](Json& e) { e["text"] = "\xC3"; }},
      {"missing created_at", [](Json& e) { e.erase("created_at"); }},
      {"created before 1970", [](Json& e) { e["created_at"] = "1969-12-31T23:59:59Z"; }},
      {"blank instead of T", [](Json& e) { e["created_at"] = "2024-05-06 07:08:09Z"; }},
      {"not a date", [](Json& e) { e["created_at"] = "yesterday"; }},
      {"metadata as array", [](Json& e) { e["metadata"] = Json::array(); }},
      {"duration as text", [](Json& e) { e["duration_sec"] = "1.5"; }},
      {"id beyond 64 bits", [](Json& e) { e["id"] = 1.7775555555555556e22; }},
      {"id beyond the signed range", [](Json& e) { e["id"] = 18446744073709551615ULL; }},
      {"word count beyond 64 bits", [](Json& e) { e["word_count"] = -1e300; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json entry = baseEntry();
    c.spoil(entry);
    std::string text;
    try {
      text = entry.dump();
    } catch (const Json::exception&) {
      // Only the lone C3 byte gets here. It opens a two-byte sequence that the closing quote
      // cannot continue, so parsing fails before the absent members matter. The byte has its own
      // ordinary literal because a raw string would keep \xC3 as four characters.
      text = R"({"id":42,"text":")"
             "\xC3"
             R"("})";  // the library refuses to write invalid UTF-8
    }
    // Accepts any exception, as the cases fail with different types: library errors for JSON and
    // members, std::runtime_error for timestamps.
    EXPECT_ANY_THROW(parseHistoryEntry(text));
  }
  EXPECT_ANY_THROW(parseHistoryEntry("{not json"));
  EXPECT_ANY_THROW(parseHistoryEntry("[]"));
}

TEST(HistoryEntryFormat, TimestampsReadTheLeadingUtcFields) {
  EXPECT_EQ(parseHistoryTimestamp("1970-01-01T00:00:00Z"), 0);
  // The offset is not applied: the result equals that of the same fields with Z.
  EXPECT_EQ(parseHistoryTimestamp("2024-05-06T07:08:09+02:00"), may6th2024);
  // A leap day: 19782 days * 86400 = 1709164800 seconds.
  EXPECT_EQ(parseHistoryTimestamp("2024-02-29T00:00:00"), 1709164800LL * 10'000'000);
  // Each text fails a different check: day of the month, month range, hour range, and the count of
  // six fields.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:00"}) {
    SCOPED_TRACE(bad);
    try {
      parseHistoryTimestamp(bad);
      // Reached only when nothing was thrown; it records the failure and lets the remaining texts
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid History timestamp");
    }
  }
}

TEST(HistoryEntryFormat, MetadataBodyEscapesControlBytesAndKeepsUtf8) {
  EXPECT_EQ(entryMetadataBody({}), R"({"metadata":{}})");
  EXPECT_EQ(entryMetadataBody({{"k", "line\nbreak\x01 \"q\" \\ \t\b\f\r"}}),
            R"({"metadata":{"k":"line\nbreak\u0001 \"q\" \\ \t\b\f\r"}})");
  EXPECT_EQ(entryMetadataBody({{"w\xC3\xB6rt", "\xC3\xA9t\xC3\xA9"}}),
            "{\"metadata\":{\"w\xC3\xB6rt\":\"\xC3\xA9t\xC3\xA9\"}}");
  const std::string two = entryMetadataBody({{"a", "1"}, {"b", "2"}});
  // Compared after parsing, because the map may yield a and b in either order.
  EXPECT_EQ(Json::parse(two), Json::parse(R"({"metadata":{"a":"1","b":"2"}})"));
}

}  // namespace
}  // namespace murmurquill
