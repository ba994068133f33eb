#include "Services/Dictation/DictationAttempt.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "Services/Dictionary/DictionarySessionTestSupport.h"

namespace murmurquill {
namespace {

TEST(DictationTexts, CountsWordsOnlyAtAsciiSpaces) {
  struct Case {
    const char* name;
    std::string_view text;
    std::uint64_t words;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"spaces only", "   ", 0},
      {"two spaces between", "one  two", 2},
      {"tab and line break join", "one\ttwo\nthree", 1},
      {"word space space word tab word", "a  b\tc", 2},
      {"leading and trailing spaces", " a b ", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(countSelectionWords(c.text), c.words);
  }
}

TEST(DictationTexts, CountsCodePointsAndEveryStrayByteOnce) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"ascii", "abc", 3},
      {"two and four byte sequences", "\xC3\xA9\xF0\x9F\x98\x80", 2},
      {"overlong two byte form", "\xC0\xAF", 2},
      {"encoded surrogate", "\xED\xA0\x80", 3},
      {"truncated sequence then ascii",
       "\xE2\x82"
       "a",
       3},
      {"stray continuation",
       "\x80"
       "a",
       2},
      {"above the last code point", "\xF4\x90\x80\x80", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(countUtf8CodePoints(c.text), c.count);
  }
}

TEST(DictationTexts, MapsFailureKindsToKeysAndKeysToReasonNames) {
  const std::pair<std::int32_t, const char*> kinds[] = {
      {0, "Transcription.InvalidResponse"},
      {1, "Transcription.AuthenticationFailed"},
      {2, "Transcription.ConnectionTimeout"},
      {3, "Transcription.NetworkFailed"},
      {4, "Transcription.ServerFailed"},
      {5, "Transcription.InvalidResponse"},
      {6, "Transcription.ResultTimeout"},
      {7, "Transcription.Cancelled"},
      {8, "Transcription.Failed"},
      {-1, "Transcription.Failed"},
  };
  for (const auto& [kind, key] : kinds) EXPECT_EQ(transcriptionErrorKey(kind), key) << kind;
  const std::pair<const char*, const char*> reasons[] = {
      {"Transcription.AuthenticationFailed", "authentication"},
      {"Transcription.ConnectionTimeout", "connection_timeout"},
      {"Transcription.ResultTimeout", "transcription_timeout"},
      {"Transcription.InvalidResponse", "invalid_response"},
      {"Transcription.ServerFailed", "server"},
      {"Transcription.NetworkFailed", "network"},
      {"Transcription.Unavailable", "unavailable"},
      {"Insertion.InvalidTarget", "invalid_target"},
      {"Insertion.InvalidText", "invalid_text"},
      {"Insertion.PasteFailed", "paste_failed"},
      {"Insertion.PasteUnverified", "paste_unverified"},
      {"Insertion.ManualCopyAvailable", "automatic_insert_unavailable"},
      {"Insertion.Failed", "insertion_failed"},
      {"Transcription.Cancelled", "unknown"},
      {"Transcription.Failed", "unknown"},
      {"transcription.networkfailed", "unknown"},
  };
  for (const auto& [key, name] : reasons) EXPECT_EQ(errorReasonName(key), name) << key;
}

TEST(DictationTexts, NamesTransportsCancelReasonsAndEditFailures) {
  EXPECT_EQ(transcriptionModeName(""), "streaming_ogg");
  EXPECT_EQ(transcriptionModeName("websocket-v2"), "streaming_ogg");
  EXPECT_EQ(transcriptionModeName("http_batch"), "http_batch");
  EXPECT_EQ(cancelReasonName(CancelReason::systemSleep), "system_sleep");
  EXPECT_EQ(cancelReasonName(static_cast<CancelReason>(9)), "automatic_interruption");
  EXPECT_FALSE(isSystemCancelReason(static_cast<CancelReason>(9)));
  EXPECT_EQ(editFailureKindFromReason(2, std::string("not_applicable")), EditFailureKind::couldNotEdit);
  EXPECT_EQ(editFailureKindFromReason(1, std::nullopt), EditFailureKind::notUnderstood);
  EXPECT_EQ(editFailureKindFromReason(1, std::string("too_many_words")), EditFailureKind::selectionTooLong);
  EXPECT_EQ(editFailureKindFromReason(1, std::string("something else")), EditFailureKind::notUnderstood);
  EXPECT_EQ(editFailureKindName(static_cast<EditFailureKind>(12)), "apply_failed");
}

TEST(DictationTexts, SplitsCommaListsAndTellsBlankText) {
  EXPECT_EQ(splitCommaSeparated(" en , ,de\t,"), (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(splitCommaSeparated("en"), (std::vector<std::string>{"en"}));
  EXPECT_TRUE(splitCommaSeparated(" \t").empty());
  EXPECT_TRUE(isBlankText(""));
  EXPECT_TRUE(isBlankText(" \t\r\n\v\f"));
  EXPECT_FALSE(isBlankText("\xC2\xA0"));  // a no-break space is not C-locale white space
}

// A dictionary whose terms do what the case asks: change the text, return it, throw, or break it.
class ScriptedDictionary final : public testing::NullDictionarySession {
 public:
  explicit ScriptedDictionary(std::function<std::string(const std::string&)> apply) : apply_(std::move(apply)) {}
  std::string applyTerms(const std::string& transcript) override { return apply_(transcript); }

 private:
  std::function<std::string(const std::string&)> apply_;
};

TEST(DictationTexts, DictionaryTermsChangeTheTranscriptOnlyWithUsableOutput) {
  struct Case {
    const char* name;
    std::optional<std::string> heard;
    std::function<std::string(const std::string&)> apply;  // empty: no dictionary
    std::optional<std::string> text;
    bool termsApplied;
  };
  const auto renamed = [](const std::string& t) { return t == "murmur quill" ? std::string("MurmurQuill") : t; };
  const Case cases[] = {
      {"no dictionary keeps the transcript", "murmur quill", {}, "murmur quill", false},
      {"a term that matches changes the text", "murmur quill", renamed, "MurmurQuill", true},
      {"no term matches: the text stands, nothing applied", "hello", renamed, "hello", false},
      {"a dictionary that throws leaves the transcript", "murmur quill",
       [](const std::string&) -> std::string { throw std::runtime_error("store gone"); }, "murmur quill", false},
      {"output that is not UTF-8 is not used", "murmur quill", [](const std::string&) { return std::string("\xC3"); },
       "murmur quill", false},
      {"a result without text is left alone", std::nullopt, renamed, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptionResult heard;
    heard.text = c.heard;
    heard.rawText = "raw";
    std::optional<ScriptedDictionary> dictionary;
    if (c.apply) dictionary.emplace(c.apply);
    const TranscriptionResult made = withDictionaryTerms(heard, dictionary ? &*dictionary : nullptr);
    EXPECT_EQ(made.text, c.text);
    EXPECT_EQ(made.dictionaryTermsApplied, c.termsApplied);
    EXPECT_EQ(made.rawText, std::optional<std::string>("raw"));
  }
}

}  // namespace
}  // namespace murmurquill
