#include "Services/History/HistoryHeldEntries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace murmurquill {
namespace {

HistoryItem fullEntry() {
  HistoryItem e;
  e.id = "0b7c5a52-5d1e-4bb4-9a57-2f1f3f1bd2a9";
  e.serverEntryId = 4242;
  e.audioId = "6f3a2c1e-0000-4000-8000-000000000001";
  e.text = u"Dictated words.";
  e.wordCount = 2;
  e.flow = "dictation";
  e.language = "en";
  e.durationSeconds = 3.25;
  e.status = "success";
  e.source = "windows";
  e.recordingArtifactId = e.audioId;
  e.audioAvailable = true;
  e.audioExpired = false;
  e.metadata = {{"feedback_text", "good"}, {"client_audio_end_to_processed_ms", "412"}, {"", ""}};
  e.transcriptionStatus = HistoryTranscriptionStatus::failedRetryable;
  e.transcriptionError = "network";
  e.transcriptionErrorKey = "";
  e.createdAt = 17658720001230000;
  e.transcriptCompletedAtUs = -1;
  e.unappliedEditText = u"edit";
  return e;
}

// Every field comes back as it went in, whatever its value: the packed form has no value it
// cannot carry.
TEST(HistoryHeldEntries, EveryFieldComesBackAsItWentIn) {
  struct Case {
    const char* what;
    std::function<void(HistoryItem&)> change;
  };
  const Case cases[] = {
      {"every field set", [](HistoryItem&) {}},
      {"a default entry", [](HistoryItem& e) { e = HistoryItem{}; }},
      {"no optional field",
       [](HistoryItem& e) {
         e.serverEntryId.reset();
         e.audioId.reset();
         e.recordingArtifactId.reset();
         e.transcriptionError.reset();
         e.transcriptionErrorKey.reset();
         e.transcriptCompletedAtUs.reset();
       }},
      {"empty optional texts are not absent ones",
       [](HistoryItem& e) {
         e.audioId = "";
         e.recordingArtifactId = "";
         e.transcriptionError = "";
       }},
      {"text beyond ASCII", [](HistoryItem& e) { e.text = u"Grüße, 東京 \U0001F600"; }},
      {"an unpaired surrogate and a NUL",
       [](HistoryItem& e) {
         e.text = std::u16string(u"a\0b", 3) + char16_t(0xD800);
         e.unappliedEditText = std::u16string(1, char16_t(0xDFFF));
       }},
      {"a text of 300 units (a length of two bytes)", [](HistoryItem& e) { e.text = std::u16string(300, u'x'); }},
      {"extreme numbers",
       [](HistoryItem& e) {
         e.wordCount = std::numeric_limits<std::int64_t>::min();
         e.createdAt = std::numeric_limits<std::int64_t>::max();
         e.serverEntryId = -7;
         e.durationSeconds = -0.0;
         e.transcriptCompletedAtUs = std::numeric_limits<std::int64_t>::max();
       }},
      {"an infinite duration", [](HistoryItem& e) { e.durationSeconds = std::numeric_limits<double>::infinity(); }},
      {"bytes that are not UTF-8", [](HistoryItem& e) { e.metadata = {{"k\xff", std::string("\0\x80", 2)}}; }},
      {"every status word",
       [](HistoryItem& e) {
         e.transcriptionStatus = HistoryTranscriptionStatus::cancelled;
         e.audioAvailable = false;
         e.audioExpired = true;
       }},
  };
  for (const auto& c : cases) {
    HistoryItem entry = fullEntry();
    c.change(entry);
    HeldHistoryEntries held;
    held.push_back(entry);
    const HistoryItem back = held.at(0);
    EXPECT_EQ(back, entry) << c.what;
    EXPECT_EQ(held.id(0), entry.id) << c.what;
    EXPECT_EQ(held.audioId(0), entry.audioId) << c.what;
    EXPECT_EQ(held.serverEntryId(0), entry.serverEntryId) << c.what;
    EXPECT_EQ(held.createdAt(0), entry.createdAt) << c.what;
    EXPECT_EQ(held.transcriptionStatus(0), entry.transcriptionStatus) << c.what;
    EXPECT_EQ(held.recordingArtifactId(0).has_value(), entry.recordingArtifactId.has_value()) << c.what;
    if (entry.recordingArtifactId) EXPECT_EQ(*held.recordingArtifactId(0), *entry.recordingArtifactId) << c.what;
    EXPECT_EQ(std::signbit(back.durationSeconds), std::signbit(entry.durationSeconds)) << c.what;
  }
  HistoryItem nan = fullEntry();
  nan.durationSeconds = std::numeric_limits<double>::quiet_NaN();
  HeldHistoryEntries held;
  held.push_back(nan);
  const double back = held.at(0).durationSeconds;
  EXPECT_EQ(std::memcmp(&back, &nan.durationSeconds, sizeof back), 0) << "a NaN keeps its bits";
}

TEST(HistoryHeldEntries, LookupsWritesAndTheOrderFollowTheEntries) {
  const auto make = [](std::string id, std::optional<std::string> audio, std::optional<std::int64_t> server,
                       std::int64_t created) {
    HistoryItem e = fullEntry();
    e.id = std::move(id);
    e.audioId = std::move(audio);
    e.serverEntryId = server;
    e.createdAt = created;
    return e;
  };
  HeldHistoryEntries held;
  held.assign({make("a", "audio-a", 1, 10), make("b", std::nullopt, std::nullopt, 30), make("c", "audio-c", 3, 10)});
  EXPECT_EQ(held.findById("c"), 2u);
  EXPECT_EQ(held.findById("missing"), HeldHistoryEntries::npos);
  EXPECT_EQ(held.findByAudioId("audio-a"), 0u);
  EXPECT_EQ(held.findByAudioId(""), 1u) << "an entry without an audio id has the empty one";
  EXPECT_EQ(held.findByServerId(3), 2u);
  EXPECT_EQ(held.findByServerId(0), HeldHistoryEntries::npos);

  held.sortNewestFirst();
  EXPECT_EQ(held.id(0), "b");
  EXPECT_EQ(held.id(1), "a") << "equal times keep their order";
  EXPECT_EQ(held.id(2), "c");

  HistoryItem changed = held.at(1);
  changed.text = u"changed";
  changed.serverEntryId = 9;
  held.set(1, changed);
  EXPECT_EQ(held.at(1), changed);
  EXPECT_EQ(held.findByServerId(9), 1u) << "a write moves the lookups with it";
  EXPECT_EQ(held.findByServerId(1), HeldHistoryEntries::npos);

  held.setAudioState(2, false, true);
  EXPECT_FALSE(held.at(2).audioAvailable);
  EXPECT_TRUE(held.at(2).audioExpired);
  EXPECT_EQ(held.at(2).text, fullEntry().text) << "the flags alone change";

  held.erase(0);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held.first(1).size(), 1u);
  EXPECT_EQ(held.first(5).size(), 2u);
  EXPECT_EQ(held.all()[0], changed);
  held.erase(held.size() - 1);
  EXPECT_EQ(held.size(), 1u);
  EXPECT_THROW(held.at(1), std::out_of_range);
}

}  // namespace
}  // namespace murmurquill
