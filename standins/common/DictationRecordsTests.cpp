/*
 * Tests the dictation records through real files in temporary folders: sharing between a writer
 * and a reader, damaged content, a write that fails, and the stamping of a finished dictation
 * under a manual clock. Records are compared whole with the defaulted equality, so a field lost
 * between writing and reading fails the test. The expected values come from one sample builder,
 * which varies only the account, audio id and word count.
 */
#include "standins/common/DictationRecords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/Clock.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::standins {
namespace {

DictationRecord sample(std::string account, std::string audioId, std::int64_t words = 3) {
  return DictationRecord{std::move(account), std::move(audioId), "2025-12-16", "2025-12-16T08:00:00.123Z",
                         words, 1.5, "slack", "default"};
}

// The temporary stream closes at the end of the statement, so the text is on disk before a test
// reads it.
void writeText(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(DictationRecords, TheWriterAndAReaderOfOneFileSeeTheSameRecords) {
  platform::testing::TempFolder folder;
  const auto file = folder.path() / "dictations.json";
  // The reader is created before the file exists and kept throughout, which shows that it reads
  // the file at each call rather than at construction.
  DictationRecords reader(file);
  EXPECT_TRUE(reader.all().empty()) << "no file yet: no records";
  {
    DictationRecords writer(file);
    // The first record has 3 words and its repeat below has 9; the comparison after the block
    // expects 3, so the first one wins and the repeat still answers true.
    ASSERT_TRUE(writer.add(sample("user_ann", "a1")));
    ASSERT_TRUE(writer.add(sample("user_bob", "b1", 7)));
    // A recording sent again under its audio id is the same dictation; another account's audio
    // id is another one.
    ASSERT_TRUE(writer.add(sample("user_ann", "a1", 9)));
    ASSERT_TRUE(writer.add(sample("user_bob", "a1")));
  }
  // The order is that of adding, and the repeated recording takes no place in it.
  EXPECT_EQ(reader.all(), (std::vector<DictationRecord>{sample("user_ann", "a1"), sample("user_bob", "b1", 7),
                                                        sample("user_bob", "a1")}));
  EXPECT_EQ(reader.of("user_ann"), std::vector<DictationRecord>{sample("user_ann", "a1")});
  // A writer started again keeps what the file holds.
  DictationRecords restarted(file);
  ASSERT_TRUE(restarted.add(sample("user_ann", "a2")));
  EXPECT_EQ(reader.of("user_ann").size(), 2u);
  // Only the file is left: no temp sibling of the atomic writes.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(DictationRecords, ADamagedFileReadsAsWhatParsesAndIsWrittenAfresh) {
  const std::string good =
      R"({"account":"user_ann","audio_id":"a1","date":"2025-12-16","finished_at":"2025-12-16T08:00:00.123Z",)"
      R"("words":3,"duration_sec":1.5,"tone_app_id":"slack","tone_id":"default"})";
  // The kept field is how many records of the damaged text survive reading.
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t kept;
  };
  // The first three texts lose even the good record, because the document itself does not parse or
  // lacks a list under "dictations". In the next two, only the bad element beside the good one is
  // dropped.
  const Case cases[] = {
      {"not JSON", "{\"dictations\":[" + good, 0},
      {"no list", R"({"dictations":{}})", 0},
      {"not an object", "[" + good + "]", 0},
      {"words as text", R"({"dictations":[)" + good + "," +
                            R"({"account":"x","audio_id":"b","date":"2025-12-16","finished_at":"",)"
                            R"("words":"3","duration_sec":1,"tone_app_id":"","tone_id":""}]})",
       1},
      {"a short date", R"({"dictations":[)" + good + "," +
                           R"({"account":"x","audio_id":"b","date":"2025-1-6","finished_at":"",)"
                           R"("words":3,"duration_sec":1,"tone_app_id":"","tone_id":""}]})",
       1},
      {"negative words", R"({"dictations":[{"account":"x","audio_id":"b","date":"2025-12-16","finished_at":"",)"
                         R"("words":-2,"duration_sec":1,"tone_app_id":"","tone_id":""}]})",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempFolder folder;
    const auto file = folder.path() / "dictations.json";
    writeText(file, c.text);
    DictationRecords records(file);
    EXPECT_EQ(records.all().size(), c.kept);
    ASSERT_TRUE(records.add(sample("user_bob", "b9")));
    // Adding rewrites the file from the records that were read, so the count grows by exactly one:
    // from 0 to 1, or from 1 to 2 where the good record survived.
    EXPECT_EQ(records.all().size(), c.kept + 1);
    EXPECT_EQ(records.all().back(), sample("user_bob", "b9"));
  }
}

TEST(DictationRecords, ARecordThatCannotBeWrittenIsNotCounted) {
  platform::testing::TempFolder folder;
  // The folder "gone" is never created, so the write has nowhere to go.
  DictationRecords records(folder.path() / "gone" / "dictations.json");
  EXPECT_FALSE(records.add(sample("user_ann", "a1")));
  // The failed record must not linger in memory either.
  EXPECT_TRUE(records.all().empty());
}

TEST(DictationRecords, ADictationFinishingNowTakesThePlatformClocksDayAndItsWords) {
  // The clock stands on the last millisecond of a UTC day, so the checks catch rounding up as well
  // as a wrong day.
  platform::ManualClock clock(1765929599999);  // 2025-12-16T23:59:59.999Z
  platform::ScopedClockOverride useClock(clock);
  const auto record = finishedNow("user_ann", "a1", " Hello  from\tthe\nstand-in. ", 2.0, "slack", "");
  EXPECT_EQ(record.date, "2025-12-16");
  EXPECT_EQ(record.finishedAt, "2025-12-16T23:59:59.999Z");
  EXPECT_EQ(record.words, 4);
  // One more millisecond crosses midnight, and the date must follow.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(finishedNow("", "a2", "", 0, "", "").date, "2025-12-17");
  EXPECT_EQ(finishedNow("", "a2", "", 0, "", "").words, 0);
}

}  // namespace
}  // namespace murmurquill::standins
