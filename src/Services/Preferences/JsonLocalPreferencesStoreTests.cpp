/*
 * Runs the store against real files, with a temporary folder of its own for each fixture test.
 * Many tests put bytes at the preference file's path, call `load` or `save`, and then compare the
 * status, the file's bytes and the names in the folder, which shows up a stray temporary or an
 * extra copy. Where a step of the file system has to fail, a scoped fault is set for that one kind
 * of operation; which of several calls it hits depends on the order in which `save` opens and
 * moves files.
 */
#include "Services/Preferences/JsonLocalPreferencesStore.h"

#include "platform/core/Thread.h"
#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;

const LocalPreferencesScopeKey key{std::string(64, 'a')};

using platform::testing::readFileBytes;

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the store opens it.
void writeAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// nested(2, "1") gives [[1]]. An empty `inner` leaves the innermost array empty, which counts
// differently against the depth limit.
std::string nested(int depth, std::string_view inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

// Members are built in this order: the folder path needs `temp`, and the store needs the path. The
// preference folder itself is not created, so each test starts without one.
class JsonLocalPreferencesStoreTest : public ::testing::Test {
 protected:
  TempFolder temp;
  fs::path directory = temp / "Murmur Quill" / "Preferences";
  JsonLocalPreferencesStore store{directory};
  fs::path file() const { return directory / (key.value + ".json"); }
};

TEST(LocalPreferencesFileStem, NamesTheScopeWithoutRevealingIt) {
  const auto stem = localPreferencesFileStem({"production", "user_123"});
  // The literal pins the hash input. If this fails after a change, files saved under the old names
  // would no longer be found.
  EXPECT_EQ(stem.value, "0e2d549d7f878934c220310a071c257edfd780aa7c036ecd4045ed476a9ed30d");
  EXPECT_EQ(localPreferencesFileStem({"production", "user_123"}), stem);
  EXPECT_NE(localPreferencesFileStem({"test", "user_123"}), stem);
  // The separators keep ("ab", "c") and ("a", "bc") apart.
  EXPECT_NE(localPreferencesFileStem({"ab", "c"}), localPreferencesFileStem({"a", "bc"}));
}

TEST_F(JsonLocalPreferencesStoreTest, InvalidKeysTouchNoFile) {
  // One character too few, one too many, an uppercase letter, and a path that climbs out. The last
  // two are 64 characters long, so only the check of the characters can turn them down.
  const std::string keys[] = {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "A",
                              "../" + std::string(61, 'a')};
  for (const auto& value : keys) {
    SCOPED_TRACE(value);
    const LocalPreferencesScopeKey bad{value};
    const auto loaded = store.load(bad);
    EXPECT_EQ(loaded.status, LocalPreferencesLoadStatus::Unavailable);
    EXPECT_EQ(loaded.unavailableReason, LocalPreferencesUnavailableReason::refused);
    EXPECT_EQ(store.save(bad, {}).status, LocalPreferencesSaveStatus::Failed);
    EXPECT_THROW((void)store.filePath(bad), std::invalid_argument);
  }
  // `save` creates the folder before it asks for the file's path, so an empty folder may remain.
  if (fs::exists(directory)) {
    EXPECT_TRUE(namesIn(directory).empty());
  }
  // Where "../" would have led: one level above the preference folder.
  EXPECT_FALSE(fs::exists(temp / "Murmur Quill" / (std::string(61, 'a') + ".json")));
}

TEST_F(JsonLocalPreferencesStoreTest, ClassifiesWhatLiesOnDisk) {
  using S = LocalPreferencesLoadStatus;
  // The depth counts from the root: the document and `entries` are two containers, so 14 arrays
  // around the number make 16, the most allowed, and 15 make 17.
  const std::string entry16 = R"({"entries":{"k":)" + nested(14, "1") + R"(},"schemaVersion":1})";
  const std::string entry17 = R"({"entries":{"k":)" + nested(15, "1") + R"(},"schemaVersion":1})";
  // Here 15 arrays also make 17 containers, but the innermost is empty. It lies inside 16 others
  // and holds nothing deeper, so it is accepted.
  const std::string emptyAt16 = R"({"entries":{"k":)" + nested(15, "") + R"(},"schemaVersion":1})";
  std::string exactLimit = R"({"entries":{},"schemaVersion":1})";
  // The document takes 32 bytes, so 262,112 spaces are added. JSON allows white space after the
  // value, which leaves the size as the only thing tested.
  exactLimit.append(maxLocalPreferencesFileBytes - exactLimit.size(), ' ');
  struct Case {
    std::string_view name;
    std::optional<std::string> content;  // nothing: no file
    S expected;
  } cases[] = {
      {"no file", std::nullopt, S::Missing},
      {"empty file", "", S::Missing},
      {"only white space", " \n\t ", S::Missing},
      {"text after the value", R"({"entries":{},"schemaVersion":1} x)", S::Missing},
      {"valid empty document", R"({"schemaVersion": 1, "entries": {}})", S::Loaded},
      {"byte-order mark before a valid document",
       "\xEF\xBB\xBF"
       R"({"entries":{},"schemaVersion":1})",
       S::Missing},
      {"third member", R"({"entries":{},"schemaVersion":1,"x":0})", S::Missing},
      {"entries as array", R"({"entries":[],"schemaVersion":1})", S::Missing},
      {"version with fraction", R"({"entries":{},"schemaVersion":1.0})", S::Missing},
      {"version as string", R"({"entries":{},"schemaVersion":"1"})", S::Missing},
      {"version zero", R"({"entries":{},"schemaVersion":0})", S::Missing},
      {"newer version", R"({"entries":{},"schemaVersion":2})", S::Unavailable},
      {"newer version beyond the signed range", R"({"entries":{},"schemaVersion":18446744073709551615})",
       S::Unavailable},
      {"duplicate top-level key", R"({"entries":{},"entries":{},"schemaVersion":1})", S::Missing},
      {"duplicate key inside a value", R"({"entries":{"k":{"a":1,"a":2}},"schemaVersion":1})", S::Missing},
      {"same key in sibling objects is fine", R"({"entries":{"k":[{"a":1},{"a":2}]},"schemaVersion":1})", S::Loaded},
      {"value inside 16 containers", entry16, S::Loaded},
      {"value inside 17 containers", entry17, S::Missing},
      {"empty container inside 16 others", emptyAt16, S::Loaded},
      {"exactly 262144 bytes", exactLimit, S::Loaded},
      {"one byte more", exactLimit + " ", S::Missing},
      {"invalid UTF-8 in a string", "{\"entries\":{\"k\":\"\xC3\"},\"schemaVersion\":1}", S::Missing},
      {"comment", R"({"entries":{},/*c*/"schemaVersion":1})", S::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file());
    if (c.content) writeAll(file(), *c.content);
    const auto loaded = store.load(key);
    EXPECT_EQ(loaded.status, c.expected);
    EXPECT_EQ(loaded.document.has_value(), c.expected == S::Loaded);
    if (c.expected == S::Unavailable) {
      EXPECT_EQ(loaded.unavailableReason, LocalPreferencesUnavailableReason::refused);
    }
  }
}

TEST_F(JsonLocalPreferencesStoreTest, LoadedEntriesComeBackAsCompactSortedText) {
  // The literal is split after \x9F because the e that follows is a hex digit and would join the
  // escape. The keys z, a, n come back below as a, n, z.
  writeAll(file(),
           "{\n  \"entries\": {\n    \"audio.muteWhileDictating\": false,\n"
           "    \"obj\": { \"z\": 1, \"a\": [ 1, 2 ], \"n\": \"Gr\xC3\xB6\xC3\x9F"
           "e\" }\n  },\n  \"schemaVersion\": 1\n}");
  const auto loaded = store.load(key);
  ASSERT_EQ(loaded.status, LocalPreferencesLoadStatus::Loaded);
  EXPECT_EQ(loaded.document->schemaVersion, 1u);
  EXPECT_EQ(loaded.document->entries.at("audio.muteWhileDictating"), "false");
  EXPECT_EQ(loaded.document->entries.at("obj"),
            "{\"a\":[1,2],\"n\":\"Gr\xC3\xB6\xC3\x9F"
            "e\",\"z\":1}");
}

TEST_F(JsonLocalPreferencesStoreTest, SavesTheDocumentFormatAndCreatesFolders) {
  ASSERT_FALSE(fs::exists(directory));
  ASSERT_EQ(store.save(key, {}).status, LocalPreferencesSaveStatus::Saved);
  EXPECT_EQ(readFileBytes(file()), "{\n  \"entries\": {},\n  \"schemaVersion\": 1\n}");

  StoredLocalPreferencesDocument document;
  // The object is already compact with sorted keys. Only then can the loaded text equal it below,
  // since the file indents it and the load writes it anew.
  document.entries = {{"ui.appearance", "\"dark\""},
                      {"audio.microphone", R"({"providerId":"w","sourceId":"s"})"},
                      {"widget.showAlways", "false"}};
  ASSERT_EQ(store.save(key, document).status, LocalPreferencesSaveStatus::Saved);
  EXPECT_EQ(
      readFileBytes(file()),
      "{\n  \"entries\": {\n    \"audio.microphone\": {\n      \"providerId\": \"w\",\n      \"sourceId\": \"s\"\n"
      "    },\n    \"ui.appearance\": \"dark\",\n    \"widget.showAlways\": false\n  },\n  \"schemaVersion\": 1\n}");
  EXPECT_EQ(namesIn(directory), std::vector<std::string>{key.value + ".json"});
  const auto loaded = store.load(key);
  ASSERT_EQ(loaded.status, LocalPreferencesLoadStatus::Loaded);
  EXPECT_EQ(*loaded.document, document);
}

TEST_F(JsonLocalPreferencesStoreTest, FailedSavesLeaveTheOldFileAndNoTemporaryFile) {
  StoredLocalPreferencesDocument before;
  before.entries = {{"k", "1"}};
  ASSERT_EQ(store.save(key, before).status, LocalPreferencesSaveStatus::Saved);
  const std::string oldBytes = readFileBytes(file());
  StoredLocalPreferencesDocument after;
  after.entries = {{"k", "2"}};

  // Without a fault the document itself is turned down, before anything is written. The nested
  // entry has 15 containers on its own but reaches 17 inside the file, which the check of the
  // whole text catches. The last row lets one open succeed, because `save` first opens the
  // existing file to read it; the second open creates the temporary. The existing file is
  // readable, so the only move is the one into place.
  struct Case {
    std::string_view name;
    std::optional<platform::fs::FileFault> fault;
    StoredLocalPreferencesDocument document;
  } cases[] = {
      {"entry that is not JSON", std::nullopt, StoredLocalPreferencesDocument{1, {{"k", "{"}}}},
      {"entry nested too deep for the file", std::nullopt, StoredLocalPreferencesDocument{1, {{"k", nested(15, "1")}}}},
      {"document over the size limit", std::nullopt,
       StoredLocalPreferencesDocument{1, {{"k", "\"" + std::string(maxLocalPreferencesFileBytes, 'x') + "\""}}}},
      {"disk full half-way",
       platform::fs::FileFault(platform::fs::FileOperation::write, platform::win32::diskFull).cutAfter(10), after},
      {"flush fails", platform::fs::FileFault(platform::fs::FileOperation::flush, platform::win32::diskFull), after},
      {"move fails", platform::fs::FileFault(platform::fs::FileOperation::rename, platform::win32::accessDenied),
       after},
      {"temporary file cannot be created",
       platform::fs::FileFault(platform::fs::FileOperation::open, platform::win32::accessDenied).afterSucceeding(1),
       after},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<platform::fs::ScopedFileFault> fault;
    if (c.fault) fault.emplace(*c.fault);
    EXPECT_EQ(store.save(key, c.document).status, LocalPreferencesSaveStatus::Failed);
    fault.reset();
    EXPECT_EQ(readFileBytes(file()), oldBytes);
    EXPECT_EQ(namesIn(directory), std::vector<std::string>{key.value + ".json"});
  }
}

TEST_F(JsonLocalPreferencesStoreTest, FirstLoadRemovesTheTemporariesADeadWriterLeftAndNothingElse) {
  const std::string stem = key.value + ".json";
  const std::string own = std::to_string(platform::currentProcessId());
  struct Case {
    std::string name;
    bool removed;
  };
  // The sweep covers every scope, so the second name goes although it belongs to another key. The
  // names that stay each miss the pattern at one point: this process's id, no write number, a
  // letter for the number, a minus sign, an uppercase stem, a stem that is not 64 hex characters,
  // or no ".tmp." part.
  const std::vector<Case> cases = {
      {stem + ".tmp.999999999.3", true},
      {std::string(64, 'b') + ".json.tmp.12.1", true},
      {stem + ".tmp." + own + ".7", false},  // this process's: another store may be writing it
      {stem + ".tmp.12", false},
      {stem + ".tmp.12.x", false},
      {stem + ".tmp.-1.2", false},
      {std::string(64, 'A') + ".json.tmp.12.1", false},
      {"notes.json.tmp.12.1", false},
      {stem + ".unreadable.1700000000000.12.1", false},
      {"user-file.txt", false},
  };
  for (const auto& c : cases) writeAll(directory / c.name, "x");
  // The sweep belongs to a store's first load, so a new store stands for a new start of the
  // program.
  JsonLocalPreferencesStore fresh{directory};
  EXPECT_NE(fresh.load(key).status, LocalPreferencesLoadStatus::Unavailable);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(directory / c.name), !c.removed) << c.name;
}

TEST_F(JsonLocalPreferencesStoreTest, UnreadableFileIsKeptAsideBeforeANewOneIsWritten) {
  struct Case {
    std::string_view name;
    std::string content;
  } cases[] = {
      {"byte-order mark",
       "\xEF\xBB\xBF"
       R"({"entries":{"k":1},"schemaVersion":1})"},
      {"duplicate key", R"({"entries":{"k":1,"k":2},"schemaVersion":1})"},
      {"oversized", R"({"entries":{},"schemaVersion":1})" + std::string(maxLocalPreferencesFileBytes, ' ')},
      {"truncated", R"({"entries":{"k":)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(directory);
    writeAll(file(), c.content);
    ASSERT_EQ(store.load(key).status, LocalPreferencesLoadStatus::Missing);
    ASSERT_EQ(store.save(key, StoredLocalPreferencesDocument{1, {{"k", "3"}}}).status,
              LocalPreferencesSaveStatus::Saved);
    const auto names = namesIn(directory);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], key.value + ".json");
    EXPECT_EQ(names[1].rfind(key.value + ".json.unreadable.", 0), 0u) << names[1];
    // Every byte survives, even of the oversized file that is read only up to the limit, because
    // the file is moved and not copied.
    EXPECT_EQ(readFileBytes(directory / names[1]), c.content);
    EXPECT_EQ(store.load(key).status, LocalPreferencesLoadStatus::Loaded);
    // A readable file is simply replaced: no further copy.
    ASSERT_EQ(store.save(key, StoredLocalPreferencesDocument{1, {{"k", "4"}}}).status,
              LocalPreferencesSaveStatus::Saved);
    EXPECT_EQ(namesIn(directory).size(), 2u);
  }
}

// Three moves take place: aside, into place, and back. `atMost(1)` lets the third through after
// the second fails; without it the file would stay under its aside name.
TEST_F(JsonLocalPreferencesStoreTest, UnreadableFileReturnsWhenTheWriteAfterItFails) {
  const std::string unreadable = R"({"entries":{"k":1,"k":2},"schemaVersion":1})";
  writeAll(file(), unreadable);
  {
    // The first move (aside) succeeds, the second (new file into place) fails once.
    platform::fs::ScopedFileFault fault(
        platform::fs::FileFault(platform::fs::FileOperation::rename, platform::win32::accessDenied)
            .afterSucceeding(1)
            .atMost(1));
    EXPECT_EQ(store.save(key, StoredLocalPreferencesDocument{1, {{"k", "3"}}}).status,
              LocalPreferencesSaveStatus::Failed);
    // One hit shows that the save failed at the intended move and not earlier.
    EXPECT_EQ(fault.hits(), 1u);
  }
  EXPECT_EQ(readFileBytes(file()), unreadable);
  EXPECT_EQ(namesIn(directory), std::vector<std::string>{key.value + ".json"});
}

TEST_F(JsonLocalPreferencesStoreTest, NewerSchemaFileIsNeverReplaced) {
  const std::string newer = R"({"entries":{"k":1},"schemaVersion":2})";
  writeAll(file(), newer);
  // The existing file is read before anything is written, and a newer version ends the save there.
  EXPECT_EQ(store.save(key, StoredLocalPreferencesDocument{1, {{"k", "3"}}}).status,
            LocalPreferencesSaveStatus::Failed);
  EXPECT_EQ(readFileBytes(file()), newer);
  EXPECT_EQ(namesIn(directory).size(), 1u);
}

TEST_F(JsonLocalPreferencesStoreTest, ReadFailureIsReportedAsTransient) {
  // The file must exist: for a missing one the load answers before it opens anything, and the
  // fault would never be met.
  ASSERT_EQ(store.save(key, {}).status, LocalPreferencesSaveStatus::Saved);
  platform::fs::ScopedFileFault fault(
      platform::fs::FileFault(platform::fs::FileOperation::open, platform::win32::sharingViolation));
  const auto loaded = store.load(key);
  EXPECT_EQ(loaded.status, LocalPreferencesLoadStatus::Unavailable);
  EXPECT_EQ(loaded.unavailableReason, LocalPreferencesUnavailableReason::transient);
}

TEST_F(JsonLocalPreferencesStoreTest, LinkedPreferencesFolderIsRefused) {
  const fs::path elsewhere = temp / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(directory.parent_path());
  // Creating links on Windows needs a privilege or developer mode; without it this call throws and
  // the test fails.
  fs::create_directory_symlink(elsewhere, directory);
  // A readable document lies behind the link: following it would give Loaded, so the refusal below
  // comes from the link check.
  writeAll(elsewhere / (key.value + ".json"), R"({"entries":{},"schemaVersion":1})");
  const auto loaded = store.load(key);
  EXPECT_EQ(loaded.status, LocalPreferencesLoadStatus::Unavailable);
  EXPECT_EQ(loaded.unavailableReason, LocalPreferencesUnavailableReason::refused);
  EXPECT_EQ(store.save(key, StoredLocalPreferencesDocument{1, {{"k", "1"}}}).status,
            LocalPreferencesSaveStatus::Failed);
  EXPECT_EQ(namesIn(elsewhere), std::vector<std::string>{key.value + ".json"});
  EXPECT_EQ(readFileBytes(elsewhere / (key.value + ".json")), R"({"entries":{},"schemaVersion":1})");
}

TEST_F(JsonLocalPreferencesStoreTest, LinkedFileIsRefused) {
  const fs::path target = temp / "target.json";
  writeAll(target, R"({"entries":{},"schemaVersion":1})");
  fs::create_directories(directory);
  // The folder is real here and only the file is a link. Its target is a valid document outside
  // the folder, so following the link would give Loaded.
  fs::create_symlink(target, file());
  EXPECT_EQ(store.load(key).status, LocalPreferencesLoadStatus::Unavailable);
  EXPECT_EQ(store.save(key, {}).status, LocalPreferencesSaveStatus::Failed);
}

TEST(JsonLocalPreferencesStore, EmptyDirectoryRefusesEverything) {
  // An empty path is refused up front; joined with the file name it would have pointed into the
  // working directory.
  JsonLocalPreferencesStore store{fs::path()};
  EXPECT_EQ(store.load(key).status, LocalPreferencesLoadStatus::Unavailable);
  EXPECT_EQ(store.save(key, {}).status, LocalPreferencesSaveStatus::Failed);
}

}  // namespace
}  // namespace murmurquill
