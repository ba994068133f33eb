/*
 * Runs the scope against a local intake, with real child processes for the parts that need a
 * process to die. The fixture shares one temporary root between parent and child: the child
 * inherits LOCALAPPDATA and gets the root and the DSN through two variables, so both use the same
 * database, hive and intake. Most tests let a child leave something on disk, open a scope in the
 * parent as the next start, and check what arrives. The consent tests switch the registry value
 * off before or during a scope.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Services/Foundation/CrashReporting/CrashConsent.h"
#include "Services/Foundation/CrashReporting/CrashReporting.h"
#include "Services/Foundation/CrashReporting/WerCrashRecords.h"
#include "Services/Foundation/CrashReporting/WerPluginTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/crash/CrashClient.h"
#include "platform/crash/CrashTestSupport.h"
#include "platform/crash/Envelope.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/http/HttpClient.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/crash_intake/CrashIntake.h"

namespace murmurquill {
namespace {
namespace fs = std::filesystem;
namespace crash = platform::crash;
using nlohmann::json;
using crash::testing::TempFolder;

constexpr auto bound = std::chrono::seconds(20);

using standins::CrashIntake;

constexpr const char* endToEndRootVariable = "MQ_TEST_E2E_ROOT";
constexpr const char* endToEndDsnVariable = "MQ_TEST_E2E_DSN";
// Lets the parent tell a scope that did not start from a death by signal, as both end with a
// non-zero code.
constexpr int childScopeNotStarted = 3;

// The whole path from a process of the application to the intake, through the scope.
class CrashReportingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plug-in lies at the install root, three levels above the folder of the executable that
    // settings() names.
    fs::create_directories(install() / "versions" / "1.0" / "app");
    std::ofstream(install() / "MurmurQuill.Wer.dll") << "plug-in";
  }
  fs::path install() const { return root_.path() / "install"; }
  fs::path database() const {
    return root_.path() / "local" / "MurmurQuill" / "CrashReports" / "production" / "native_app";
  }
  CrashReportingSettings settings(bool signals = true) const {
    CrashReportingSettings s;
    s.dsn = intake_.dsn();
    s.registry = hive_;
    s.handleFatalSignals = signals;
    s.executablePath = install() / "versions" / "1.0" / "app" / "MurmurQuill.exe";
    return s;
  }
  // Starts one of the child tests below as a process of this application; it inherits the
  // per-user folder from this process's environment.
  std::unique_ptr<platform::testing::ChildProcess> startChild(const std::string& test) const {
    // The DISABLED_ prefix keeps googletest from running the child tests in a normal run; they
    // also skip themselves when enabled by hand outside a child.
    return std::make_unique<platform::testing::ChildProcess>(
        "CrashReportingEndToEndChild.DISABLED_" + test,
        std::vector<std::pair<std::string, std::string>>{{endToEndRootVariable, root_.path().string()},
                                                         {endToEndDsnVariable, intake_.dsn()}});
  }

  // Order matters: members are initialised top to bottom, localAppData_ and hive_ take their paths
  // from root_, and root_ is destroyed last.
  TempFolder root_{"e2e"};
  platform::ScopedEnvironmentVariable localAppData_{"LOCALAPPDATA", (root_.path() / "local").string()};
  platform::registry::RegistryHive hive_{root_.path() / "hive"};
  CrashIntake intake_;
};

TEST_F(CrashReportingEndToEnd, FatalSignalInAChildReachesTheIntakeAtTheNextStart) {
  const int code = startChild("CrashesInItsScope")->wait();
  ASSERT_TRUE(code != 0 && code != childScopeNotStarted) << "the child must die of its signal";
  EXPECT_EQ(intake_.requestCount(), 0u) << "nothing is sent from the crashing process";

  // The role equals the child's, so this scope opens the same database. Signal handling is off
  // because the scope lives in the test process itself.
  CrashReporting next("native_app", "3.1.4", settings(false));
  ASSERT_TRUE(next.started());
  ASSERT_TRUE(intake_.waitForEnvelopes(1, bound));
  const json p = json::parse(intake_.envelopes()[0].payload);
  EXPECT_EQ(p["level"], "fatal");
  EXPECT_EQ(p["release"], "3.1.4");
  EXPECT_EQ(p["tags"]["process_role"], "native_app");
  EXPECT_EQ(p["exception"]["values"][0]["type"], "SIGSEGV");
  EXPECT_FALSE(p["exception"]["values"][0]["stacktrace"]["frames"].empty());
}

TEST_F(CrashReportingEndToEnd, CompletedCrashRecordOfAPreviousRunIsSentAtTheNextStart) {
  auto child = startChild("RegistersItsRecordAndDies");
  // The record must exist before it can be filled, and the child must stay alive until then:
  // ready, fill, go, wait.
  ASSERT_TRUE(child->waitReady(bound)) << "the child's scope has no crash record";
  const auto childId = static_cast<std::uint32_t>(child->processId());
  // A process id alone can be reused by a later process; together with the creation time it names
  // this child's section.
  const auto created = platform::processCreationFileTime(childId);
  ASSERT_TRUE(created);
  // Whole seconds, since the event's timestamp is compared with it below: 1700000000123 ms gives
  // 1700000000.
  const auto crashTime = static_cast<std::uint64_t>(platform::systemTimeMs() / 1000);
  EXPECT_TRUE(testing::fillRecordAsPlugin(werSectionName(childId, *created), testing::sampleCrashRecord(crashTime)));
  ASSERT_TRUE(child->go());
  EXPECT_EQ(child->wait(), 0);
  ASSERT_EQ(crash::testing::filesIn(database(), ".wer").size(), 1u) << "the crashed run left its record";

  CrashReporting next("native_app", "3.1.4", settings(false));
  ASSERT_TRUE(next.started());
  ASSERT_TRUE(intake_.waitForEnvelopes(1, bound));
  const json p = json::parse(intake_.envelopes()[0].payload);
  EXPECT_EQ(p["exception"]["values"][0]["type"], "Windows fatal exception 0xc0000409");
  EXPECT_EQ(p["exception"]["values"][0]["mechanism"]["type"], "windows.wer");
  EXPECT_EQ(p["release"], "3.1.4") << "the release text the crashed run wrote into its record";
  EXPECT_EQ(p["timestamp"], crashTime);
  const auto records = crash::testing::filesIn(database(), ".wer");
  ASSERT_EQ(records.size(), 1u) << "only the running scope's own record remains";
  EXPECT_EQ(records[0], next.werRegistration()->recordPath());
  ASSERT_TRUE(crash::flushEvents(bound));
}

TEST_F(CrashReportingEndToEnd, ConsentOffSendsNothingAndRemovesTheDatabase) {
  // A report waits in the cache from an earlier run, and a crash record too.
  startChild("CrashesInItsScope")->wait();
  testing::writeFileBytes(database() / "1b4e28ba-2fa1-41d2-883f-0016d3cca427.wer",
                          testing::recordSection(testing::sampleCrashRecord(platform::systemTimeMs() / 1000), "3", ""));
  // Without this check the test could pass on a database that held no cached report to delete.
  ASSERT_FALSE(crash::testing::filesIn(database() / "cache", ".envelope").empty());
  ASSERT_EQ(hive_.setDword(diagnosticsKey, startupReportsValue, 0), platform::win32::success);

  {
    CrashReporting scope("native_app", "3.1.4", settings(false));
    EXPECT_FALSE(scope.started());
    EXPECT_FALSE(fs::exists(database()));
  }
  EXPECT_EQ(intake_.requestCount(), 0u);
}

TEST_F(CrashReportingEndToEnd, ConsentSwitchedOffWhileRunningDiscardsEventsAndRefusesQueuedEnvelopes) {
  auto transport = std::make_shared<crash::testing::RecordingTransport>();
  // Holding the transport keeps the first envelope in flight, which leaves time to queue a second
  // one and then switch consent off.
  transport->hold(true);
  auto s = settings(false);
  s.transport = transport;
  CrashReporting scope("native_app", "3.1.4", s);
  ASSERT_TRUE(scope.started());
  ASSERT_FALSE(crash::captureEvent(crash::CrashEvent::create()).empty());  // in flight, held
  ASSERT_TRUE(transport->waitForSendsStarted(1)) << "the first envelope passed the gate";
  ASSERT_FALSE(crash::captureEvent(crash::CrashEvent::create()).empty());  // queued behind it
  ASSERT_EQ(hive_.setDword(diagnosticsKey, startupReportsValue, 0), platform::win32::success);
  EXPECT_TRUE(crash::captureEvent(crash::CrashEvent::create()).empty()) << "the hook discards new events";
  transport->hold(false);
  ASSERT_TRUE(transport->waitForRequests(1));
  // The queued envelope meets the gate: refused as a 403 without a send, and not kept.
  ASSERT_TRUE(crash::flushEvents(bound));
  // Three events were captured: the first was sent, the second was refused at the gate and the
  // third was dropped by the hook, so one request remains.
  EXPECT_EQ(transport->requests().size(), 1u);
  EXPECT_TRUE(crash::testing::filesIn(database() / "cache", ".envelope").empty());
}

// The settings a process of the application under the parent's folder passes to its scope.
CrashReportingSettings endToEndChildSettings(bool signals) {
  // Call this after the isTestChild() check: startChild sets both variables, and building a path
  // or string from a null getenv result is undefined.
  const fs::path root = std::getenv(endToEndRootVariable);
  CrashReportingSettings s;
  s.dsn = std::getenv(endToEndDsnVariable);
  s.registry = platform::registry::RegistryHive(root / "hive");
  s.handleFatalSignals = signals;
  s.executablePath = root / "install" / "versions" / "1.0" / "app" / "MurmurQuill.exe";
  return s;
}

// A process of the application that crashes inside its scope.
TEST(CrashReportingEndToEndChild, DISABLED_CrashesInItsScope) {
  if (!platform::testing::isTestChild()) GTEST_SKIP() << "runs only as a child of another test";
  CrashReporting scope("native_app", "3.1.4", endToEndChildSettings(true));
  if (!scope.started()) _exit(childScopeNotStarted);
  ::raise(SIGSEGV);
  // Reached only if the raise did not end the process; code 0 then fails the parent's check of the
  // exit code.
  _exit(0);
}

// A process of the application that registered its crash record, then dies at the parent's word
// without closing its scope, as a crash would.
TEST(CrashReportingEndToEndChild, DISABLED_RegistersItsRecordAndDies) {
  if (!platform::testing::isTestChild()) GTEST_SKIP() << "runs only as a child of another test";
  CrashReporting scope("native_app", "3.1.4", endToEndChildSettings(false));
  // A failed assertion returns before the ready signal, so the parent does not go on to fill a
  // record that is not there.
  ASSERT_TRUE(scope.werRegistration() && scope.werRegistration()->hasRecord());
  platform::testing::signalParentReady();
  platform::testing::waitForParentGo();
  // _exit runs no destructors, so the scope is not closed and its record stays on disk for the
  // parent's next scope.
  _exit(0);
}

}  // namespace
}  // namespace murmurquill
