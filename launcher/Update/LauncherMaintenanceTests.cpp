#include "launcher/Update/LauncherMaintenance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "launcher/Update/PayloadVerification.h"
#include "platform/crypto/CodeSignature.h"
#include "platform/crypto/CodeSigningTestSupport.h"
#include "platform/crypto/VersionBlock.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Environment.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/process/ChildProcess.h"
#include "platform/sync/NamedSignalEvent.h"

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
namespace crypto = platform::crypto;

constexpr const char* codeSigning = "1.3.6.1.5.5.7.3.3";

crypto::VersionBlock setupBlock(std::string launcherVersion, std::string environment, std::uint16_t language = 0x0409,
                                std::string uiVersion = "1") {
  crypto::VersionBlock block;
  crypto::VersionStringTable table;
  table.language = language;
  table.entries = {{"MurmurQuillLauncherVersion", std::move(launcherVersion)},
                   {"MurmurQuillLauncherEnvironment", std::move(environment)},
                   {"MurmurQuillMaintenanceUiVersion", std::move(uiVersion)}};
  block.stringTables.push_back(std::move(table));
  return block;
}

UpdateDescriptor setupRelease(std::string minimum = "2.0.0") {
  UpdateDescriptor d;
  d.version = "2.1.0";
  d.minimumLauncherVersion = std::move(minimum);
  return d;
}

class MaintenanceInstallerChecks : public testing::Test {
 protected:
  MaintenanceInstallerChecks()
      : folder_(fs::temp_directory_path() / ("mq-maintenance-" + std::to_string(std::random_device{}()))),
        signer_(authority_.issue({codeSigning})) {
    fs::create_directories(folder_);
    crypto::configureSigningRoots(authority_.rootPem());
    host_ = write("MurmurQuill.exe", crypto::makeVersionedElfImage(setupBlock("1.0.0", "prod")), signer_);
  }
  ~MaintenanceInstallerChecks() override {
    crypto::clearSigningRoots();
    fs::remove_all(folder_);
  }

  fs::path write(const std::string& name, const std::vector<std::uint8_t>& content,
                 const std::optional<crypto::test_signing::SigningIdentity>& by) {
    const auto bytes = by ? crypto::signEmbedded(content, by->certificatePem, by->privateKeyPem) : content;
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  fs::path setup(const crypto::VersionBlock& block) {
    return write("MurmurQuill-Setup.exe", crypto::makeVersionedElfImage(block), signer_);
  }

  crypto::test_signing::TestSigningAuthority authority_;
  fs::path folder_;
  crypto::test_signing::SigningIdentity signer_;
  fs::path host_;
};

void expectMessage(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "accepted; expected: " << message;
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST_F(MaintenanceInstallerChecks, AcceptsOnlyTheSameSignerANewEnoughLauncherAndTheSameEnvironment) {
  const std::string wrong = "Maintenance installer has the wrong environment or an older Launcher";
  struct Case {
    const char* name;
    crypto::VersionBlock block;
    std::string minimum;
    std::string expected;  // empty: accepted
  };
  const Case cases[] = {
      {"newer launcher", setupBlock("2.3.0", "prod"), "2.0.0", ""},
      {"the minimum itself", setupBlock("2.0.0", "prod"), "2.0.0", ""},
      {"older launcher", setupBlock("1.9.9", "prod"), "2.0.0", wrong},
      {"other environment", setupBlock("2.3.0", "dev"), "2.0.0", wrong},
      {"no version number", setupBlock("2.3", "prod"), "2.0.0", wrong},
      {"German table only", setupBlock("2.3.0", "prod", 0x0407), "2.0.0", "Installer maintenance metadata is invalid"},
      {"empty value", setupBlock("", "prod"), "2.0.0", "Installer maintenance metadata is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = setup(c.block);
    if (c.expected.empty()) {
      EXPECT_NO_THROW(verifyMaintenanceInstaller(file, setupRelease(c.minimum), "prod", host_));
    } else {
      expectMessage([&] { verifyMaintenanceInstaller(file, setupRelease(c.minimum), "prod", host_); }, c.expected);
    }
  }
  const fs::path plain = write("MurmurQuill-Setup.exe", {1, 2, 3, 4}, signer_);
  expectMessage([&] { verifyMaintenanceInstaller(plain, setupRelease(), "prod", host_); },
                "Installer maintenance metadata is missing");
  // Another signer, or none: refused before the version resource is looked at.
  const auto stranger = authority_.issue({codeSigning});
  const fs::path other = write("other.exe", crypto::makeVersionedElfImage(setupBlock("2.3.0", "prod")), stranger);
  expectMessage([&] { verifyMaintenanceInstaller(other, setupRelease(), "prod", host_); },
                "The artifact signer does not match Murmur Quill");
  const fs::path unsigned_ = write("unsigned.exe", crypto::makeVersionedElfImage(setupBlock("2.3.0", "prod")), {});
  EXPECT_ANY_THROW(verifyMaintenanceInstaller(unsigned_, setupRelease(), "prod", host_));
}

TEST_F(MaintenanceInstallerChecks, MaintenanceUiOnlyForVersionOne) {
  EXPECT_TRUE(supportsMaintenanceUi(setup(setupBlock("2.3.0", "prod"))));
  EXPECT_FALSE(supportsMaintenanceUi(setup(setupBlock("2.3.0", "prod", 0x0409, "2"))));
  EXPECT_FALSE(supportsMaintenanceUi(setup(setupBlock("2.3.0", "prod", 0x0407))));
}

TEST_F(MaintenanceInstallerChecks, TheExecutionCopyLivesOutsideTheInstallation) {
  const fs::path staged = setup(setupBlock("2.3.0", "prod"));
  const fs::path root = folder_ / "Install";
  fs::create_directories(root);
  const fs::path temporary = folder_ / "temp";
  const fs::path copy = prepareExecutionCopy(root, staged, temporary, setupRelease(), "prod", host_).path;
  EXPECT_EQ(copy.filename(), "MurmurQuill-Setup.exe");
  EXPECT_EQ(copy.parent_path().parent_path(), temporary / "MurmurQuillMaintenance");
  EXPECT_EQ(copy.parent_path().filename().string().size(), 32u);
  EXPECT_TRUE(fs::exists(copy));
  // The folders are this user's alone.
  for (const fs::path& folder : {copy.parent_path(), copy.parent_path().parent_path()}) {
    EXPECT_EQ(fs::symlink_status(folder).permissions(), fs::perms::owner_all) << folder;
  }
  // A shared folder someone else could fill is never used: a link in its place is refused.
  const fs::path linked = folder_ / "linked";
  fs::create_directories(folder_ / "elsewhere-target");
  fs::create_directories(linked);
  fs::create_directory_symlink(folder_ / "elsewhere-target", linked / "MurmurQuillMaintenance");
  expectMessage([&] { prepareExecutionCopy(root, staged, linked, setupRelease(), "prod", host_); },
                "Program copy folder is not private");
  EXPECT_TRUE(fs::is_empty(folder_ / "elsewhere-target"));

  // A temporary folder inside the installation, however it is written, is refused.
  for (const fs::path& inside : {root / "tmp", folder_ / "INSTALL" / "tmp", root}) {
    expectMessage([&] { prepareExecutionCopy(root, staged, inside, setupRelease(), "prod", host_); },
                  "Installer execution directory must be outside the installation");
  }
  // A copy that fails its check leaves no folder behind.
  const fs::path old = setup(setupBlock("1.0.0", "prod"));
  const fs::path elsewhere = folder_ / "temp2";
  EXPECT_ANY_THROW(prepareExecutionCopy(root, old, elsewhere, setupRelease(), "prod", host_));
  EXPECT_TRUE(fs::is_empty(elsewhere / "MurmurQuillMaintenance"));
  UpdateDescriptor badVersion = setupRelease();
  badVersion.version = "2.1";
  expectMessage([&] { prepareExecutionCopy(root, staged, elsewhere, badVersion, "prod", host_); },
                "Invalid cached update version");
}

TEST_F(MaintenanceInstallerChecks, AFailedRunLeavesNoHandoffSoTheNextStartIsOrdinary) {
  const fs::path root = folder_ / "Install";
  const fs::path staging = root / "staging" / "2.1.0";
  fs::create_directories(staging);
  const std::string payload = "payload bytes";
  std::ofstream(staging / "payload.zip", std::ios::binary) << payload;
  // The staged setup program passes its checks but cannot run here (an image without code).
  fs::copy_file(setup(setupBlock("2.3.0", "prod")), staging / "MurmurQuill-Setup.exe");
  MaintenanceRun run;
  run.installationRoot = root;
  run.temporaryRoot = folder_ / "temp";
  run.hostExecutable = host_;
  run.release = setupRelease();
  run.release.payloadSize = payload.size();
  run.release.payloadSha256 = "0000000000000000000000000000000000000000000000000000000000000000";
  run.applicationPid = 4242;
  run.launcherPid = 5151;
  run.restartArguments = "--murmurquill-environment=production";
  const fs::path note = root / "state" / "launcher-maintenance.json";

  // The staged payload changed since it was verified.
  try {
    runMaintenanceInstaller(run);
    ADD_FAILURE() << "started";
  } catch (const CachedUpdateError& e) {
    EXPECT_STREQ(e.what(), "Cached update payload has changed");
  }
  EXPECT_FALSE(fs::exists(note));

  // The payload is right now, but the program does not start.
  run.release.payloadSha256 = [&] {
    const fs::path file = staging / "payload.zip";
    return sha256File(file, std::stop_token());
  }();
  try {
    runMaintenanceInstaller(run);
    ADD_FAILURE() << "started";
  } catch (const CachedUpdateError& e) {
    ADD_FAILURE() << "a staged check failed: " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not start maintenance installer; download setup manually and retry");
  }
  EXPECT_FALSE(fs::exists(note));
  EXPECT_FALSE(fs::exists(fs::path(note) += ".new"));
  EXPECT_TRUE(fs::is_empty(run.temporaryRoot / "MurmurQuillMaintenance"));
}

// The progress hand-shake with a setup program that shows its own window, played by the full setup
// stand-in: the launcher lets it go once it is on screen, and gives up (".cancel") when it ends
// first or never shows; a failed hand-shake leaves no note for the successor.
TEST_F(MaintenanceInstallerChecks, TheSetupProgramIsLetGoOnlyOnceItsWindowShows) {
  const fs::path root = folder_ / "Install";
  const fs::path staging = root / "staging" / "2.1.0";
  fs::create_directories(staging);
  std::ofstream(staging / "payload.zip", std::ios::binary) << "payload bytes";
  const fs::path staged = staging / "MurmurQuill-Setup.exe";
  write("signed-setup", crypto::test_signing::readTestFile(MQ_FULL_SETUP_STANDIN), signer_);
  fs::copy_file(folder_ / "signed-setup", staged);
  ::chmod(staged.c_str(), 0700);
  // Process ids that name no running process: the stand-in has nothing to wait for.
  std::uint32_t ended = 0;
  {
    platform::process::ChildProcessOptions options;
    options.program = "/bin/true";
    auto child = platform::process::ChildProcess::start(options);
    ASSERT_TRUE(child);
    ended = child->id();
    ASSERT_TRUE(child->waitFor(std::chrono::seconds(30)));
  }
  const fs::path trace = folder_ / "trace.txt";
  platform::ScopedEnvironmentVariable traceFile("MURMURQUILL_FULL_SETUP_TRACE", trace.string());
  platform::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", folder_.string());
  const auto traced = [&](const std::string& last) {
    // Another process's file: no event to wait on.
    std::string text;
    platform::becomesTrue([&] {
      std::ifstream in(trace);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return text.find(last) != std::string::npos;
    }, std::chrono::seconds(30), std::chrono::milliseconds(10));
    return text;
  };
  struct Case {
    const char* mode;
    std::string error;  // empty: let go
    std::string trace;  // the stand-in's steps
    bool swapped = false;  // another program takes the checked copy's path before the start
  };
  const Case cases[] = {
      {"show", "Could not start maintenance installer; download setup manually and retry", "", true},
      {"show", "", "started with events\nready\ngo\ninstalled "},
      {"exit", "Maintenance progress window did not become visible", "started with events\n"},
      {"hidden", "Maintenance progress window did not become visible", "started with events\nwaiting\ncancelled\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove(trace);
    platform::ScopedEnvironmentVariable mode("MURMURQUILL_FULL_SETUP_MAINTENANCE", std::string(c.mode));
    MaintenanceRun run;
    run.installationRoot = root;
    run.temporaryRoot = folder_ / "temp";
    run.hostExecutable = host_;
    run.release = setupRelease("1.4.0");
    run.release.payloadSize = fs::file_size(staging / "payload.zip");
    run.release.payloadSha256 = sha256File(staging / "payload.zip", std::stop_token());
    run.applicationPid = ended;
    run.launcherPid = ended;
    if (c.swapped) {
      run.beforeStart = [&](const fs::path& copy) {
        const fs::path other = copy.parent_path() / "other";
        std::ofstream(other) << "#!/bin/sh\necho swapped > '" << trace.string() << "'\n";
        ::chmod(other.c_str(), 0700);
        fs::rename(other, copy);
      };
    }
    // The 15 s the window may take pass on the test's clock once the stand-in waits for it.
    platform::ManualClock clock(platform::systemTimeMs());
    platform::ScopedClockOverride manual(clock);
    std::jthread timeout;
    if (std::string(c.mode) == "hidden") {
      timeout = std::jthread([&] {
        (void)traced("waiting");
        clock.advance(std::chrono::milliseconds(15000));
      });
    }
    const fs::path note = root / "state" / "launcher-maintenance.json";
    if (c.error.empty()) {
      EXPECT_NO_THROW(runMaintenanceInstaller(run));
      EXPECT_TRUE(fs::exists(note));
      const std::string steps = traced("started the new launcher");
      EXPECT_EQ(steps.substr(0, c.trace.size()), c.trace);
      // The launcher it left is the stand-in itself, replaced whole.
      EXPECT_EQ(fs::file_size(root / "MurmurQuill.exe"), fs::file_size(staged));
    } else {
      try {
        runMaintenanceInstaller(run);
        ADD_FAILURE() << "let go";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      EXPECT_FALSE(fs::exists(note));
      if (c.swapped) {
        EXPECT_FALSE(fs::exists(trace)) << "the swapped program ran";
        EXPECT_TRUE(fs::is_empty(run.temporaryRoot / "MurmurQuillMaintenance"));
      } else {
        EXPECT_EQ(traced(c.trace), c.trace);
      }
    }
  }
}

TEST(MaintenanceInstallerStart, CommandLineEnvironmentAndDownloadAddress) {
  EXPECT_EQ(maintenanceInstallerArguments(4242, 5151, std::nullopt, "/opt/Murmur Quill"),
            (std::vector<std::string>{"/S", "--force-run", "/murmurquillLauncherMaintenance=1",
                                      "/murmurquillWaitForAppPid=4242", "/murmurquillWaitForLauncherPid=5151",
                                      "/D=/opt/Murmur Quill"}));
  const std::string event = "Local\\MurmurQuill.MaintenanceUi.{0123ABCD-0000-0000-0000-000000000000}";
  const auto withEvent = maintenanceInstallerArguments(4242, 5151, event, "/opt/mq");
  ASSERT_EQ(withEvent.size(), 7u);
  EXPECT_EQ(withEvent[5], "/murmurquillProgressReadyEvent=\"" + event + "\"");
  EXPECT_EQ(withEvent[6], "/D=/opt/mq");
  // Stale adoption variables reaching the upgraded launcher made it exit at once.
  EXPECT_EQ(maintenanceEnvironmentRemovals({"MURMURQUILL_LAUNCHER_PIPE=\\\\.\\pipe\\x", "MURMURQUILL_RUNTIME_JOB=job",
                                            "MURMURQUILL_ADOPT_PID=42", "MURMURQUILL_ADOPT_NONCE=n",
                                            "MURMURQUILL_ADOPT_CREATED=1", "MURMURQUILL_RECOVERY_LAUNCH=1",
                                            "MURMURQUILL_LAUNCHER_NONCE=n", "MURMURQUILL_UPDATE_SIGNER=/s.pem",
                                            "MURMURQUILL_RUNTIME_JOBS=other", "murmurquill_adopt_pid=1", "PATH=/bin",
                                            "=odd"}),
            (std::vector<std::string>{"MURMURQUILL_LAUNCHER_PIPE", "MURMURQUILL_RUNTIME_JOB", "MURMURQUILL_ADOPT_PID",
                                      "MURMURQUILL_ADOPT_NONCE", "MURMURQUILL_ADOPT_CREATED",
                                      "MURMURQUILL_RECOVERY_LAUNCH", "MURMURQUILL_LAUNCHER_NONCE"}));

  const MaintenanceDownloadHosts hosts{"downloads.example.com", "dev-downloads.example.com"};
  EXPECT_EQ(maintenanceInstallerUrl("prod", hosts),
            "https://downloads.example.com/windows-launcher-prod-x64/MurmurQuill-Setup.exe");
  EXPECT_EQ(maintenanceInstallerUrl("dev", hosts),
            "https://dev-downloads.example.com/windows-launcher-dev-x64/MurmurQuill-Setup.exe");
  for (const char* bad : {"Prod", "", "production"}) {
    expectMessage([&] { maintenanceInstallerUrl(bad, hosts); }, "Invalid installer environment");
  }
}

}  // namespace
}  // namespace murmurquill::launcher
