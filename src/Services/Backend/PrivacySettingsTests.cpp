#include "Services/Backend/HistoryService.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>

#include "Services/Backend/BackendTestSupport.h"
#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;
using standins::BackendRestStandin;
using standins::ScriptedResponse;
using testing::ScriptedTokenProvider;
using testing::bound;

class PrivacySettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    service.reset();
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound));
  }

  void start(bool withDirectory = true) {
    HistoryServiceOptions options;
    if (withDirectory) options.clipboardDirectory = directory();
    options.clipboardPolicy = policy;
    service = std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token(), options);
  }

  std::filesystem::path directory() const { return folder.path() / "Clipboard" / "account"; }
  std::filesystem::path file() const { return directory() / "privacy.json"; }
  std::string fileText() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void writeFile(const std::string& text) const {
    std::filesystem::create_directories(directory());
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  }

  std::future<std::optional<AccountPrivacySettings>> submit(std::optional<PrivacySettingChange> change) {
    struct Callback final : PrivacySettingsCallback {
      std::promise<std::optional<AccountPrivacySettings>> done;
      void onResult(std::optional<AccountPrivacySettings> result) override { done.set_value(result); }
    };
    auto callback = std::make_unique<Callback>();
    auto future = callback->done.get_future();
    service->updatePrivacySettings(change, std::move(callback));
    return future;
  }
  std::optional<AccountPrivacySettings> update(std::optional<PrivacySettingChange> change) {
    auto future = submit(change);
    EXPECT_EQ(future.wait_for(bound), std::future_status::ready) << "the privacy request did not complete";
    return future.get();
  }

  platform::testing::TempFolder folder;
  BackendRestStandin standin;
  ScriptedTokenProvider tokens;
  testing::RecordingMetrics metrics;
  std::stop_source stop;
  std::shared_ptr<ClipboardRuntimePolicy> policy = std::make_shared<ClipboardRuntimePolicy>();
  std::unique_ptr<HistoryService> service;
};

TEST_F(PrivacySettingsTest, TheFileGivesTheSettingsAtStartOnlyWhenBothAreBooleans) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<AccountPrivacySettings> expected;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"valid", R"({"data_sync_enabled":false,"privacy_mode_enabled":true})", AccountPrivacySettings{true, false}},
      {"a string for a boolean", R"({"data_sync_enabled":"yes","privacy_mode_enabled":true})", std::nullopt},
      {"a member missing", R"({"privacy_mode_enabled":true})", std::nullopt},
      {"not JSON", "{", std::nullopt},
  };
  for (const Case& c : cases) {
    service.reset();
    std::filesystem::remove_all(directory());
    if (c.file) writeFile(*c.file);
    start();
    const PrivacySettingsSnapshot snapshot = service->privacySettings();
    EXPECT_EQ(snapshot.settings, c.expected) << c.name;
    EXPECT_FALSE(snapshot.pendingChange) << c.name;
  }
}

// A write killed before its move leaves "privacy.tmp"; the next start removes it and keeps the
// settings the last finished write stored.
TEST_F(PrivacySettingsTest, TheStartRemovesTheTemporaryAKilledWriteLeft) {
  service.reset();
  std::filesystem::remove_all(directory());
  writeFile(R"({"data_sync_enabled":false,"privacy_mode_enabled":true})");
  platform::testing::writeFileBytes(directory() / "privacy.tmp", R"({"data_sync_enabled":tr)");
  platform::testing::writeFileBytes(directory() / "privacy.json.tmp", "kept");
  start();
  EXPECT_EQ(service->privacySettings().settings, (AccountPrivacySettings{true, false}));
  EXPECT_FALSE(std::filesystem::exists(directory() / "privacy.tmp"));
  EXPECT_TRUE(std::filesystem::exists(directory() / "privacy.json.tmp"));
}

TEST_F(PrivacySettingsTest, AnAnswerBecomesTheSettingsAndIsWrittenOnlyWhenItChanged) {
  start();
  EXPECT_FALSE(service->privacySettings().settings);
  const auto read = update(std::nullopt);
  EXPECT_EQ(read, (AccountPrivacySettings{false, true}));
  EXPECT_EQ(service->privacySettings().settings, read);
  EXPECT_EQ(fileText(), R"({"data_sync_enabled":true,"privacy_mode_enabled":false})");
  EXPECT_FALSE(std::filesystem::exists(directory() / "privacy.tmp"));

  // The same answer again: the file (here in another spelling) is left alone.
  const std::string spaced = R"({ "data_sync_enabled": true, "privacy_mode_enabled": false })";
  writeFile(spaced);
  EXPECT_TRUE(update(std::nullopt));
  EXPECT_EQ(fileText(), spaced);

  const auto changed = update(PrivacySettingChange{PrivacySetting::privacyMode, true});
  EXPECT_EQ(changed, (AccountPrivacySettings{true, true}));
  EXPECT_EQ(fileText(), R"({"data_sync_enabled":true,"privacy_mode_enabled":true})");
  const auto patches = standin.requests();
  EXPECT_EQ(patches.back().method, "PATCH");
  EXPECT_EQ(patches.back().body, R"({"privacy_mode_enabled":true})");
}

TEST_F(PrivacySettingsTest, OnlyTwoHundredWithBothBooleansCounts) {
  start();
  ASSERT_TRUE(update(std::nullopt));
  const std::string before = fileText();
  struct Case {
    const char* name;
    ScriptedResponse answer;
  };
  const Case cases[] = {
      {"no content", ScriptedResponse::text(204, "", "application/json")},
      {"created", ScriptedResponse::json(201, R"({"data_sync_enabled":false,"privacy_mode_enabled":true})")},
      {"one member", ScriptedResponse::json(200, R"({"privacy_mode_enabled":true})")},
      {"a number for a boolean", ScriptedResponse::json(200, R"({"data_sync_enabled":0,"privacy_mode_enabled":true})")},
      {"server error", ScriptedResponse::json(500, "{}")},
      {"dropped", ScriptedResponse::dropConnection()},
  };
  for (const Case& c : cases) {
    standin.answerNextOn("/api/privacy-data-settings", c.answer);
    EXPECT_FALSE(update(std::nullopt)) << c.name;
    EXPECT_EQ(service->privacySettings().settings, (AccountPrivacySettings{false, true})) << c.name;
  }
  EXPECT_EQ(fileText(), before);
}

TEST_F(PrivacySettingsTest, TurningDataSyncOffPausesClipboardSyncBeforeAnythingIsSent) {
  start();
  policy->syncActive = true;
  const std::uint64_t generation = policy->generation.load();
  tokens.hold();
  standin.answerNextOn("/api/privacy-data-settings", ScriptedResponse::json(500, "{}"));
  auto failing = submit(PrivacySettingChange{PrivacySetting::dataSync, false});
  const PrivacySettingsSnapshot pending = service->privacySettings();
  EXPECT_EQ(pending.pendingChange, (PrivacySettingChange{PrivacySetting::dataSync, false}));
  EXPECT_FALSE(policy->syncActive);
  EXPECT_EQ(policy->generation.load(), generation + 1);
  EXPECT_TRUE(standin.requests().empty());
  tokens.release();
  ASSERT_EQ(failing.wait_for(bound), std::future_status::ready);
  EXPECT_FALSE(failing.get());
  // The pause stands although the backend never heard of it.
  EXPECT_FALSE(policy->syncActive);
  EXPECT_EQ(policy->generation.load(), generation + 1);
  EXPECT_FALSE(service->privacySettings().pendingChange);

  // Turning it on is the backend's to confirm: the policy is not touched.
  policy->syncActive = true;
  EXPECT_EQ(update(PrivacySettingChange{PrivacySetting::dataSync, true}), (AccountPrivacySettings{false, true}));
  EXPECT_TRUE(policy->syncActive);
  EXPECT_EQ(policy->generation.load(), generation + 1);

  // Any setting value other than privacy mode addresses data sync.
  EXPECT_EQ(update(PrivacySettingChange{static_cast<PrivacySetting>(7), false}),
            (AccountPrivacySettings{false, false}));
  EXPECT_EQ(standin.requests().back().body, R"({"data_sync_enabled":false})");
  EXPECT_EQ(policy->generation.load(), generation + 2);
}

TEST_F(PrivacySettingsTest, AnAnswerWithDataSyncOffClearsSyncActive) {
  standin.setPrivacySettings(R"({"data_sync_enabled":false,"privacy_mode_enabled":false})");
  start();
  policy->syncActive = true;
  const std::uint64_t generation = policy->generation.load();
  EXPECT_EQ(update(std::nullopt), (AccountPrivacySettings{false, false}));
  EXPECT_FALSE(policy->syncActive);
  EXPECT_EQ(policy->generation.load(), generation);
}

TEST_F(PrivacySettingsTest, ARejectedChangeIsReportedOnceAndKeepsTheLastSettings) {
  writeFile(R"({"data_sync_enabled":true,"privacy_mode_enabled":false})");
  start();
  standin.answerNextOn("/api/privacy-data-settings", ScriptedResponse::json(401, "{}"));
  EXPECT_FALSE(update(PrivacySettingChange{PrivacySetting::privacyMode, true}));
  EXPECT_EQ(tokens.recovered().size(), 1u);
  EXPECT_EQ(standin.requests().size(), 1u);  // not repeated
  const PrivacySettingsSnapshot snapshot = service->privacySettings();
  EXPECT_EQ(snapshot.settings, (AccountPrivacySettings{false, true}));
  EXPECT_FALSE(snapshot.pendingChange);

  // No token: nothing sent; an empty token is sent as it is.
  tokens.script({ScriptedTokenProvider::Next::none});
  EXPECT_FALSE(update(PrivacySettingChange{PrivacySetting::privacyMode, true}));
  EXPECT_EQ(standin.requests().size(), 1u);
  tokens.script({ScriptedTokenProvider::Next::empty});
  EXPECT_FALSE(update(PrivacySettingChange{PrivacySetting::privacyMode, true}));
  ASSERT_EQ(standin.requests().size(), 2u);
  const auto authorization = standin.requests().back().header("Authorization");
  ASSERT_TRUE(authorization);
  EXPECT_EQ(authorization->find_first_not_of(' ', 6), std::string::npos) << *authorization;
}

TEST_F(PrivacySettingsTest, AFileThatCannotBeWrittenStillGivesTheSettingsAndIsWrittenLater) {
  start();
  {
    platform::fs::ScopedFileFault fault(
        platform::fs::FileFault(platform::fs::FileOperation::rename, platform::win32::diskFull)
            .onlyUnder(folder.path()));
    EXPECT_EQ(update(std::nullopt), (AccountPrivacySettings{false, true}));
    EXPECT_GE(fault.hits(), 1u);
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(service->privacySettings().settings, (AccountPrivacySettings{false, true}));
  EXPECT_EQ(update(std::nullopt), (AccountPrivacySettings{false, true}));
  EXPECT_EQ(fileText(), R"({"data_sync_enabled":true,"privacy_mode_enabled":false})");
}

TEST_F(PrivacySettingsTest, WithoutADirectoryNothingIsReadOrWritten) {
  writeFile(R"({"data_sync_enabled":false,"privacy_mode_enabled":true})");
  start(false);
  EXPECT_FALSE(service->privacySettings().settings);
  EXPECT_EQ(update(PrivacySettingChange{PrivacySetting::privacyMode, true}), (AccountPrivacySettings{true, true}));
  EXPECT_EQ(fileText(), R"({"data_sync_enabled":false,"privacy_mode_enabled":true})");
}

}  // namespace
}  // namespace murmurquill
