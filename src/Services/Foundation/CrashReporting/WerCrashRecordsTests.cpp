/*
 * Tests the import of crash records and the registration that publishes them, with real files in
 * temporary folders. The import tests write record sections under chosen names, run one or more
 * imports and then look at three things: the record, the cache folder and the envelope payload.
 * The registration tests build a small install tree, let a helper write through the section as the
 * plug-in would, and check that destroying the registration removes the file. Plug-in path
 * selection is tested on paths alone.
 */
#include <algorithm>
#include <chrono>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Services/Foundation/CrashReporting/WerCrashRecords.h"
#include "Services/Foundation/CrashReporting/WerPluginTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/crash/CrashTestSupport.h"
#include "platform/crash/Envelope.h"
#include "platform/crash/RuntimeExceptionModule.h"
#include "platform/fs/File.h"
#include "platform/fs/FileFaults.h"
#include "platform/process/ProcessInfo.h"

namespace murmurquill {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using platform::crash::testing::TempFolder;
using platform::crash::testing::filesIn;

// Has the 36 lower-case characters that the import accepts as a record name; tests derive the
// ".wer", ".writing" and ".imported" names from it.
constexpr const char* uuidA = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

std::uint64_t nowSeconds() { return static_cast<std::uint64_t>(platform::systemTimeMs() / 1000); }

// The database folder exists before each test but the cache folder does not, so a successful
// import also shows that the cache is created when needed.
class WerImportTest : public ::testing::Test {
 protected:
  fs::path db() const { return folder_.path() / "native_app"; }
  fs::path cache() const { return db() / "cache"; }
  void SetUp() override { fs::create_directories(db()); }

  fs::path writeRecord(std::string_view name, const std::vector<std::uint8_t>& bytes) {
    const fs::path p = db() / name;
    testing::writeFileBytes(p, bytes);
    return p;
  }
  // A section that passes the import's checks; tests start from it and damage one thing, so a
  // refusal can be traced to that change.
  std::vector<std::uint8_t> complete() const {
    return testing::recordSection(testing::sampleCrashRecord(crashTime_), "2.4.1",
                                  "Local\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef");
  }
  void import(bool consent = true) {
    importWindowsErrorReports(db(), "native_app", [consent] { return consent; });
  }
  // The EXPECT calls do not stop the test, so a missing file or an envelope that cannot be parsed
  // returns a null JSON value instead of reading past the end of the list.
  json onlyEnvelopePayload() const {
    const auto files = filesIn(cache(), ".envelope");
    EXPECT_EQ(files.size(), 1u);
    if (files.empty()) return {};
    std::ifstream in(files[0], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto envelope = platform::crash::parseEnvelope(text);
    EXPECT_TRUE(envelope);
    return envelope ? json::parse(envelope->payload) : json();
  }

  TempFolder folder_{"wer"};
  // Fixed once per test and recent, so the cache file name can be computed from it.
  std::uint64_t crashTime_ = nowSeconds() - 60;
};

TEST_F(WerImportTest, CompleteRecordBecomesAFatalEventInTheCache) {
  const fs::path record = writeRecord(std::string(uuidA) + ".wer", complete());
  import();
  EXPECT_FALSE(fs::exists(record));
  const auto files = filesIn(cache(), ".envelope");
  ASSERT_EQ(files.size(), 1u);
  // The name starts with the crash time in milliseconds: a crash at second 1700000000 gives
  // "1700000000000-00-", followed by the uuid.
  EXPECT_EQ(files[0].filename().string(), std::to_string(crashTime_ * 1000) + "-00-" + uuidA + ".envelope");
  // The second image has no debug fields, which covers a module without usable PDB data. The text
  // of the run job and the fast-fail code 2 both end up under "extra".
  const json expected = json::parse(R"({
    "debug_meta": {"images": [
      {"code_file": "MurmurQuill.exe", "debug_file": "MurmurQuill.pdb",
       "debug_id": "A3A2A1A0-A5A4-A7A6-A8A9-AAABACADAEAF-1", "image_addr": "0x7ff600000000",
       "image_size": 327680, "type": "pe"},
      {"code_file": "ntdll.dll", "image_addr": "0x7ffb00000000", "image_size": 4096, "type": "pe"}]},
    "environment": "production",
    "event_id": "1b4e28ba-2fa1-41d2-883f-0016d3cca427",
    "exception": {"values": [{
      "mechanism": {"handled": false, "type": "windows.wer"},
      "stacktrace": {"frames": [{"instruction_addr": "0x7ff600003030"}, {"instruction_addr": "0x7ff600002020"},
                                {"instruction_addr": "0x7ff600001010"}]},
      "thread_id": 4242,
      "type": "Windows fatal exception 0xc0000409"}]},
    "extra": {"app_run_id": "Local\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef", "fast_fail_code": 2},
    "level": "fatal",
    "platform": "native",
    "release": "2.4.1",
    "tags": {"process_role": "native_app"}
  })");
  json actual = onlyEnvelopePayload();
  // The crash time differs from run to run, so it is checked on its own and removed before the
  // comparison with the fixed JSON.
  EXPECT_EQ(actual.value("timestamp", 0ull), crashTime_);
  actual.erase("timestamp");
  EXPECT_EQ(actual, expected);
}

TEST_F(WerImportTest, RecordsThatAreNotCompleteOrRecentAreDeletedUnreported) {
  struct Case {
    std::string_view name;
    void (*mutate)(std::vector<std::uint8_t>&);
    bool consent;
    bool old;
  };
  // Each row changes one property: the section bytes, the consent or the file's age. All of them
  // must end with the record gone and no envelope.
  const Case cases[] = {
      {"ready flag 0", [](std::vector<std::uint8_t>& s) { s[werRecord::readyOffset] = 0; }, true, false},
      {"19655 bytes", [](std::vector<std::uint8_t>& s) { s.pop_back(); }, true, false},
      {"frame count 0", [](std::vector<std::uint8_t>& s) { s[werRecord::frameCountOffset] = 0; }, true, false},
      {"frame count 129", [](std::vector<std::uint8_t>& s) { s[werRecord::frameCountOffset] = 129; }, true, false},
      {"module count 65", [](std::vector<std::uint8_t>& s) { s[werRecord::moduleCountOffset] = 65; }, true, false},
      // Seconds whose milliseconds no 64-bit count holds: never converted.
      {"crash time past what milliseconds hold",
       [](std::vector<std::uint8_t>& s) {
         // Seven bytes of 0xFF and a top byte of 0x7F read as 0x7FFFFFFFFFFFFFFF seconds. That
         // fits a signed 64-bit integer, but multiplying by 1000 would overflow it.
         std::fill_n(s.begin() + werRecord::crashTimeOffset, 8, std::uint8_t{0xFF});
         s[werRecord::crashTimeOffset + 7] = 0x7F;
       },
       true, false},
      {"reports switched off", [](std::vector<std::uint8_t>&) {}, false, false},
      {"older than seven days", [](std::vector<std::uint8_t>&) {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy keeps one row's damage out of the next. The file name can be reused because the
    // import has deleted the previous record.
    auto bytes = complete();
    c.mutate(bytes);
    const fs::path record = writeRecord(std::string(uuidA) + ".wer", bytes);
    // Eight days is one day past the limit. Only the file time is moved while the crash time
    // inside stays recent, so the row shows which of the two decides.
    if (c.old) fs::last_write_time(record, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
    import(c.consent);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(filesIn(cache(), ".envelope").empty());
  }
}

TEST_F(WerImportTest, EntriesThatAreNotRecordsAreLeftAlone) {
  const std::string upper = "1B4E28BA-2FA1-41D2-883F-0016D3CCA427";
  // Upper-case hex digits, an upper-case extension, a stem that is no uuid and another extension.
  // Every file holds a complete record, so only its name can keep it from being imported.
  const fs::path names[] = {db() / (upper + ".wer"), db() / (std::string(uuidA) + ".WER"), db() / "not-a-record.wer",
                            db() / (std::string(uuidA) + ".txt")};
  for (const auto& n : names) testing::writeFileBytes(n, complete());
  import();
  for (const auto& n : names) EXPECT_TRUE(fs::exists(n)) << n;
  EXPECT_TRUE(filesIn(cache(), ".envelope").empty());
}

TEST_F(WerImportTest, ModuleWithUnterminatedNameIsLeftOutOfTheImages) {
  auto record = testing::sampleCrashRecord(crashTime_);
  // Overwriting the whole array leaves no terminator in the second module's name; the first module
  // is untouched and must survive.
  record.modules[1].imageName.fill('x');
  writeRecord(std::string(uuidA) + ".wer", testing::recordSection(record, "2.4.1", ""));
  import();
  const json p = onlyEnvelopePayload();
  ASSERT_EQ(p["debug_meta"]["images"].size(), 1u);
  EXPECT_EQ(p["debug_meta"]["images"][0]["code_file"], "MurmurQuill.exe");
  // The "extra" object still exists here because the sample record carries a fast-fail code.
  EXPECT_FALSE(p["extra"].contains("app_run_id")) << "an empty run job text gives no app_run_id";
}

TEST_F(WerImportTest, LeftoverWritingFileIsRemovedBeforeImport) {
  writeRecord(std::string(uuidA) + ".wer", complete());
  // Stands for an import that stopped before the move; the leftover must neither block the new
  // import nor remain afterwards.
  std::ofstream(db() / (std::string(uuidA) + ".writing")) << "half";
  import();
  EXPECT_FALSE(fs::exists(db() / (std::string(uuidA) + ".writing")));
  EXPECT_EQ(filesIn(cache(), ".envelope").size(), 1u);
}

TEST_F(WerImportTest, RecordOpenByItsRunningProcessIsNotTouched) {
  const fs::path record = writeRecord(std::string(uuidA) + ".wer", complete());
  // Holds the file with the same access and sharing that registerWerPlugin uses. The import's own
  // open then fails, and it passes over the record before reading or deleting anything.
  platform::fs::FileOpenOptions hold;
  hold.access = platform::fs::fileAccess::read | platform::fs::fileAccess::write;
  hold.share = platform::fs::fileShare::none;
  auto held = platform::fs::openFile(record, hold);
  ASSERT_EQ(held.error, platform::win32::success);
  import();
  EXPECT_TRUE(fs::exists(record));
  EXPECT_TRUE(filesIn(cache(), ".envelope").empty());
}

// Mend: a pass that keeps failing must not delete the complete records it could not import.
TEST_F(WerImportTest, RecordsAreKeptAfterFifteenFailedImports) {
  std::vector<fs::path> records;
  // Twenty records are more than the limit of 15, so the first pass has to stop early. They share
  // one crash time, and the differing first eight digits keep their cache names apart.
  for (int i = 0; i < 20; ++i) {
    records.push_back(writeRecord(fmt::format("{:08x}-2fa1-41d2-883f-0016d3cca427.wer", i), complete()));
  }
  {
    // Creating the cache folder fails while a file has its name, so writeEnvelope returns false
    // each time. After 15 failures the sixteenth record ends the pass.
    std::ofstream blocker(cache());  // a file where the cache folder belongs: every import fails
  }
  import();
  for (const auto& r : records) EXPECT_TRUE(fs::exists(r)) << r;
  // With the obstacle gone the second pass imports all twenty, which also shows that the failure
  // count does not carry over.
  fs::remove(cache());
  import();
  for (const auto& r : records) EXPECT_FALSE(fs::exists(r)) << r;
  EXPECT_EQ(filesIn(cache(), ".envelope").size(), 20u);
}

// Mend: when the record cannot be deleted after its envelope was moved into place, the next start
// must not write (and later send) the same report again.
TEST_F(WerImportTest, EnvelopeInPlaceIsNotWrittenTwiceWhenTheRecordCouldNotBeDeleted) {
  const fs::path record = writeRecord(std::string(uuidA) + ".wer", complete());
  {
    // Only deletions of the record itself fail; writing and moving the envelope still work, which
    // produces the state the marker exists for.
    platform::fs::ScopedFileFault fault(
        platform::fs::FileFault(platform::fs::FileOperation::remove, platform::win32::accessDenied).onlyUnder(record));
    import();
    // Guards the test itself: without a hit the fault was not exercised and the checks below would
    // prove nothing.
    EXPECT_GE(fault.hits(), 1u);
  }
  EXPECT_TRUE(fs::exists(record));
  ASSERT_EQ(filesIn(cache(), ".envelope").size(), 1u);

  struct Case {
    std::string_view name;
    bool sentMeanwhile;  // the client delivered and removed the envelope before the next start
  };
  // In the first row both the cached envelope and the marker are present. In the second the
  // envelope is gone, so the marker alone has to stop another import.
  for (const Case c : {Case{"envelope still cached", false}, Case{"envelope already sent", true}}) {
    SCOPED_TRACE(c.name);
    // The previous row's import deleted the record, so it is written again with the same uuid and
    // crash time.
    if (!fs::exists(record)) writeRecord(std::string(uuidA) + ".wer", complete());
    const auto before = filesIn(cache(), ".envelope");
    if (c.sentMeanwhile) {
      for (const auto& f : before) fs::remove(f);
    }
    import();
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(filesIn(cache(), ".envelope").size(), c.sentMeanwhile ? 0u : 1u);
    // Re-arm the marker for the second row: the first row removed it along with the record.
    std::ofstream(db() / (std::string(uuidA) + ".imported")) << uuidA;
  }
}

TEST_F(WerImportTest, MissingDatabaseIsNotAnError) {
  // A first start has no database folder yet. The import must return before it iterates the
  // folder, as the iterator would throw.
  EXPECT_NO_THROW(importWindowsErrorReports(folder_.path() / "absent", "native_app", [] { return true; }));
}

TEST(WerPluginPath, InstalledLayoutPointsToTheInstallationRoot) {
  struct Case {
    std::string_view name;
    fs::path exe;
    fs::path expected;
  };
  // The first row alone climbs to the root. In the third the folder two steps above "app" is
  // "other", and in the fourth it is "Versions", which differs in case; both keep the executable's
  // folder.
  const Case cases[] = {
      {"installed version", "/opt/mq/versions/1.2.3/app/MurmurQuill.exe", "/opt/mq/MurmurQuill.Wer.dll"},
      {"plain folder", "/opt/mq/bin/MurmurQuill.exe", "/opt/mq/bin/MurmurQuill.Wer.dll"},
      {"app folder outside versions", "/opt/mq/other/1.2.3/app/MurmurQuill.exe",
       "/opt/mq/other/1.2.3/app/MurmurQuill.Wer.dll"},
      {"case differs", "/opt/mq/Versions/1.2.3/app/MurmurQuill.exe", "/opt/mq/Versions/1.2.3/app/MurmurQuill.Wer.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(werPluginPathFor(c.exe), c.expected);
  }
}

// The plug-in lies in the install root, three folders above the executable. The executable itself
// is not created, because registerWerPlugin uses just its path.
class WerRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(db());
    fs::create_directories(install() / "versions" / "1.0" / "app");
    // Any content will do for the lookup, which checks only that a regular file is there.
    std::ofstream(install() / "MurmurQuill.Wer.dll") << "plug-in";
  }
  fs::path db() const { return folder_.path() / "db"; }
  fs::path install() const { return folder_.path() / "install"; }
  fs::path exe() const { return install() / "versions" / "1.0" / "app" / "MurmurQuill.exe"; }
  TempFolder folder_{"wer-reg"};
};

TEST_F(WerRegistrationTest, RecordIsPublishedFilledByThePluginAndRemovedAtCleanExit) {
  fs::path recordPath;
  {
    // The inner scope ends both registrations before the final checks; recordPath is declared
    // outside so that it can still be examined then.
    WerRecordRegistration registration;
    // The release text is longer than its field on purpose: of the 100 characters, 79 are read
    // back below.
    registerWerPlugin(registration, db(), std::string(100, 'r'), "job", exe());
    ASSERT_TRUE(registration.registered());
    ASSERT_TRUE(registration.hasRecord());
    recordPath = registration.recordPath();
    EXPECT_EQ(registration.pluginPath(), install() / "MurmurQuill.Wer.dll");
    EXPECT_EQ(recordPath.extension(), ".wer");
    EXPECT_EQ(recordPath.stem().string().size(), 36u);
    EXPECT_EQ(fs::file_size(recordPath), werRecord::sectionSize);
    const auto registered = platform::crash::registeredRuntimeExceptionModules();
    EXPECT_NE(std::find(registered.begin(), registered.end(), registration.pluginPath()), registered.end());
    EXPECT_EQ(
        registration.sectionName(),
        werSectionName(platform::currentProcessId(), *platform::processCreationFileTime(platform::currentProcessId())));

    // Writes through the named section, the way the plug-in would reach it, and not through the
    // file path. Reading the file afterwards shows that the section is backed by it.
    ASSERT_TRUE(testing::fillRecordAsPlugin(registration.sectionName(), testing::sampleCrashRecord(nowSeconds())));
    std::ifstream in(recordPath, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(checkWerSection(bytes), WerRecordCheck::accepted) << "the plug-in's writes land in the file";
    EXPECT_EQ(readRecordText(std::span<const std::uint8_t, werRecord::textSize>(
                  bytes.data() + werRecord::releaseTextOffset, werRecord::textSize)),
              std::string(79, 'r'));

    // Same process means same pid and start time, hence the same section name. The second
    // registration stops at that collision, before its name is set or the plug-in is registered.
    WerRecordRegistration second;
    registerWerPlugin(second, db(), "x", "", exe());
    EXPECT_FALSE(second.hasRecord()) << "a second section of the same name is refused";
    EXPECT_FALSE(second.registered());
  }
  EXPECT_FALSE(fs::exists(recordPath));
  // The refused registration had already created a record file of its own, so this also checks the
  // clean-up after an early return.
  EXPECT_TRUE(filesIn(db(), ".wer").empty()) << "both registrations left nothing behind";
}

TEST_F(WerRegistrationTest, NoPluginFileMeansNoRecordAndNoRegistration) {
  fs::remove(install() / "MurmurQuill.Wer.dll");
  WerRecordRegistration registration;
  registerWerPlugin(registration, db(), "1.0", "", exe());
  EXPECT_FALSE(registration.registered());
  EXPECT_FALSE(registration.hasRecord());
  // Checked while the registration is still alive, so the empty folder shows that no file was
  // created, not that the destructor removed one.
  EXPECT_TRUE(filesIn(db(), ".wer").empty());
}

}  // namespace
}  // namespace murmurquill
