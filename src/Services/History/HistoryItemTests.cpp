/*
 * Pins down the stored forms of a history entry and the rules for offering its text again. The
 * status words are tested in each direction on their own, because the mapping is not symmetric for
 * unknown input. Metadata is tested for its exact bytes when written and for tolerance when read.
 * The remaining tests cover equality, defaults, and the choice and time of usable text. Table
 * cases carry a name that SCOPED_TRACE prints on failure.
 */
#include "Services/History/HistoryItem.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

TEST(HistoryTranscriptionStatusWords, WriteMapsUnknownValuesToFailedPermanent) {
  struct Case {
    std::string_view name;
    std::int32_t value;
    std::string_view word;
  };
  // The last two rows cast numbers that have no enumerator. The enum has a fixed underlying type,
  // so the cast is well defined and reaches the function's fallback.
  const Case cases[] = {
      {"completed", 0, "completed"},
      {"pending retry", 1, "pendingRetry"},
      {"failed retryable", 2, "failedRetryable"},
      {"failed permanent", 3, "failedPermanent"},
      {"cancelled", 4, "cancelled"},
      {"value above the range", 5, "failedPermanent"},
      {"negative value", -1, "failedPermanent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(historyTranscriptionStatusWord(static_cast<HistoryTranscriptionStatus>(c.value)), c.word);
  }
}

TEST(HistoryTranscriptionStatusWords, ReadComparesExactBytesAndDefaultsToCompleted) {
  struct Case {
    std::string_view name;
    std::string_view word;
    HistoryTranscriptionStatus status;
  };
  // The rows from "queued" on all give completed: matching neither folds case nor trims, so
  // "cancelled " with its blank is not cancelled.
  const Case cases[] = {
      {"pending retry", "pendingRetry", HistoryTranscriptionStatus::pendingRetry},
      {"failed retryable", "failedRetryable", HistoryTranscriptionStatus::failedRetryable},
      {"failed permanent", "failedPermanent", HistoryTranscriptionStatus::failedPermanent},
      {"cancelled", "cancelled", HistoryTranscriptionStatus::cancelled},
      {"completed", "completed", HistoryTranscriptionStatus::completed},
      {"unknown word", "queued", HistoryTranscriptionStatus::completed},
      {"other case is unknown", "PendingRetry", HistoryTranscriptionStatus::completed},
      {"trailing blank is unknown", "cancelled ", HistoryTranscriptionStatus::completed},
      {"empty", "", HistoryTranscriptionStatus::completed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(historyTranscriptionStatusFromWord(c.word), c.status);
  }
}

TEST(HistoryMetadataEncoding, WritesCompactSortedObjectWithUtf8) {
  EXPECT_EQ(encodeHistoryMetadata({}), "{}");
  // Byte order puts capitals first: "B" is 0x42, "a" is 0x61 and "b" is 0x62, whatever order the
  // unordered map gives.
  EXPECT_EQ(encodeHistoryMetadata({{"b", "2"}, {"a", "x y"}, {"B", "3"}}), R"({"B":"3","a":"x y","b":"2"})");
  EXPECT_EQ(encodeHistoryMetadata({{"k", "gr\xC3\xBC\xC3\x9F"}}), "{\"k\":\"gr\xC3\xBC\xC3\x9F\"}");
  EXPECT_EQ(encodeHistoryMetadata({{"q", "say \"hi\"\n"}}), R"({"q":"say \"hi\"\n"})");
}

TEST(HistoryMetadataEncoding, InvalidUtf8IsStoredReadablyInsteadOfFailingTheWrite) {
  std::string encoded;
  // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
  // "b" is one. The byte 0xFF never occurs in valid UTF-8.
  ASSERT_NO_THROW(encoded = encodeHistoryMetadata({{"k", std::string("a\xFF"
                                                                     "b")}}));
  const HistoryMetadata decoded = decodeHistoryMetadata(encoded);
  ASSERT_EQ(decoded.count("k"), 1u);
  // EF BF BD is U+FFFD in UTF-8: the one bad byte became one replacement character, and its
  // neighbours "a" and "b" survived.
  EXPECT_EQ(decoded.at("k"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(HistoryMetadataEncoding, ReadingToleratesEverythingThatIsNotAnObjectOfStrings) {
  struct Case {
    std::string_view name;
    std::string_view json;
    HistoryMetadata expected;
  };
  // Text that is no object yields nothing at all, whereas an object loses only its unsuitable
  // members: of a, b, c and d just "a" holds a string.
  const Case cases[] = {
      {"empty text", "", {}},
      {"not json", "{a:", {}},
      {"array", R"(["a","b"])", {}},
      {"string", R"("a")", {}},
      {"non-string members skipped", R"({"a":"x","b":1,"c":null,"d":{"e":"f"}})", {{"a", "x"}}},
      {"round trip", R"({"a":"x","b":"y"})", {{"a", "x"}, {"b", "y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeHistoryMetadata(c.json), c.expected);
  }
}

TEST(HistoryItemEquality, EveryFieldCountsAndNanNeverEquals) {
  HistoryItem a;
  a.id = "x";
  HistoryItem b = a;
  EXPECT_EQ(a, b);
  b.audioAvailable = true;
  EXPECT_NE(a, b) << "two entries that differ only in audioAvailable";
  // Starting again from a copy keeps each check to a single differing field.
  b = a;
  b.metadata["k"] = "v";
  EXPECT_NE(a, b);
  b = a;
  b.audioExpired = true;
  EXPECT_NE(a, b);
  a.durationSeconds = std::numeric_limits<double>::quiet_NaN();
  // The defaulted comparison uses == on the double, so one NaN makes the entry unequal to itself.
  // Code that detects changes by comparing entries will then see a change every time.
  EXPECT_NE(a, a) << "a NaN duration never equals anything, itself included";
}

TEST(HistoryItemDefaults, DefaultEntryIsCompletedWithNothingSet) {
  const HistoryItem item;
  EXPECT_EQ(item.transcriptionStatus, HistoryTranscriptionStatus::completed);
  EXPECT_EQ(item.createdAt, 0);
  EXPECT_FALSE(item.serverEntryId || item.audioId || item.recordingArtifactId || item.transcriptionError);
  EXPECT_TRUE(item.metadata.empty());
}

TEST(HistoryUsableText, OnlyCompletedTextOrUnappliedEditWithVisibleCharacters) {
  struct Case {
    std::string_view name;
    HistoryTranscriptionStatus status;
    std::optional<std::string> error;
    std::u16string text;
    std::u16string unapplied;
    std::optional<std::u16string> expected;
  };
  // Rows that expect nothing still carry "old" or "new", so a text offered from the wrong field or
  // for the wrong status would show up.
  const Case cases[] = {
      {"completed text", HistoryTranscriptionStatus::completed, std::nullopt, u"hi", u"", u"hi"},
      {"completed blanks only", HistoryTranscriptionStatus::completed, std::nullopt, u" \t\n", u"", std::nullopt},
      {"edit apply failed offers the edit", HistoryTranscriptionStatus::failedRetryable, "edit_apply_failed", u"old",
       u"new", u"new"},
      {"edit apply failed without edit text", HistoryTranscriptionStatus::failedRetryable, "edit_apply_failed", u"old",
       u"", std::nullopt},
      {"other failure offers nothing", HistoryTranscriptionStatus::failedRetryable, "network", u"old", u"new",
       std::nullopt},
      {"pending offers nothing", HistoryTranscriptionStatus::pendingRetry, std::nullopt, u"old", u"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryItem item;
    item.transcriptionStatus = c.status;
    item.transcriptionError = c.error;
    item.text = c.text;
    item.unappliedEditText = c.unapplied;
    EXPECT_EQ(historyUsableText(item), c.expected);
  }
}

TEST(HistoryUsableText, TimePrefersCompletionMicroseconds) {
  HistoryItem item;
  item.createdAt = 12345678;
  EXPECT_EQ(historyTextTimeUs(item), 1234567);
  // 5 is far below the 1234567 derived from createdAt, so this proves that the completion time is
  // preferred, not that the later of the two wins.
  item.transcriptCompletedAtUs = 5;
  EXPECT_EQ(historyTextTimeUs(item), 5);
}

}  // namespace
}  // namespace murmurquill
