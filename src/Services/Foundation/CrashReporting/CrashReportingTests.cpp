/*
 * Drives one scope at a time inside the test process, with a recording transport in place of the
 * network and a temporary folder in place of the user's data. A test sets the environment and the
 * registry value, opens the scope, and then looks at the captured request, the database folder or
 * the crash record file. Environment variables must be set before the scope is built, as the
 * constructor reads them.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Services/Foundation/CrashRecord/WerCrashRecord.h"
#include "Services/Foundation/CrashReporting/CrashReporting.h"
#include "Services/Foundation/CrashReporting/WerCrashRecords.h"
#include "platform/core/Environment.h"
#include "platform/crash/CrashClient.h"
#include "platform/crash/CrashTestSupport.h"
#include "platform/crash/Envelope.h"

namespace murmurquill {
namespace {
namespace fs = std::filesystem;
namespace crash = platform::crash;
using nlohmann::json;

class CrashReportingScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "bin");
    // A plain text file takes the plug-in's place, beside the executable path that settings()
    // gives.
    std::ofstream(root_.path() / "bin" / "MurmurQuill.Wer.dll") << "plug-in";
  }
  CrashReportingSettings settings() const {
    CrashReportingSettings s;
    s.dsn = "https://0123456789abcdef0123456789abcdef@ingest.example.test/9";
    s.registry = platform::registry::RegistryHive(root_.path() / "hive");
    s.transport = transport_;
    s.handleFatalSignals = false;
    s.executablePath = root_.path() / "bin" / "MurmurQuill.exe";
    return s;
  }
  fs::path database() const {
    return root_.path() / "local" / "MurmurQuill" / "CrashReports" / "production" / "native_app";
  }
  // Flushes first so that a queued event has reached the transport. Expects one request over the
  // transport's whole life, so call it after a single capture; a null json comes back when nothing
  // was sent.
  json sentEvent() {
    EXPECT_TRUE(crash::flushEvents(std::chrono::seconds(10)));
    const auto requests = transport_->requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? json() : json::parse(crash::parseEnvelope(requests.back().body)->payload);
  }

  crash::testing::TempFolder root_{"scope"};
  platform::ScopedEnvironmentVariable localAppData_{"LOCALAPPDATA", (root_.path() / "local").string()};
  std::shared_ptr<crash::testing::RecordingTransport> transport_ =
      std::make_shared<crash::testing::RecordingTransport>();
};

TEST_F(CrashReportingScopeTest, EventsLeaveThroughTheFilterWithRoleAndRelease) {
  // Declared outside the block so the path can be checked after the scope is closed.
  fs::path record;
  {
    CrashReporting scope("native_app", "5.0.1", settings());
    ASSERT_TRUE(scope.started());
    EXPECT_EQ(scope.crashDatabase(), database());
    ASSERT_NE(scope.werRegistration(), nullptr);
    ASSERT_TRUE(scope.werRegistration()->registered());
    record = scope.werRegistration()->recordPath();
    EXPECT_EQ(record.parent_path(), database());

    auto event = crash::CrashEvent::create();
    event.json()["user"] = {{"email", "someone@example.test"}};
    event.json()["message"] = "private";
    event.json()["breadcrumbs"] = json::array({{{"message", "b"}}});
    event.json()["debug_meta"]["images"] = json::array({{{"code_file", "/home/someone/app/libx.so"}}});
    ASSERT_FALSE(crash::captureEvent(event).empty());
    const json p = sentEvent();
    EXPECT_FALSE(p.contains("user"));
    EXPECT_FALSE(p.contains("message"));
    EXPECT_FALSE(p.contains("breadcrumbs"));
    // Compares the whole tags object, so a further tag would fail the test.
    EXPECT_EQ(p["tags"], (json{{"process_role", "native_app"}}));
    EXPECT_EQ(p["release"], "5.0.1");
    EXPECT_EQ(p["environment"], "production");
    EXPECT_EQ(p["debug_meta"]["images"][0]["code_file"], "libx.so");
  }
  EXPECT_FALSE(fs::exists(record)) << "a clean exit leaves no record";
  EXPECT_TRUE(crash::captureEvent(crash::CrashEvent::create()).empty()) << "the client is closed";
}

TEST_F(CrashReportingScopeTest, RunJobNameBecomesAppRunIdOnlyWhenValid) {
  // 58 characters: a prefix of 26 and 32 lowercase hex digits. The cases of 57 and 59 characters
  // miss that length by one.
  const std::string valid = "Local\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef";
  struct Case {
    std::string_view name;
    std::optional<std::string> value;
    bool accepted;
  };
  // The longest case has 88 characters (58 + 30) and exceeds the limit of 80 given to the
  // environment read, while the one with 59 fits and is left to the name check.
  const Case cases[] = {
      {"valid", valid, true},
      {"uppercase digits", "Local\\MurmurQuill.Runtime.0123456789ABCDEF0123456789abcdef", false},
      {"other prefix", "Local\\MurmurQuill.Runtimx.0123456789abcdef0123456789abcdef", false},
      {"57 characters", valid.substr(0, 57), false},
      {"59 characters", valid + "0", false},
      {"longer than 79 characters", valid + std::string(30, 'a'), false},
      {"missing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedEnvironmentVariable job("MURMURQUILL_RUNTIME_JOB", c.value);
    // A new transport per case, so the count of one request below does not include earlier cases.
    auto transport = std::make_shared<crash::testing::RecordingTransport>();
    auto s = settings();
    s.transport = transport;
    CrashReporting scope("native_app", "5.0.1", s);
    ASSERT_TRUE(scope.started());
    ASSERT_FALSE(crash::captureEvent(crash::CrashEvent::create()).empty());
    ASSERT_TRUE(crash::flushEvents(std::chrono::seconds(10)));
    ASSERT_EQ(transport->requests().size(), 1u);
    const json p = json::parse(crash::parseEnvelope(transport->requests()[0].body)->payload);
    // An invalid name leaves out the whole extra object, since app_run_id is the one member the
    // filter keeps in it.
    EXPECT_EQ(p.contains("extra"), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(p["extra"]["app_run_id"], valid);
    }
    // Read while the scope is open, because closing it removes the file. The record must carry the
    // same decision as the event: the job name or an empty text.
    std::ifstream in(scope.werRegistration()->recordPath(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), werRecord::sectionSize);
    EXPECT_EQ(readRecordText(std::span<const std::uint8_t, werRecord::textSize>(
                  bytes.data() + werRecord::runtimeJobTextOffset, werRecord::textSize)),
              c.accepted ? valid : "");
    EXPECT_EQ(readRecordText(std::span<const std::uint8_t, werRecord::textSize>(
                  bytes.data() + werRecord::releaseTextOffset, werRecord::textSize)),
              "5.0.1");
  }
}

TEST_F(CrashReportingScopeTest, NoUsableLocalAppDataMeansNoClientAndNoRecord) {
  // 301 characters against a limit of 260: the variable is set but does not fit, and the scope
  // gives up without trying the platform's folder.
  platform::ScopedEnvironmentVariable tooLong("LOCALAPPDATA", "/" + std::string(300, 'x'));
  CrashReporting scope("native_app", "5.0.1", settings());
  EXPECT_FALSE(scope.started());
  EXPECT_EQ(scope.werRegistration(), nullptr);
}

TEST_F(CrashReportingScopeTest, ValueStoredAsStringDisablesReportsAndDeletesTheDatabase) {
  // The leftover sits in a subfolder, so the deletion has to be recursive.
  fs::create_directories(database() / "cache");
  std::ofstream(database() / "cache" / "1-00-x.envelope") << "old";
  auto s = settings();
  // Reading text as a DWORD gives neither success nor a not-found code, so the content "1" does
  // not matter and the answer is no.
  ASSERT_EQ(s.registry->setString(diagnosticsKey, startupReportsValue, "1"), platform::win32::success);
  CrashReporting scope("native_app", "5.0.1", s);
  EXPECT_FALSE(scope.started());
  EXPECT_FALSE(fs::exists(database()));
  EXPECT_TRUE(transport_->requests().empty());
}

}  // namespace
}  // namespace murmurquill
