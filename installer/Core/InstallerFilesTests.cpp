/*
 * Exercises the installer's small files on a real temporary folder: the saved failure record, the
 * two context files and the result file, followed by the event properties built from errors. The
 * expected texts are compared byte for byte where the format matters, and the size limits are
 * tested at the last accepted byte and one beyond. Each test owns its folder, so none depends on
 * what another has written.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "installer/Core/ContextFiles.h"
#include "installer/Core/InstallerEvents.h"
#include "installer/Core/SavedFailure.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/fs/ProfileStrings.h"

namespace murmurquill::installer {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  // Binary mode keeps line ends untranslated, so the comparisons see the exact bytes; a file that
  // cannot be opened reads as an empty string.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opening truncates the old content, and the temporary stream closes at the end of the statement,
// so the next read sees the complete text.
void put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(SavedFailure, WritesOneCompactRecordThroughItsNewSibling) {
  platform::testing::TempFolder dir;
  const auto work = dir.path() / "MurmurQuill" / "Installation";
  ASSERT_EQ(writeSavedFailure(work, true), platform::win32::success);
  // Pins the exact output: no blanks and the keys in alphabetical order. The reading test puts
  // schemaVersion first, so the reader does not rely on this order.
  EXPECT_EQ(slurp(work / "last-failure.json"), R"({"launchFailed":true,"schemaVersion":1})");
  // The second write meets an existing record, so this also covers replacement, not just creation.
  ASSERT_EQ(writeSavedFailure(work, false), platform::win32::success);
  EXPECT_EQ(slurp(work / "last-failure.json"), R"({"launchFailed":false,"schemaVersion":1})");
  EXPECT_FALSE(fs::exists(work / "last-failure.json.new"));
  removeSavedFailure(work);
  removeSavedFailure(work);  // a missing file is no error
  EXPECT_FALSE(readSavedFailure(work));
}

TEST(SavedFailure, ReadsOnlyWellFormedRecordsWithinTheLimit) {
  platform::testing::TempFolder dir;
  struct Case {
    const char* what;
    std::string text;
    // A missing flag and a missing record differ: schemaVersion alone reads as a saved failure
    // with launchFailed false, while a flag of the wrong type discards the whole record.
    std::optional<bool> launchFailed;  // nullopt: no saved failure
  };
  // Trailing blanks leave this valid JSON, so the 4096 and 4097 byte cases differ in size only and
  // show that the limit is inclusive.
  const std::string core = R"({"schemaVersion":1,"launchFailed":true})";
  const Case cases[] = {
      {"launch failed", core, true},
      {"schema alone", R"({"schemaVersion":1})", false},
      {"other schema", R"({"schemaVersion":2,"launchFailed":true})", std::nullopt},
      {"schema as text", R"({"schemaVersion":"1"})", std::nullopt},
      {"flag of another type", R"({"schemaVersion":1,"launchFailed":"yes"})", std::nullopt},
      {"not an object", "[1]", std::nullopt},
      {"comment", R"({"schemaVersion":1 /* c */})", std::nullopt},
      {"truncated", R"({"schemaVersion":1,"launc)", std::nullopt},
      {"exactly 4096 bytes", core + std::string(4096 - core.size(), ' '), true},
      {"4097 bytes", core + std::string(4097 - core.size(), ' '), std::nullopt},
  };
  for (const auto& c : cases) {
    put(dir.path() / "last-failure.json", c.text);
    const auto saved = readSavedFailure(dir.path());
    // Must be an ASSERT: once both sides agree on having a value, the dereference of
    // c.launchFailed below is defined.
    ASSERT_EQ(saved.has_value(), c.launchFailed.has_value()) << c.what;
    if (saved) {
      EXPECT_EQ(saved->launchFailed, *c.launchFailed) << c.what;
    }
  }
}

TEST(ContextFiles, IdentityAndRecordCarryTheIdsAndTheAttribution) {
  platform::testing::TempFolder dir;
  // The samples are picked to strain the formats: an anonymous id of 5 + 145 = 150 characters, a
  // value with a blank and a value outside ASCII.
  InstallationContext context{"11111111-2222-3333-4444-555555555555",
                              "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE",
                              "anon_" + std::string(145, 'x'),
                              {{"web_utm_source", "news letter"}, {"web_utm_term", "\xE2\x82\xAC"}}};
  const auto identity = dir.path() / "result.ini.identity";
  const auto record = dir.path() / "result.ini.context";
  writeContextIdentityFile(identity, context);
  writeContextRecordFile(record, context, 1766000000);
  const auto text = slurp(identity);
  const auto read = [&](const char* key) { return platform::fs::profileString(text, "context", key, "", 1024); };
  EXPECT_EQ(read("install_flow_id"), context.installFlowId);
  EXPECT_EQ(read("attempt_id"), context.attemptId);
  EXPECT_EQ(read("anonymous_id"), context.anonymousId);  // the whole 150-character id
  // Attribution values stand in the identity file as lower-case hex of their UTF-8 bytes: "news"
  // becomes 6e657773 and the blank 20. The three ids above stay plain text.
  EXPECT_EQ(read("web_utm_source"), "6e657773206c6574746572");
  EXPECT_EQ(read("web_utm_term"), "e282ac");
  // The record keeps the attribution readable instead of in hex, and it carries no anonymous id.
  EXPECT_EQ(slurp(record),
            "{\"attempt_id\":\"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\",\"created\":1766000000,"
            "\"install_flow_id\":\"11111111-2222-3333-4444-555555555555\",\"schemaVersion\":1,"
            "\"web_utm_source\":\"news letter\",\"web_utm_term\":\"\xE2\x82\xAC\"}");

  context.webAttribution.clear();
  // Removing the old file makes sure that the count below sees only what the second write
  // produced; the record is overwritten in place.
  fs::remove(identity);
  writeContextIdentityFile(identity, context);
  writeContextRecordFile(record, context, 1);
  const std::string bare = slurp(identity);
  // One "=" for each of the three ids, so an empty attribution leaves no keys behind.
  EXPECT_EQ(std::count(bare.begin(), bare.end(), '='), 3);
  // The four left are attempt_id, created, install_flow_id and schemaVersion.
  EXPECT_EQ(nlohmann::json::parse(slurp(record)).size(), 4u);
}

TEST(ContextFiles, AFailedIdentityWriteIsAContextWriteFailure) {
  platform::testing::TempFolder dir;
  try {
    writeContextIdentityFile(dir.path() / "missing" / "result.ini.identity", InstallationContext{"f", "a", "", {}});
    // Reached only if nothing was thrown; without it a silent success would pass the test.
    FAIL() << "the write into a missing folder passed";
  } catch (const InstallationDiagnosticError& e) {
    EXPECT_EQ(e.stage(), "context_write");
    // Only the presence of a system error is checked, not its number.
    EXPECT_TRUE(detailOf(e).win32Error);
  }
}

TEST(ContextFiles, ResultJudgementTable) {
  platform::testing::TempFolder dir;
  const auto install = dir.path() / "Install";
  fs::create_directories(install);
  // The launcher itself is never created, only its folder, so the judgement has to work from the
  // path without the program being there.
  const auto launcher = install / "MurmurQuill.exe";
  const std::string attempt = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
  // Every case goes through this one layout, so a row differs from the good one only in the values
  // it passes.
  const auto ini = [&](std::string schema, std::string id, std::string result, std::string version, std::string where) {
    return "[installation]\r\nschemaVersion=" + schema + "\r\nattempt_id=" + id + "\r\nresult=" + result +
           "\r\nversion=" + version + "\r\ndirectory=" + where + "\r\n";
  };
  struct Case {
    const char* what;
    std::string text;
    InstallationResultRecord expected;  // reported, reportedFailure, mismatch
  };
  const std::string dirText = install.string();
  // The first row is the good one. The attempt id is compared with its case, but the directory by
  // what it refers to, so a trailing "/./" still matches. A reported failure and a mismatch are
  // separate flags: "cancelled" sets both, the schema 2 failure only the first.
  const Case cases[] = {
      {"this attempt succeeded", ini("1", attempt, "success", "1.2.3", dirText), {true, false, false}},
      {"same directory spelled otherwise",
       ini("1", attempt, "success", "1.2.3", dirText + "/./"),
       {true, false, false}},
      {"another attempt",
       ini("1", "00000000-0000-0000-0000-000000000000", "success", "1.2.3", dirText),
       {true, false, true}},
      {"attempt in another case",
       ini("1", "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee", "success", "1.2.3", dirText),
       {true, false, true}},
      {"another version", ini("1", attempt, "success", "1.2.4", dirText), {true, false, true}},
      {"another directory", ini("1", attempt, "success", "1.2.3", dir.path().string()), {true, false, true}},
      {"missing directory", ini("1", attempt, "success", "1.2.3", dirText + "/gone"), {true, false, true}},
      {"cancelled", ini("1", attempt, "cancelled", "1.2.3", dirText), {true, true, true}},
      {"schema 2 failure", ini("2", attempt, "failure", "1.2.3", dirText), {true, true, false}},
      {"nothing reported", "[installation]\r\nschemaVersion=1\r\n", {false, false, true}},
  };
  for (const auto& c : cases) {
    const auto r = judgeInstallationResult(c.text, attempt, "1.2.3", launcher);
    // Compares the three flags as tuples, in the order in which the table lists them.
    EXPECT_EQ(std::tie(r.reported, r.reportedFailure, r.mismatch),
              std::tie(c.expected.reported, c.expected.reportedFailure, c.expected.mismatch))
        << c.what;
  }
  // Everything in the text matches, yet without a launcher path there is no directory to compare
  // with, and that counts as a mismatch.
  EXPECT_TRUE(judgeInstallationResult(ini("1", attempt, "success", "1.2.3", dirText), attempt, "1.2.3", {}).mismatch);

  const auto file = dir.path() / "result.ini";
  const std::string good = ini("1", attempt, "failure", "1.2.3", dirText);
  // The padding follows the last line end, so it forms one INI comment line and changes nothing
  // but the size; 65536 bytes are still read.
  put(file, good + std::string(65536 - good.size(), ';'));
  EXPECT_TRUE(readInstallationResult(file, attempt, "1.2.3", launcher).reportedFailure);
  put(file, good + std::string(65537 - good.size(), ';'));
  const auto oversized = readInstallationResult(file, attempt, "1.2.3", launcher);
  // One byte more and all three flags stay false, unlike an INI text that reports nothing, which
  // is judged a mismatch.
  EXPECT_FALSE(oversized.reported || oversized.reportedFailure || oversized.mismatch);
  EXPECT_FALSE(readInstallationResult(dir.path() / "absent.ini", attempt, "1.2.3", launcher).reported);
}

TEST(InstallerEvents, ErrorPropertiesNameTheCodeAndItsDetails) {
  DiagnosticDetail detail;
  detail.httpStatus = 404;
  // A count of 0 that is set must appear in the event, while the unset Windows error and resumed
  // count must not.
  detail.downloadedBytes = 0;
  detail.totalBytes = 1234;
  // The passed operation, "download", appears nowhere in the expected result, because the error's
  // own code takes both places.
  const auto p = installationErrorProperties(diagnosticError("http_status", detail), "download");
  EXPECT_EQ(p, (MetricProperties{{"error_code", std::string("http_status")},
                                 {"operation", std::string("http_status")},
                                 {"http_status", std::int64_t{404}},
                                 {"downloaded_bytes", std::int64_t{0}},
                                 {"total_bytes", std::int64_t{1234}}}));
  // The code travels as a number and the message text is dropped; with no stage of its own, the
  // error is named after the operation.
  const auto system = installationErrorProperties(std::system_error(5, std::system_category(), "ignored text"),
                                                  "installer_file_rename");
  EXPECT_EQ(system, (MetricProperties{{"error_code", std::string("installer_file_rename")},
                                      {"operation", std::string("installer_file_rename")},
                                      {"win32_error", std::int64_t{5}}}));
  // Any other exception yields error_code and operation alone, so its message does not reach the
  // metrics.
  EXPECT_EQ(installationErrorProperties(std::runtime_error("secret detail"), "prepare").size(), 2u);
}

}  // namespace
}  // namespace murmurquill::installer
