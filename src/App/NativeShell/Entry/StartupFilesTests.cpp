#include "App/NativeShell/Entry/StartupFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>

#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/core/Thread.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;

class StartupFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("mq-startup-" + std::to_string(platform::currentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  std::string read(std::string_view name) {
    std::ifstream in(root / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root;
};

TEST_F(StartupFilesTest, StageFileHoldsOnlyTheLastStage) {
  writeStartupStage(root, "window-activate");
  writeStartupStage(root, "update-accepted");
  EXPECT_EQ(read(startupStageFileName), "update-accepted");
  for (const auto& entry : fs::directory_iterator(root)) EXPECT_EQ(entry.path().filename(), "startup-stage.txt");
}

TEST_F(StartupFilesTest, StageWriteIntoMissingFolderIsSilent) {
  EXPECT_NO_THROW(writeStartupStage(root / "missing" / "deeper", "window-create"));
}

TEST_F(StartupFilesTest, AWriteThatFailsSaysWhichFileAndTheErrorInTheDiagnosticLog) {
  const auto lines = std::make_shared<testing::CollectedDiagnosticLines>();
  recordingDiagnosticSink.store(lines);
  const fs::path missing = root / "missing" / "deeper";
  writeStartupStage(missing, "window-create");
  writeStateFile(missing, "launcher-state.json", "{}");
  writeFailureResult(missing, -2147467259, "COM initialisation failed");
  recordingDiagnosticSink.store(nullptr);
  for (const std::string_view file : {"file=stage", "file=state", "file=result"}) {
    SCOPED_TRACE(file);
    const auto found = lines->matching(std::string("stage=startup_file_write_failed ") + std::string(file));
    ASSERT_EQ(found.size(), 1u) << lines->text();
    EXPECT_NE(found.front().find("win32_error=3"), std::string::npos) << found.front();
  }
  EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(StartupFilesTest, FailureResultIsCompactJson) {
  writeFailureResult(root, -2147467259, "COM initialisation failed");
  auto text = read(startupResultFileName);
  EXPECT_EQ(text.find(": "), std::string::npos);
  EXPECT_EQ(text.find(", "), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["ready"], false);
  EXPECT_EQ(json["hresult"], -2147467259);
  EXPECT_EQ(json["diagnostic"], "COM initialisation failed");
}

TEST_F(StartupFilesTest, FinishWritesReadyResultOnce) {
  std::int32_t exitCode = 7;
  auto now = processStartTime() + std::chrono::milliseconds(1234);
  StartupFinisher finisher(root, false, exitCode, {nullptr, nullptr, nullptr, nullptr, [&] { return now; }});
  EXPECT_TRUE(finisher.finish(true, 0, "120.0"));
  EXPECT_EQ(exitCode, 0);
  auto first = read(startupResultFileName);
  auto json = nlohmann::json::parse(first);
  EXPECT_EQ(json["schemaVersion"], 1);
  EXPECT_EQ(json["ready"], true);
  EXPECT_EQ(json["processId"], platform::currentProcessId());
  EXPECT_EQ(json["hresult"], 0);
  EXPECT_EQ(json["webView2Version"], "120.0");
  EXPECT_EQ(json["readyMilliseconds"], 1234);
  EXPECT_FALSE(json.contains("supportsUpdateRequest"));
  EXPECT_EQ(first.find(' '), std::string::npos);
  EXPECT_NE(first.back(), '\n');

  now += std::chrono::seconds(5);
  EXPECT_FALSE(finisher.finish(false, -2147467259, ""));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(read(startupResultFileName), first);
}

TEST_F(StartupFilesTest, NotReadyFinishSetsExitCodeOne) {
  std::int32_t exitCode = 0;
  StartupFinisher finisher(root, false, exitCode, {});
  finisher.finish(false, -2147467259, "");
  EXPECT_EQ(exitCode, 1);
  auto json = nlohmann::json::parse(read(startupResultFileName));
  EXPECT_EQ(json["ready"], false);
  EXPECT_EQ(json["hresult"], -2147467259);
}

TEST_F(StartupFilesTest, UnwritableStateRootTurnsReadyIntoExitCodeOne) {
  std::int32_t exitCode = 0;
  StartupFinisher finisher(root / "missing", false, exitCode, {});
  finisher.finish(true, 0, "");
  EXPECT_EQ(exitCode, 1);
}

TEST_F(StartupFilesTest, SmokeRunAdvertisesUpdateRequestAndStartsSupervision) {
  std::int32_t exitCode = 0;
  int supervision = 0;
  int deadlineStops = 0;
  StartupFinisher finisher(root, true, exitCode,
                           {[] { return false; }, [&] { ++deadlineStops; }, [&] { ++supervision; }, nullptr, nullptr});
  finisher.finish(true, 0, "");
  EXPECT_EQ(supervision, 1);
  EXPECT_EQ(deadlineStops, 1);
  EXPECT_EQ(nlohmann::json::parse(read(startupResultFileName))["supportsUpdateRequest"], true);
}

TEST_F(StartupFilesTest, SupervisionFailureClosesTheWindowWithExitCodeOne) {
  std::int32_t exitCode = 0;
  int closed = 0;
  StartupFinisher finisher(
      root, true, exitCode,
      {[] { return false; }, nullptr, [] { throw std::runtime_error("timer"); }, [&] { ++closed; }, nullptr});
  finisher.finish(true, 0, "");
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace murmurquill
