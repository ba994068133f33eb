// The built install reporter as the full setup runs it, against the analytics stand-in: what it
// sends for accepted command lines and that refused ones send nothing.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/fs/FsTestSupport.h"
#include "platform/process/ChildProcess.h"
#include "standins/analytics/AnalyticsServiceStandin.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill {
namespace {
namespace fs = std::filesystem;
using platform::process::ChildProcess;
using platform::process::ChildProcessOptions;

// Runs the built program as a child process with its folders, registry root and analytics host
// pointed at this test's own. State written by one run is there for the next run in the same test,
// but not for other tests.
class InstallReporterProgram : public ::testing::Test {
 protected:
  // options() hands out a pointer to `authority` while the members are still being built. That
  // works only because `authority` is declared before `standin`, which also means the server is
  // destroyed first.
  InstallReporterProgram() : standin(options()) {
    standin.acceptApiKey(kKey);
    // The temporary stream closes at the end of this statement, so the certificate is complete
    // before a child reads it.
    std::ofstream(dir.path() / "ca.pem") << authority.certificatePem();
  }
  standins::LoopbackHttpServer::Options options() {
    standins::LoopbackHttpServer::Options o;
    o.authority = &authority;
    return o;
  }
  // Gives the child's exit code, or -1 when it cannot be started or has not ended within 60
  // seconds. The program itself returns only 0 or 1, so -1 cannot pass for an expected answer.
  int run(const std::vector<std::string>& arguments) {
    ChildProcessOptions o;
    o.program = MQ_INSTALL_REPORTER;
    o.arguments = arguments;
    // The folder names repeat from run to run, so a second run finds the per-user id and outbox
    // left by the first.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "MURMURQUILL_REGISTRY_ROOT"}) {
      const fs::path folder = dir.path() / name;
      fs::create_directories(folder);
      o.environmentOverrides[name] = folder.string();
    }
    o.environmentOverrides["MURMURQUILL_ANALYTICS_HOST"] = "127.0.0.1:" + std::to_string(standin.server().port());
    o.environmentOverrides["MURMURQUILL_ANALYTICS_PROJECT_KEY"] = kKey;
    o.environmentOverrides["MURMURQUILL_HTTP_EXTRA_CA"] = (dir.path() / "ca.pem").string();
    // A child that overruns the wait must not outlive this call.
    o.killOnDestroy = true;
    auto child = ChildProcess::start(o);
    if (!child) return -1;
    return child->waitFor(std::chrono::seconds(60)).value_or(-1);
  }
  // Every event the stand-in kept, in arrival order.
  std::vector<nlohmann::json> events() const {
    // Events are flattened out of their batches, so the tests do not depend on how many requests
    // carried them.
    std::vector<nlohmann::json> out;
    for (const auto& batch : standin.batches()) {
      const auto body = nlohmann::json::parse(batch.body);
      for (const auto& e : body["batch"]) out.push_back(e);
    }
    return out;
  }
  // `lines` must bring its own line ends. The returned path is the context path, without the
  // suffix, ready to be passed as the second argument.
  fs::path identity(const std::string& lines) {
    const fs::path context = dir.path() / "attempt" / "result.ini";
    fs::create_directories(context.parent_path());
    std::ofstream(context.string() + ".identity", std::ios::binary) << "[context]\r\n" << lines;
    return context;
  }

  static constexpr const char* kKey = "phc_install_reporter_test";
  platform::testing::TempFolder dir;
  standins::TestCertificateAuthority authority;
  standins::AnalyticsServiceStandin standin;
};

TEST_F(InstallReporterProgram, RefusedCommandLinesExitWithOneAndSendNothing) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"success", "", "install", "", "1.0.15", "1.0.15"},
      {"success", "", "install", "", "1.0.15", "1.0.15", "10", "extra"},
      {"Success", "", "install", "", "1.0.15", "1.0.15", "10"},
      {"success", "", std::string(65, 's'), "", "1.0.15", "1.0.15", "10"},
      {"success", "", "install", "", "1.0.15+build", "1.0.15", "10"},
      {"success", "", "install", "", "1.0.15", "1.0.15", "1234567890123456"},
      {"success", "", "install", "", "1.0.15", "1.0.15", "-10"},
  };
  for (const auto& arguments : refused) EXPECT_EQ(run(arguments), 1) << arguments.size();
  // Looks at requests of any kind, not just at stored events.
  EXPECT_TRUE(standin.server().requests().empty());
  // The arguments are parsed before the user's hive is opened, so a refused line must leave no
  // trace of it under the registry root.
  EXPECT_FALSE(fs::exists(dir.path() / "MURMURQUILL_REGISTRY_ROOT" / "HKCU"));
}

// "--help" is answered before the seven-argument rule applies; otherwise a single argument would
// be refused with 1.
TEST_F(InstallReporterProgram, HelpIsAnsweredWithoutSending) {
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_TRUE(standin.server().requests().empty());
}

TEST_F(InstallReporterProgram, TheEventCarriesTheIdentityFileIdsUnderItsAnonymousId) {
  const std::string flow = "11111111-2222-3333-4444-555555555555";
  const std::string attempt = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
  const std::string anonymous = "anon_" + std::string(145, 'q');
  const auto context =
      identity("install_flow_id=" + flow + "\r\nattempt_id=" + attempt + "\r\nanonymous_id=" + anonymous +
               "\r\nweb_utm_campaign=77696e746572206c61756e6368\r\n");
  ASSERT_EQ(run({"started", context.string(), "", "", "1.2.3", "1.2.3", "0"}), 0);
  ASSERT_EQ(run({"cancelled", context.string(), "files", "USER_ABORT", "1.2.3", "1.2.3", "000042"}), 0);
  // Both children have ended by now, and each gave its event time for delivery while the client
  // was being destroyed.
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["event"], "installer_started");
  EXPECT_FALSE(sent[0]["properties"].contains("result"));
  EXPECT_EQ(sent[1]["event"], "installer_result");
  const auto& p = sent[1]["properties"];
  EXPECT_EQ(p["result"], "cancelled");
  EXPECT_EQ(p["source"], "nsis");
  // This value comes from the program's own configuration, unlike the unit tests, which pass the
  // environment in.
  EXPECT_EQ(p["environment"], "prod");
  EXPECT_EQ(p["stage"], "files");
  EXPECT_EQ(p["error_code"], "USER_ABORT");
  // "000042" arrives as the number 42, not as text.
  EXPECT_EQ(p["duration_ms"], 42);
  EXPECT_EQ(p["install_flow_id"], flow);
  EXPECT_EQ(p["attempt_id"], attempt);
  EXPECT_EQ(p["web_utm_campaign"], "winter launch");
  // The id has 5 + 145 = 150 characters and must arrive uncut in both events.
  for (const auto& e : sent) EXPECT_EQ(e["properties"]["distinct_id"], anonymous);
}

// Covers both ways to have no identity: no path at all, and a path whose file and folder do not
// exist. Neither may stop the event.
TEST_F(InstallReporterProgram, AnEmptyContextPathStillSendsUnderThePerUserId) {
  ASSERT_EQ(run({"success", "", "done", "", "1.2.3", "1.2.3", "15"}), 0);
  ASSERT_EQ(run({"failure", (dir.path() / "absent" / "result.ini").string(), "done", "", "1.2.3", "1.2.3", "15"}), 0);
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  const std::string id = sent[0]["properties"]["distinct_id"];
  EXPECT_TRUE(id.starts_with("anon_")) << id;
  EXPECT_EQ(sent[1]["properties"]["distinct_id"], id);  // the stored per-user id, made once
  for (const auto& e : sent) {
    EXPECT_FALSE(e["properties"].contains("install_flow_id"));
    EXPECT_FALSE(e["properties"].contains("attempt_id"));
  }
}

}  // namespace
}  // namespace murmurquill
