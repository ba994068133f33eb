/*
 * Runs ClipboardStore against real temporary folders and checks both halves of its state: the
 * in-memory document and the files it leaves on disk. Most tests plant records through
 * `document()` or raw files in the folder, call one pass such as a load, prune, merge or sweep,
 * then compare `document()` with a fresh parse of "preferences.json". Fixtures build on each
 * other: StoreFixture owns the folder, the store and the list of queued Restores, OutboxFixture
 * adds outbox clips with their files, and ImageFixture keeps stored records, snapshot entries and
 * image files in step. Clip ids come from `clipId(n)` and capture times from `at(ms)`, so small
 * integers decide identity and order.
 */
#include "Services/Backend/ClipboardStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/HistoryEntryFormat.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using nlohmann::json;
using platform::testing::readFileBytes;
using platform::testing::TempFolder;
using platform::testing::writeFileBytes;

// One hour in units of 100 ns, the unit of the `nowTicks` parameters: 3600 s times 10,000,000.
constexpr std::int64_t hourTicks = 36000000000;

using testing::clipId;

// "2025-03-01T10:MM:SS.mmmZ" for `ms` milliseconds after 10:00.
std::string at(std::int64_t ms) {
  // The cast to long long matches %lld on platforms where std::int64_t is another type. Minutes
  // are not wrapped at 60, so `ms` must stay from 0 to 3599999; 60000 gives
  // "2025-03-01T10:01:00.000Z".
  char text[64];
  std::snprintf(text, sizeof text, "2025-03-01T10:%02lld:%02lld.%03lldZ", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

// Lists files and folders of the top level alike, names only, so a comparison with the result also
// catches an unexpected leftover.
std::vector<std::string> fileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no guaranteed order, so the names are sorted before they are compared
  // with a literal list. Expected lists must therefore be written in byte order.
  std::sort(names.begin(), names.end());
  return names;
}

ClipboardTransfer textClip(int n, std::string text, std::string capturedAt) {
  return ClipboardTransfer{clipId(n), "text", "text/plain", std::move(text), std::move(capturedAt), 7, false};
}

// Member order matters: `store` is built from `folder.path()` and must come after `folder`, which
// also means that the store is destroyed before its folder.
struct StoreFixture : ::testing::Test {
  TempFolder folder;
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> queuedRestores;
  // The check captures `this` and reads `queuedRestores` when it is called, so a test can queue a
  // Restore after the store exists. All three values must agree; the same clip with another
  // revision or due time is a different deletion.
  ClipboardStore store{folder.path(), [this](const std::string& id, std::int64_t revision, std::int64_t due) {
                         for (const auto& [qid, qrevision, qdue] : queuedRestores) {
                           if (qid == id && qrevision == revision && qdue == due) return true;
                         }
                         return false;
                       }};
  // Parses the file anew on each call, so it shows what was really saved and not what the store
  // holds in memory. It throws when the file is missing or cut short.
  json onDisk() { return json::parse(readFileBytes(folder / "preferences.json")); }
};

TEST(ClipboardId, TakesTheUuidFormOfEitherCaseOnly) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const std::string good = "0123ABCD-89ab-4def-8123-456789ABCDEF";
  // Apart from the empty text and the 37-character one, the refused texts are 36 characters long,
  // so a length check alone would let them through. The moved dash sits at index 7 instead of 8,
  // and the fifth dash takes the place of the last digit.
  const Case cases[] = {
      {"mixed case", good, true},
      {"a dash moved", "0123ABC-D89ab-4def-8123-456789ABCDEF", false},
      {"a 37th character", good + "0", false},
      {"a fifth dash", "0123ABCD-89ab-4def-8123-456789ABCDE-", false},
      {"a letter past f", "0123ABCD-89ab-4def-8123-456789ABCDEg", false},
      {"a path", "../../../../../../../../../etc/passw", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isClipboardId(c.text), c.valid) << c.name;
}

TEST(ClipboardTimestamp, ReadsUtcAndOffsetsToTheMicrosecondAndRefusesTheRest) {
  // The seventh decimal is cut off, not rounded: 1.0000019 s is 1000001.9 microseconds and reads
  // as 1000001.
  EXPECT_EQ(parseClipboardTimestamp("1970-01-01T00:00:01.0000019Z"), 1000001);
  // The offset is subtracted to reach UTC, so 01:00 at +01:00 is the epoch itself.
  EXPECT_EQ(parseClipboardTimestamp("1970-01-01T01:00:00+01:00"), 0);
  for (const char* bad : {"1970-01-01T00:00:00", "1970-01-01T00:00:00Zjunk", "yesterday", ""}) {
    EXPECT_THROW(parseClipboardTimestamp(bad), std::runtime_error) << bad;
  }
}

// A time of day that stops before its seconds is refused before the parser converts seconds it
// never read; the shortest spellings the parser reads stay accepted.
TEST(ClipboardTimestamp, TimeOfDayThatStopsBeforeItsSecondsIsRefused) {
  // Covers a wrong separator, a non-digit, an empty hour, a three-digit hour, empty seconds and
  // texts that end early.
  for (const char* bad : {"2025-03-01T09A58:00Z", "2025-03-01T09:5x:00Z", "2025-03-01T:00:00Z", "2025-03-01T123:00:00Z",
                          "2025-03-01T09:00:Z", "2025-03-01T09:00", "2025-03-01T", "2025-03-01"}) {
    EXPECT_THROW(parseClipboardTimestamp(bad), std::runtime_error) << bad;
  }
  EXPECT_EQ(parseClipboardTimestamp("1970-01-01T0:0:1Z"), 1000000);
  // The whole seconds may be empty when a fraction follows, unlike the refused "09:00:Z" above.
  EXPECT_EQ(parseClipboardTimestamp("1970-01-01T00:00:.5Z"), 500000);
}

TEST(ClipboardTimestamp, TimeOutsideWhatTheClockHoldsIsRefusedNotConverted) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> microseconds;  // nullopt: refused
  };
  // A signed 64-bit count of nanoseconds ends in April 2262, so 2262-04-12 cannot be held. The
  // lower limit falls between two cases one second apart: the last second of 1677 is refused and
  // the first of 1678 is read. The +01:00 case takes 3600 s off 9214646399 s and gives 9214642799
  // s.
  const Case cases[] = {
      {"1012-03-01T09:00:00Z", std::nullopt},      {"1677-12-31T23:59:59Z", std::nullopt},
      {"1678-01-01T00:00:00Z", -9214560000000000}, {"2261-12-31T23:59:59+01:00", 9214642799000000},
      {"2262-04-12T00:00:00Z", std::nullopt},      {"9999-12-31T23:59:59.999999Z", std::nullopt},
      {"0000-01-01T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.microseconds) {
      EXPECT_EQ(parseClipboardTimestamp(c.text), *c.microseconds);
    } else {
      EXPECT_THROW(parseClipboardTimestamp(c.text), std::runtime_error);
    }
  }
}

TEST_F(StoreFixture, FirstLoadWritesOnlyAVersionFourDeviceIdThatTheNextClientReadsBack) {
  store.load();
  const json document = onDisk();
  // The device id must be the only member, so a fresh document carries no empty lists or default
  // flags.
  ASSERT_EQ(document.size(), 1u);
  const std::string id = document.at("device_id").get<std::string>();
  EXPECT_TRUE(isClipboardId(id));
  // Index 14 opens the third group of a UUID, where the version digit stands; the dash before it
  // is at 13.
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(fileNames(folder.path()), std::vector<std::string>{"preferences.json"}) << "no temporary file is left";

  // A second store on the same folder has nothing in memory, so an equal id can only have come
  // from the file. The empty restore check is allowed because `restoreQueued` tests it before
  // calling it.
  ClipboardStore second(folder.path(), {});
  second.load();
  EXPECT_EQ(second.document().at("device_id"), id);
}

TEST_F(StoreFixture, UnreadableDocumentIsSetAsideAndTheStoreStartsAgain) {
  // JSON that stops in the middle of a member, as a write that was cut short would leave it.
  writeFileBytes(folder / "preferences.json", "{\"device_id\":");
  store.load();
  EXPECT_EQ(readFileBytes(folder / "preferences.unreadable.json"), "{\"device_id\":") << "kept for the user";
  EXPECT_TRUE(isClipboardId(onDisk().at("device_id").get<std::string>()));
  // A capture has to save, so this proves that the replacement document can be written as well as
  // read.
  store.rememberRecentCapture(textClip(1, "hello", at(0)));
  EXPECT_TRUE(onDisk()["local_recent"].contains(clipId(1))) << "the clipboard works again";
}

TEST_F(StoreFixture, FirstLoadSweepsClipFilesTheOutboxDoesNotListAndNothingElse) {
  // The outbox lists clip 1 only, which makes the file of clip 2 the one stray. The other files
  // stay because their whole names are not clipboard ids.
  writeFileBytes(folder / "preferences.json",
                 json{{"device_id", clipId(99)}, {"outbox", {{clipId(1), json::object()}}}}.dump());
  for (const std::string& name :
       {clipId(1), clipId(2), clipId(3) + ".image", std::string("privacy.json"), std::string("notes")}) {
    writeFileBytes(folder / name, "x");
  }
  // A folder whose name is a valid clip id must survive, since the sweep removes files only.
  std::filesystem::create_directory(folder / clipId(4));
  store.load();
  EXPECT_EQ(fileNames(folder.path()), (std::vector<std::string>{clipId(1), clipId(3) + ".image", clipId(4), "notes",
                                                                "preferences.json", "privacy.json"}));
}

TEST_F(StoreFixture, FirstLoadRemovesTheTemporariesAKilledWriteLeftAndNothingElse) {
  writeFileBytes(folder / "preferences.json", json{{"device_id", clipId(99)}}.dump());
  // Only the exact names "preferences.tmp" and "image.tmp" belong to the store. The others
  // resemble them by prefix or suffix, so a sweep by pattern would delete files that it does not
  // own.
  for (const char* name :
       {"preferences.tmp", "image.tmp", "privacy.tmp", "preferences.json.tmp", "image.tmp.1", "notes.tmp"}) {
    writeFileBytes(folder / name, "cut short");
  }
  store.load();
  EXPECT_EQ(fileNames(folder.path()), (std::vector<std::string>{"image.tmp.1", "notes.tmp", "preferences.json",
                                                                "preferences.json.tmp", "privacy.tmp"}));
  EXPECT_EQ(onDisk().at("device_id"), clipId(99));
}

TEST_F(StoreFixture, AFailedDeletionMakesTheNextLoadSweepAgain) {
  store.load();
  writeFileBytes(folder / clipId(2), "stray");
  // The first load has already swept and cleared the flag, and the stray was written after it.
  // Without this request the next load would not look for stray files.
  store.requestRepair();
  {
    // Deletions fail with access denied until the block ends, so the load inside sweeps in vain
    // and the one after it succeeds.
    platform::fs::ScopedFileFault fault(
        platform::fs::FileFault(platform::fs::FileOperation::remove, platform::win32::accessDenied));
    store.load();
  }
  EXPECT_TRUE(std::filesystem::exists(folder / clipId(2)));
  // The flag may drop only after a sweep that removed everything it had to; otherwise the stray
  // would stay for the life of this store.
  EXPECT_TRUE(store.repairPending());
  store.load();
  EXPECT_FALSE(std::filesystem::exists(folder / clipId(2)));
  EXPECT_FALSE(store.repairPending());
}

TEST_F(StoreFixture, PendingPolicyIsWrittenAtOnceAndFoldedIntoLaterSaves) {
  store.load();
  EXPECT_TRUE(store.holdPendingPolicy(json{{"enabled", false}, {"revision", -1}, {"reversal_revision", 12}}));
  EXPECT_EQ(onDisk()["pending_policy"]["reversal_revision"], 12);
  // The policy may arrive on another thread while the document belongs to the worker thread, so it
  // is kept beside the document and not inside it.
  EXPECT_FALSE(store.document().contains("pending_policy")) << "the in-memory document waits for the policy pass";
  store.document()["intro_seen"] = true;
  // The save rewrites the whole file from a document without the policy. If the held policy were
  // not folded in, this unrelated change would erase it from disk.
  store.save();
  EXPECT_EQ(onDisk()["pending_policy"]["reversal_revision"], 12);
  EXPECT_EQ(onDisk()["intro_seen"], true);
}

TEST_F(StoreFixture, PendingPolicyThatCannotBeWrittenIsStillHeld) {
  store.load();
  {
    platform::fs::ScopedFileFault fault(
        platform::fs::FileFault(platform::fs::FileOperation::write, platform::win32::diskFull));
    // False reports the failed write only. The policy must still be held, because the later save
    // is what brings it to disk.
    EXPECT_FALSE(store.holdPendingPolicy(json{{"enabled", true}, {"revision", -1}, {"reversal_revision", 3}}));
  }
  EXPECT_TRUE(store.holdsPendingPolicy());
  store.save();
  EXPECT_EQ(onDisk()["pending_policy"]["enabled"], true) << "the next save stores it";
}

// Equal texts collapse into the later capture, so clip 1 gives way to clip 2. Equal image bytes
// are not compared on capture, so clips 3 and 4 each keep a record and a file of their own.
TEST_F(StoreFixture, SameTextTwiceKeepsTheLaterRecordButEqualImagesStayTwo) {
  store.load();
  store.rememberRecentCapture(textClip(1, "same", at(0)));
  store.rememberRecentCapture(textClip(2, "same", at(1000)));
  ClipboardTransfer image{clipId(3), "image", "image/png", "\x89PNG-bytes", at(2000), 7, false};
  store.rememberRecentCapture(image);
  // The transfer id becomes both the record key and the image file name, so a new id makes this a
  // separate capture of the same bytes.
  image.transferId = clipId(4);
  image.capturedAt = at(3000);
  store.rememberRecentCapture(image);
  const json recent = onDisk()["local_recent"];
  EXPECT_FALSE(recent.contains(clipId(1)));
  EXPECT_EQ(recent[clipId(2)]["text"], "same");
  EXPECT_TRUE(recent.contains(clipId(3)) && recent.contains(clipId(4)));
  EXPECT_EQ(readFileBytes(folder / (clipId(4) + ".image")), "\x89PNG-bytes");
  EXPECT_EQ(recent[clipId(3)]["text"], "") << "an image record carries no text";
}

TEST_F(StoreFixture, MalformedRecentRecordIsDroppedInsteadOfFailingEveryCapture) {
  store.load();
  // Clip 1 lacks "text" and clip 2 lacks "image". A capture prunes and saves the whole list, so if
  // either one threw, no later capture could be recorded.
  store.document()["local_recent"] = {{clipId(1), {{"at", at(0)}, {"image", false}, {"platform", "windows"}}},
                                      {clipId(2), {{"at", at(0)}, {"platform", "windows"}, {"text", "t"}}}};
  store.rememberRecentCapture(textClip(3, "new", at(1000)));
  EXPECT_EQ(store.document()["local_recent"].size(), 1u);
  EXPECT_TRUE(store.document()["local_recent"].contains(clipId(3)));

  // Clip 5 has no boolean "image" and must be dropped, while clip 6 is an image whose empty text
  // is valid.
  store.document()["last_recent"] = {{clipId(5), {{"at", at(0)}, {"platform", "mac"}, {"text", "t"}}},
                                     {clipId(6), {{"at", at(0)}, {"platform", "mac"}, {"text", ""}, {"image", true}}}};
  store.mergeLastRecent();
  EXPECT_FALSE(store.document()["local_recent"].contains(clipId(5)));
  EXPECT_EQ(store.document()["local_recent"][clipId(6)]["from_cloud"], true) << "the pass went on past the bad one";
}

// Each case damages one field of an otherwise sound record and sends it through the passes that
// read it. The record must go, its list and field must be named in exactly one diagnostic line,
// and the sound neighbour must remain.
TEST_F(StoreFixture, DamagedStoredRecordIsSkippedAndNamedInsteadOfFailingEverySnapshotAndCapture) {
  struct Case {
    std::string_view name;
    const char* list;  // "local_recent", "last_recent" or "cached_pins"
    json record;
    std::string_view line;
  };
  // Valid in every field, so whatever the lambdas below remove or replace is the sole cause of a
  // drop.
  const json sound = {{"at", at(0)}, {"image", false}, {"platform", "windows"}, {"text", "t"}};
  const auto without = [&](const char* key) {
    json record = sound;
    record.erase(key);
    return record;
  };
  const auto with = [&](const char* key, json value) {
    json record = sound;
    record[key] = std::move(value);
    return record;
  };
  const json pin = {{"id", clipId(8)}, {"at", at(0)}, {"image", false}, {"text", "p"}, {"version", 1}};
  const auto pinWithout = [&](const char* key) {
    json record = pin;
    record.erase(key);
    return record;
  };
  // The lone byte 0xFF is not UTF-8, and nlohmann's default `dump` throws on such a string, so
  // that record has to leave the list before the document is saved. The year 1012 is well formed
  // but outside the range of the clock, unlike "yesterday", yet both are reported as field "at".
  const Case cases[] = {
      {"recent without at", "local_recent", without("at"), "list=local_recent field=at"},
      {"recent without platform", "local_recent", without("platform"), "list=local_recent field=platform"},
      {"recent whose at is no time", "local_recent", with("at", "yesterday"), "list=local_recent field=at"},
      {"recent whose at is out of range", "local_recent", with("at", "1012-03-01T09:00:00Z"),
       "list=local_recent field=at"},
      {"recent whose device is a number", "local_recent", with("device", 5), "list=local_recent field=device"},
      {"recent whose text is not UTF-8", "local_recent", with("text", "\xFF"), "list=local_recent field=text"},
      {"summary without platform", "last_recent", without("platform"), "list=last_recent field=platform"},
      {"pin without version", "cached_pins", pinWithout("version"), "list=cached_pins field=version"},
      {"pin whose version is text", "cached_pins",
       [&] {
         json record = pin;
         record["version"] = "1";
         return record;
       }(),
       "list=cached_pins field=version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = std::make_shared<testing::CollectedDiagnosticLines>();
    recordingDiagnosticSink.store(lines);
    ClipboardStore fresh(folder.path(), {});
    fresh.load();
    json& document = fresh.document();
    // The cases share one folder, so the document just loaded can hold what the previous case
    // saved. Both lists are replaced to start from a known state.
    document["local_recent"] = {{clipId(1), sound}};
    document["cached_pins"] = json::array();
    if (std::string_view(c.list) == "cached_pins") {
      document["cached_pins"].push_back(c.record);
    } else {
      document[c.list][clipId(2)] = c.record;
    }
    // Cloud summaries enter the local list through this pass, so it is here that a damaged one is
    // met and named.
    if (std::string_view(c.list) == "last_recent") fresh.mergeLastRecent();

    ClipboardHistorySnapshot snapshot;
    // `cachePins` is false so that the cached pins are read into the snapshot; with true the
    // damaged pins would be replaced without being listed.
    ASSERT_NO_THROW(fresh.appendLocalEntries(snapshot, false, parseHistoryTimestamp(at(1000))));
    std::vector<std::string> ids;
    for (const auto& entry : snapshot.entries) ids.push_back(entry.id);
    EXPECT_EQ(ids, std::vector<std::string>{clipId(1)}) << "the sound record is still listed";
    EXPECT_EQ(lines->matching("stage=clipboard_record_dropped").size(), 1u);
    EXPECT_TRUE(lines->contains(c.line)) << lines->text();

    // The snapshot pass has already dropped the record, so it is planted again to make the capture
    // meet it too. Pins are left out because a capture works on the local list.
    if (std::string_view(c.list) != "cached_pins") document["local_recent"][clipId(2)] = c.record;
    EXPECT_NO_THROW(fresh.rememberRecentCapture(textClip(3, "new", at(2000))));
    EXPECT_FALSE(fresh.document()["local_recent"].contains(clipId(2)));
    EXPECT_TRUE(fresh.document()["local_recent"].contains(clipId(3)));
    recordingDiagnosticSink.store(nullptr);
  }
}

TEST_F(StoreFixture, PruningDropsARecordWithoutAUsableTime) {
  // Clip 2 has no "at" and clip 3 has a number there. Neither can be aged or ordered, so both
  // count as removed and appear in the returned keys.
  json recent = {{clipId(1), {{"at", at(0)}}}, {clipId(2), json::object()}, {clipId(3), {{"at", 7}}}};
  EXPECT_EQ(store.pruneRecent(recent, parseHistoryTimestamp(at(0))), (std::set<std::string>{clipId(2), clipId(3)}));
  EXPECT_TRUE(recent.contains(clipId(1)));
}

TEST_F(StoreFixture, RecentListKeepsTwentyPerClassWithinADay) {
  json recent = json::object();
  // Clips 0 to 20 are 21 records of one class, one more than the limit, and clip 0 is the oldest.
  for (int i = 0; i < 21; ++i) recent[clipId(i)] = {{"at", at(i * 1000)}, {"image", false}, {"text", "t"}};
  // As old as clip 0 but already acted on, which puts it in a class of its own. Counted with the
  // others it would make 22 records and two would have to go.
  recent[clipId(50)] = {{"at", at(0)}, {"image", false}, {"text", "t"}, {"cloud_action_applied", true}};
  const std::int64_t now = parseHistoryTimestamp(at(60000));
  EXPECT_EQ(store.pruneRecent(recent, now), std::set<std::string>{clipId(0)}) << "the oldest of its class goes";
  EXPECT_TRUE(recent.contains(clipId(50))) << "an acted-on record does not count against the others";

  // At this `now` clip 1 is exactly 24 hours old and clip 2 one second less, so the age limit
  // itself is already too old.
  json aged = {{clipId(1), {{"at", at(0)}}}, {clipId(2), {{"at", at(1000)}}}};
  EXPECT_EQ(store.pruneRecent(aged, parseHistoryTimestamp(at(0)) + 24 * hourTicks), std::set<std::string>{clipId(1)})
      << "exactly 24 hours old is removed";
}

TEST_F(StoreFixture, RecordsSharingACloudClipShareOnePlace) {
  json recent = json::object();
  for (int i = 0; i < 20; ++i) recent[clipId(i)] = {{"at", at(1000 + i)}};
  // The 21st record and the oldest, so it would be the first to go. It names clip 19 as its cloud
  // clip, so the two share one place and the list counts 20.
  recent[clipId(30)] = {{"at", at(0)}, {"matching_cloud_id", clipId(19)}};
  EXPECT_TRUE(store.pruneRecent(recent, parseHistoryTimestamp(at(0))).empty());
}

struct OutboxFixture : StoreFixture {
  // Changes only the in-memory document and writes the content file itself, so a test must run a
  // saving pass before `onDisk` shows the outbox.
  void queue(int n, std::int64_t revision, std::string capturedAt) {
    store.document()["outbox"][clipId(n)] = {
        {"revision", revision}, {"kind", "text"}, {"mime", "text/plain"}, {"captured_at", capturedAt}, {"length", 1}};
    writeFileBytes(folder / clipId(n), "x");
  }
};

TEST_F(OutboxFixture, PruningKeepsTheNewestOfTheRevisionAndRemovesTheRestWithTheirFiles) {
  store.load();
  for (int i = 0; i < 21; ++i) queue(i, 7, at(10000 + i * 1000));
  // The newest clip of all, so only its revision can remove it. If it were counted among the
  // newest 20, a clip of revision 7 would lose its place.
  queue(40, 6, at(50000));               // another revision
  queue(41, 7, "2025-02-27T10:00:00Z");  // more than a day old
  queue(42, 7, at(5000));                // before data sync resumed
  // The resume time is in microseconds while `pruneOutbox` takes units of 100 ns, hence the two
  // different parsers. Clip 42 at 5 s falls before the resume at 6 s; clip 0 at 10 s does not and
  // goes only because 21 clips remain for 20 places.
  store.setDataSyncResumedAt(parseClipboardTimestamp(at(6000)));
  store.pruneOutbox(7, parseHistoryTimestamp(at(60000)), 20);
  const json outbox = onDisk()["outbox"];
  EXPECT_EQ(outbox.size(), 20u);
  for (int gone : {0, 40, 41, 42}) {
    EXPECT_FALSE(outbox.contains(clipId(gone))) << gone;
    EXPECT_FALSE(std::filesystem::exists(folder / clipId(gone))) << gone;
  }
  // A caller about to queue a clip passes one less than the limit, so that 19 kept and one new
  // make 20.
  store.pruneOutbox(7, parseHistoryTimestamp(at(60000)), 19);
  EXPECT_EQ(store.document()["outbox"].size(), 19u) << "a capture makes room for itself";
}

TEST_F(StoreFixture, DeletionsExpireAfterDueAndDisappearADayLater) {
  store.load();
  json& document = store.document();
  for (int n : {1, 2, 3})
    document["local_recent"][clipId(n)] = {{"at", at(0)}, {"image", false}, {"text", "t"}, {"platform", "windows"}};
  document["last_recent"][clipId(1)] = {{"at", at(0)}};
  document["edits"][clipId(1)] = {{"value", "v"}, {"captured_at", at(0)}};
  // Three deletions with the same due time: a plain one, a pinned one and one with a queued
  // Restore. Only the first may touch the local lists.
  document["deletions"] = {{clipId(1), {{"due", 5000}, {"pinned", false}, {"revision", 7}}},
                           {clipId(2), {{"due", 5000}, {"pinned", true}, {"revision", 7}}},
                           {clipId(3), {{"due", 5000}, {"pinned", false}, {"revision", 7}}}};
  // Must repeat the revision and due time of the deletion record, or the store would not see this
  // Restore as its own and would remove clip 3.
  queuedRestores.emplace_back(clipId(3), 7, 5000);

  store.expireDeletions(4999);
  EXPECT_TRUE(document["local_recent"].contains(clipId(1))) << "before due nothing happens";
  // The due time is inclusive: 4999 leaves everything and 5000 applies the deletion to the local
  // list, the cloud summaries and the edits.
  store.expireDeletions(5000);
  EXPECT_FALSE(document["local_recent"].contains(clipId(1)));
  EXPECT_FALSE(document["last_recent"].contains(clipId(1)));
  EXPECT_FALSE(document["edits"].contains(clipId(1)));
  EXPECT_TRUE(document["deletions"].contains(clipId(1))) << "the record waits for the backend";
  EXPECT_TRUE(document["local_recent"].contains(clipId(2))) << "pinned deletions never touch the local lists";
  EXPECT_TRUE(document["local_recent"].contains(clipId(3))) << "a queued Restore keeps the entry";
  // 86400000 ms is one day, and exactly one day after "due" is enough to drop the record.
  store.expireDeletions(5000 + 86400000);
  EXPECT_FALSE(onDisk()["deletions"].contains(clipId(1)));
}

struct ImageFixture : StoreFixture {
  void SetUp() override {
    store.load();
    // Replaces the random id with a fixed one, equal to `snapshot.deviceId`, so that tests can say
    // which images belong to this device.
    store.document()["device_id"] = "device-a";
    snapshot.deviceId = "device-a";
  }
  // Empty `bytes` leaves the record without an image file, so it has no digest to compare.
  void local(int n, std::int64_t ms, const std::string& bytes) {
    store.document()["local_recent"][clipId(n)] = {
        {"at", at(ms)}, {"image", true}, {"text", ""}, {"platform", "windows"}};
    if (!bytes.empty()) writeFileBytes(folder / (clipId(n) + ".image"), bytes);
  }
  // A cloud image exists in three places, the stored summary, the snapshot entry and the file, and
  // all three are written with the same id and time.
  void cloud(int n, std::int64_t ms, const std::string& device, const std::string& bytes) {
    store.document()["last_recent"][clipId(n)] = {
        {"at", at(ms)}, {"image", true}, {"text", ""}, {"platform", "windows"}, {"device", device}};
    ClipboardHistoryEntry entry;
    entry.id = clipId(n);
    entry.at = at(ms);
    entry.image = true;
    entry.platform = "windows";
    entry.cloudId = 100 + n;
    entry.deviceId = device;
    snapshot.entries.push_back(entry);
    writeFileBytes(folder / (clipId(n) + ".image"), bytes);
  }
  // Gives "" when no match was recorded. The clip must still be in the list: otherwise
  // `operator[]` would insert null, and `value` throws on null.
  std::string matchOf(int n) { return store.document()["local_recent"][clipId(n)].value("matching_cloud_id", ""); }
  ClipboardHistorySnapshot snapshot;
};

TEST_F(ImageFixture, LocalImageMatchesTheNearestCloudImageOfThisDeviceWithTheSameBytes) {
  local(1, 0, "picture");
  cloud(2, 150, "device-a", "picture");
  cloud(3, 50, "device-a", "picture");
  cloud(4, 10, "device-b", "picture");  // nearer, but another device's
  store.appendLocalEntries(snapshot, false, parseHistoryTimestamp(at(0)));
  // Clip 3 is 50 ms away and clip 2 is 150 ms away with the same bytes, so the nearer wins
  // although it was added later.
  EXPECT_EQ(matchOf(1), clipId(3));
  const auto entry = std::find_if(snapshot.entries.begin(), snapshot.entries.end(),
                                  [](const ClipboardHistoryEntry& e) { return e.id == clipId(1); });
  ASSERT_NE(entry, snapshot.entries.end());
  EXPECT_TRUE(entry->supersededByCloud);
}

TEST_F(ImageFixture, ImagesDatedBeyondWhatTheClockHoldsAreNeverMatched) {
  const std::string far = "2300-03-01T10:00:00Z";
  local(1, 0, "picture");
  cloud(2, 0, "device-a", "picture");
  store.document()["local_recent"][clipId(1)]["at"] = far;
  store.document()["last_recent"][clipId(2)]["at"] = far;
  // The entry holds its own copy of the time, so it must change along with the stored summary.
  // Time, bytes and device now agree, which leaves the date beyond 2262 as the one reason not to
  // match.
  snapshot.entries.back().at = far;
  store.appendLocalEntries(snapshot, false, parseHistoryTimestamp(at(0)));
  EXPECT_EQ(matchOf(1), "");
}

TEST_F(ImageFixture, ImagesNeverMatchOutsideTheWindowAcrossDevicesOrWithoutAFile) {
  struct Case {
    const char* name;
    std::int64_t cloudMs;
    const char* device;
    const char* localBytes;
    const char* cloudBytes;
  };
  // Each case breaks a single condition and keeps the rest. The first one fixes the edge of the
  // window: a distance of exactly 250 ms is already outside.
  const Case cases[] = {
      {"0.25 s apart", 250, "device-a", "picture", "picture"},
      {"another device", 10, "device-b", "picture", "picture"},
      {"no local file", 10, "device-a", "", "picture"},
      {"other bytes", 10, "device-a", "picture", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder fresh;
    ClipboardStore other(fresh.path(), {});
    other.load();
    other.document()["local_recent"][clipId(1)] = {
        {"at", at(0)}, {"image", true}, {"text", ""}, {"platform", "windows"}};
    if (*c.localBytes) writeFileBytes(fresh / (clipId(1) + ".image"), c.localBytes);
    other.document()["last_recent"][clipId(2)] = {{"at", at(c.cloudMs)}, {"image", true}};
    writeFileBytes(fresh / (clipId(2) + ".image"), c.cloudBytes);
    ClipboardHistorySnapshot shot;
    shot.deviceId = other.document()["device_id"];
    ClipboardHistoryEntry entry;
    entry.id = clipId(2);
    entry.at = at(c.cloudMs);
    entry.image = true;
    entry.platform = "windows";
    entry.cloudId = 5;
    // This store keeps its generated device id, so "device-a" in the table stands for that id and
    // other names are used as they are.
    entry.deviceId = std::string(c.device) == "device-a" ? shot.deviceId : c.device;
    shot.entries.push_back(entry);
    other.appendLocalEntries(shot, false, parseHistoryTimestamp(at(0)));
    EXPECT_FALSE(other.document()["local_recent"][clipId(1)].contains("matching_cloud_id"));
  }
}

TEST_F(StoreFixture, PinsComeFirstInListOrderThenTheNewestEntries) {
  store.load();
  // The first pin is older than the second, so sorting pins by time would swap them; their list
  // order has to win.
  store.document()["cached_pins"] =
      json::array({{{"id", clipId(9)}, {"at", at(0)}, {"image", false}, {"text", "b"}, {"version", 2}},
                   {{"id", clipId(8)}, {"at", at(5)}, {"image", false}, {"text", "a"}, {"version", 1}}});
  store.document()["local_recent"] = {
      {clipId(1), {{"at", "2025-02-28T23:59:59.999Z"}, {"image", false}, {"text", "old"}, {"platform", "windows"}}},
      {clipId(2), {{"at", "2025-03-01T10:00:00Z"}, {"image", false}, {"text", "new"}, {"platform", "windows"}}}};
  ClipboardHistorySnapshot snapshot;
  store.appendLocalEntries(snapshot, false, parseHistoryTimestamp("2025-03-01T10:00:00Z"));
  std::vector<std::string> ids;
  for (const auto& entry : snapshot.entries) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::string>{clipId(9), clipId(8), clipId(2), clipId(1)}));
  EXPECT_TRUE(snapshot.entries[0].pinned);
  EXPECT_EQ(snapshot.entries[2].text, u"new");
  EXPECT_TRUE(snapshot.entries[2].replay);

  // The snapshot already holds the two pins from the first call. With `cachePins` they are written
  // back as the cached list and not read from it again, so the size stays 2 and the order and
  // versions survive.
  store.appendLocalEntries(snapshot, true, parseHistoryTimestamp("2025-03-01T10:00:00Z"));
  const json& pins = store.document()["cached_pins"];
  ASSERT_TRUE(pins.is_array());
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[0]["id"], clipId(9));
  EXPECT_EQ(pins[1]["version"], 1);
}

TEST_F(StoreFixture, ImagesNoListNamesAreSweptAndOtherFilesStay) {
  store.load();
  // Local records name their image by key, pins by their "id" member, and the sweep has to honour
  // both. Clip 3 is named by neither, so its ".image" file goes; "x.image" stays because "x" is
  // not a clipboard id.
  store.document()["local_recent"] = {{clipId(1), {{"at", at(0)}}}};
  store.document()["cached_pins"] = json::array({{{"id", clipId(2)}}});
  for (const std::string& name :
       {clipId(1) + ".image", clipId(2) + ".image", clipId(3) + ".image", std::string("x.image"), clipId(3) + ".png"}) {
    writeFileBytes(folder / name, "i");
  }
  store.sweepOrphanImages();
  EXPECT_EQ(fileNames(folder.path()), (std::vector<std::string>{clipId(1) + ".image", clipId(2) + ".image",
                                                                clipId(3) + ".png", "preferences.json", "x.image"}));
}

TEST_F(StoreFixture, NoticeFlagsOnlyEverTurnOn) {
  store.setNoticeFlag(false);
  // Repeated on purpose: if the call toggled the flag, the second one would turn it off again.
  store.setNoticeFlag(false);
  EXPECT_EQ(onDisk()["intro_seen"], true);
  EXPECT_FALSE(onDisk().contains("notifications_muted"));
  store.setNoticeFlag(true);
  EXPECT_EQ(onDisk()["notifications_muted"], true);
}

TEST(ClipboardStoreWithoutFolder, KeepsItsStateInMemoryAndTouchesNoDisk) {
  // An empty path makes the store inactive, and the empty restore check counts as no Restore
  // queued.
  ClipboardStore store({}, {});
  store.load();
  EXPECT_TRUE(isClipboardId(store.document()["device_id"].get<std::string>()));
  // True although nothing is written, because false is kept for a folder, file or write that
  // failed.
  EXPECT_TRUE(store.holdPendingPolicy(json{{"enabled", true}}));
  store.rememberRecentCapture(textClip(1, "t", at(0)));
  EXPECT_TRUE(store.document()["local_recent"].contains(clipId(1)));
}

}  // namespace
}  // namespace murmurquill
