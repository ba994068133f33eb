/*
 * Checks the version grammar, the registered location, the validity of an installation and the
 * readiness probe. The validity tests build a small signed installation in a temporary folder and
 * spoil one property at a time. The readiness tests start real processes, put one into a named job
 * and vary the state files around it. Both fixtures begin from a state that passes, so a refusal
 * can be traced to the one thing a case changed.
 */
#include "installer/Core/InstalledState.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/crypto/CodeSigningTestSupport.h"
#include "platform/crypto/VersionBlock.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/JobObject.h"
#include "platform/registry/Registry.h"

namespace murmurquill::installer {
namespace {
namespace fs = std::filesystem;
namespace signing = platform::crypto::test_signing;

// Replaces the whole file, so a short record leaves no tail of a longer one before it.
void writeState(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST(InstalledState, SemanticVersionTable) {
  // Nine and ten digits lie on either side of the length limit. The rows with a leading space and
  // with "-beta" show that nothing is trimmed or cut off before the check.
  const std::pair<const char*, bool> cases[] = {
      {"1.2.3", true},           {"0.10.0", true},  {"0.0.0", true}, {"999999999.0.0", true}, {"0.10.999999999", true},
      {"1000000000.0.0", false}, {"01.2.3", false}, {"1.2", false},  {"1.2.3.4", false},      {"1.2.3-beta", false},
      {" 1.2.3", false},         {"1..3", false},   {"", false},     {"1.2.3.", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isSemanticVersion(text), valid) << text;
}

TEST(InstalledState, InstallLocationMustBeAbsolute) {
  platform::testing::TempFolder dir;
  platform::registry::RegistryHive hive(dir.path() / "registry");
  EXPECT_TRUE(readInstallLocation(hive).empty());
  // The launcher's name is joined with "/", also behind a location written with backslashes.
  // "C:MQ" names a drive but is relative to the current folder on it, so it counts as not
  // absolute.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Users\\Ana\\MQ", "C:\\Users\\Ana\\MQ/MurmurQuill.exe"},
      {"/home/ana/MQ", "/home/ana/MQ/MurmurQuill.exe"},
      {"MQ", ""},
      {"C:MQ", ""},
  };
  for (const auto& [location, launcher] : cases) {
    ASSERT_EQ(hive.setString(kInstallRegistryKey, "InstallLocation", location), 0);
    EXPECT_EQ(readInstallLocation(hive).string(), launcher) << location;
  }
}

// Builds an installation of version 1.2.3 that passes all checks. The host program, the launcher
// and the application carry the same signer, because the check compares signers with the host.
class InstalledStateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The roots are set through a free function and not on an object, so TearDown has to clear
    // them for the tests that follow.
    platform::crypto::configureSigningRoots(authority.rootPem());
    fs::create_directories(root);
    signing::writeSigned(host, {'h'}, signer);
    signing::writeSigned(launcher, {'l'}, signer);
    writeApplication("1.2.3", {1, 2, 3, 0}, signer);
    writeState(root / "state" / "activation.json", R"({"schemaVersion":2,"activeVersion":"1.2.3"})");
  }
  void TearDown() override { platform::crypto::clearSigningRoots(); }

  // Folder version and file version are separate arguments, so that a test can make them disagree.
  void writeApplication(const std::string& version, std::array<std::uint16_t, 4> fileVersion,
                        const signing::SigningIdentity& by) {
    platform::crypto::VersionBlock block;
    block.fixed.fileVersion = fileVersion;
    const auto app = applicationExecutableOf(root, version);
    fs::create_directories(app.parent_path());
    signing::writeSigned(app, platform::crypto::makeVersionedElfImage(block), by);
  }
  // Passes the signed host explicitly; without it the comparison would be with the running test
  // program.
  bool valid(std::string_view expected = "") { return isInstalledStateValid(launcher, expected, {host}); }

  platform::testing::TempFolder dir;
  signing::TestSigningAuthority authority;
  // Both identities come from the same authority and differ only in the identity usage, 7.1
  // against 8.1. A refusal of `other` therefore shows that the signer is compared, not just the
  // chain to the root. `authority` must be declared before them.
  signing::SigningIdentity signer = authority.issue(
      {std::string(platform::crypto::codeSigningUsage), std::string(platform::crypto::identityUsagePrefix) + "7.1"});
  signing::SigningIdentity other = authority.issue(
      {std::string(platform::crypto::codeSigningUsage), std::string(platform::crypto::identityUsagePrefix) + "8.1"});
  fs::path root = dir.path() / "Install";
  fs::path host = dir.path() / "host.exe";
  fs::path launcher = root / "MurmurQuill.exe";
};

TEST_F(InstalledStateCheck, AcceptsOnlyACompleteGenuineInstallation) {
  EXPECT_TRUE(valid());
  EXPECT_TRUE(valid("1.2.3"));
  EXPECT_FALSE(valid("1.2.4"));
  // An empty and a relative launcher path are refused, although the installation itself is in
  // order.
  EXPECT_FALSE(isInstalledStateValid("", "", {host}));
  EXPECT_FALSE(isInstalledStateValid("Install/MurmurQuill.exe", "", {host}));

  const std::string good = R"({"schemaVersion":2,"activeVersion":"1.2.3"})";
  struct Case {
    const char* what;
    std::string activation;
    bool valid;
  };
  // Spaces after the object are valid JSON, so the first two rows differ only in size: exactly at
  // the limit of 65,536 bytes and one byte above it. In the last row the version is well formed
  // but has no application in its folder.
  const Case cases[] = {
      {"65,536 bytes", good + std::string(65536 - good.size(), ' '), true},
      {"65,537 bytes", good + std::string(65537 - good.size(), ' '), false},
      {"schema 1", R"({"schemaVersion":1,"activeVersion":"1.2.3"})", false},
      {"version with a leading zero", R"({"schemaVersion":2,"activeVersion":"01.2.3"})", false},
      {"version as a number", R"({"schemaVersion":2,"activeVersion":123})", false},
      {"a comment", R"({"schemaVersion":2,/*x*/"activeVersion":"1.2.3"})", false},
      {"a version without its application", R"({"schemaVersion":2,"activeVersion":"1.2.4"})", false},
  };
  for (const auto& c : cases) {
    writeState(root / "state" / "activation.json", c.activation);
    EXPECT_EQ(valid(), c.valid) << c.what;
  }
  writeState(root / "state" / "activation.json", good);
  // With the good record back the check passes again, so the refusals came from the records and
  // not from a damaged installation.
  ASSERT_TRUE(valid());
}

// Each part is put right before the next one is spoiled; otherwise an earlier fault would explain
// the later refusals.
TEST_F(InstalledStateCheck, RefusesAnotherSignerAFileVersionMismatchAndALinkedApplication) {
  // The first three parts match 1.2.3; the fourth has to be 0.
  writeApplication("1.2.3", {1, 2, 3, 1}, signer);
  EXPECT_FALSE(valid()) << "a file version with a fourth part";
  writeApplication("1.2.3", {1, 2, 3, 0}, other);
  EXPECT_FALSE(valid()) << "an application of another signer";
  writeApplication("1.2.3", {1, 2, 3, 0}, signer);
  signing::writeSigned(launcher, {'l'}, other);
  EXPECT_FALSE(valid()) << "a launcher of another signer";
  signing::writeSigned(launcher, {'l'}, signer);
  const auto app = applicationExecutableOf(root, "1.2.3");
  // The link leads to the same correctly signed file, so only its being a link can cause the
  // refusal.
  fs::rename(app, dir.path() / "elsewhere.exe");
  fs::create_symlink(dir.path() / "elsewhere.exe", app);
  EXPECT_FALSE(valid()) << "an application behind a link";
}

// A running "application": a copy of a real program at the version's application path.
class ReadinessProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    writeState(root / "state" / "activation.json", R"({"schemaVersion":2,"activeVersion":"1.2.3"})");
    writeState(root / "launcher-version.json", R"({"protocolVersion":3})");
    const auto app = applicationExecutableOf(root, "1.2.3");
    fs::create_directories(app.parent_path());
    // A copy at the version's path gives the process the image path that the probe compares.
    fs::copy_file("/bin/sleep", app);
    ::chmod(app.c_str(), 0700);
    platform::process::ChildProcessOptions options;
    options.program = app;
    // Sleeps far longer than a test needs; killOnDestroy ends the process together with the
    // fixture.
    options.arguments = {"600"};
    options.killOnDestroy = true;
    application = platform::process::ChildProcess::start(options);
    ASSERT_TRUE(application);
    // The same program started from its usual path and not assigned to the job, so neither its
    // image nor its membership fits.
    options.program = "/bin/sleep";
    outsider = platform::process::ChildProcess::start(options);
    // The job bears the run id as its name, which is how the probe finds it from the recovery
    // record.
    job = platform::process::JobObject::create(std::u16string(runId.begin(), runId.end()));
    ASSERT_TRUE(job);
    ASSERT_TRUE(job->assign(application->id()));
  }
  void recovery(nlohmann::json record) { writeState(root / "state" / "recovery.json", record.dump()); }
  // Leaves out "applicationPid", so on its own it leads the probe to search the job's members;
  // tests add the field to take the other path.
  nlohmann::json readyRecord() { return {{"applicationReady", true}, {"intent", "running"}, {"runId", runId}}; }

  platform::testing::TempFolder dir;
  fs::path root = dir.path() / "Install";
  std::string runId = "Local\\MurmurQuill.Runtime." + std::string(32, 'a');
  std::unique_ptr<platform::process::ChildProcess> application, outsider;
  std::optional<platform::process::JobObject> job;
};

TEST_F(ReadinessProbe, ReadsTheRecoveryRecordTheJobAndTheApplicationsImage) {
  const auto pid = application->id();
  struct Case {
    const char* what;
    nlohmann::json record;
    bool ready;
    std::uint32_t slot;
  };
  // Changes one field of a ready record; a null value removes the key, which is not the same as
  // storing null.
  auto with = [&](const char* key, nlohmann::json value) {
    auto r = readyRecord();
    if (value.is_null()) {
      r.erase(key);
    } else {
      r[key] = value;
    }
    return r;
  };
  // `slot` is the id the probe should report: the real one only where the record names it, 0 where
  // a job member was found by search or the probe failed. The run id of 25 characters is the
  // prefix without its final dot, one character short.
  const Case cases[] = {
      {"the application in the job", with("applicationPid", pid), true, pid},
      {"a fractional pid", with("applicationPid", pid + 0.75), true, pid},
      {"no pid, a job member runs it", readyRecord(), true, 0},
      {"not ready", with("applicationReady", false), false, 0},
      {"ready but stopping", with("intent", "exit"), false, 0},
      {"no intent", with("intent", nullptr), false, 0},
      {"a run id of 25 characters", with("runId", std::string("Local\\MurmurQuill.Runtime").substr(0, 25)), false, 0},
      {"another prefix", with("runId", "Local\\MurmurQuill.Other." + std::string(32, 'a')), false, 0},
      {"no job of that name", with("runId", "Local\\MurmurQuill.Runtime." + std::string(32, 'b')), false, 0},
      {"a copy outside the job", with("applicationPid", outsider->id()), false, 0},
      {"a pid as text", with("applicationPid", std::to_string(pid)), false, 0},
  };
  for (const auto& c : cases) {
    recovery(c.record);
    // Starts at 77 so that a 0 afterwards proves the probe reset it.
    std::uint32_t slot = 77;
    EXPECT_EQ(probeLaunchReadiness(root, "1.2.3", &slot), c.ready) << c.what;
    EXPECT_EQ(slot, c.slot) << c.what;
  }
  // A ready record again, so the next refusal is due to the version alone.
  recovery(with("applicationPid", pid));
  EXPECT_FALSE(probeLaunchReadiness(root, "1.2.4", nullptr)) << "another version active";
  // The record itself is ready; only the spaces behind it take the file over the limit.
  writeState(root / "state" / "recovery.json", readyRecord().dump() + std::string(65537, ' '));
  EXPECT_FALSE(probeLaunchReadiness(root, "1.2.3", nullptr)) << "an oversized recovery record";
}

TEST_F(ReadinessProbe, TheLauncherVersionFileDecidesHowReadinessIsReported) {
  recovery(readyRecord());
  // Stands in for the window search and names the application whatever path it is asked for.
  const auto finder = [&](const fs::path&) -> std::optional<platform::process::ProcessId> { return application->id(); };
  struct Case {
    const char* what;
    std::optional<std::string> file;
    bool ready;
  };
  const std::string v2 = R"({"protocolVersion":2})";
  // The finder and the recovery record would both lead to "ready", so a false comes from the
  // launcher version file alone. The last row is protocol 2 padded to 65,537 bytes, one above the
  // limit.
  const Case cases[] = {
      {"protocol 2: the application's window", v2, true},
      {"no protocol: the window", "{}", true},
      {"protocol 3: the recovery record", R"({"protocolVersion":3})", true},
      {"missing file", std::nullopt, false},
      {"not an object", "[3]", false},
      {"protocol as text", R"({"protocolVersion":"3"})", false},
      {"negative protocol", R"({"protocolVersion":-1})", false},
      {"larger than 64 KiB", v2 + std::string(65537 - v2.size(), ' '), false},
  };
  for (const auto& c : cases) {
    // Removed first, so that the row without a file does not see the one from the row before.
    fs::remove(root / "launcher-version.json");
    if (c.file) writeState(root / "launcher-version.json", *c.file);
    std::uint32_t slot = 0;
    EXPECT_EQ(probeLaunchReadiness(root, "1.2.3", &slot, finder), c.ready) << c.what;
  }
  writeState(root / "launcher-version.json", v2);
  std::uint32_t slot = 0;
  ASSERT_TRUE(probeLaunchReadiness(root, "1.2.3", &slot, finder));
  EXPECT_EQ(slot, application->id());
  // The finder names a running process, but its image is not the application's.
  EXPECT_FALSE(probeLaunchReadiness(root, "1.2.3", &slot, [&](const fs::path&) {
    return std::optional<platform::process::ProcessId>(outsider->id());
  })) << "a window of another program";
  // With no finder given, a launcher below protocol 3 cannot be found ready.
  EXPECT_FALSE(probeLaunchReadiness(root, "1.2.3", &slot)) << "no window to find";
}

}  // namespace
}  // namespace murmurquill::installer
