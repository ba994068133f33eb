#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/core/Thread.h"
#include "platform/process/ChildProcess.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MurmurQuillProgram : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("mq-program-" + std::to_string(platform::currentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  std::unique_ptr<platform::ChildProcess> start(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--validation-root", (root / "state").string(), "--instance-profile",
                                     (root / "instance").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return platform::ChildProcess::start({MQ_PROGRAM_PATH,
                                          args,
                                          {{"XDG_CONFIG_HOME", (root / "config").string()},
                                           {"XDG_DATA_HOME", (root / "data").string()},
                                           {"LOCALAPPDATA", (root / "local").string()},
                                           {"MURMURQUILL_REGISTRY_ROOT", (root / "registry").string()}},
                                          {"MURMURQUILL_LAUNCHER_PIPE", "MURMURQUILL_RUNTIME_JOB"},
                                          true});
  }

  std::string log() {
    std::ifstream in(root / "state" / "native-diagnostics.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Waits, with a bound, until the owner's log shows `what`; fails if the owner ends meanwhile.
  bool waitForLog(platform::ChildProcess& owner, const std::string& what) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(what) != std::string::npos) return true;
      if (owner.waitFor(20ms)) return false;
    }
    return false;
  }

  fs::path root;
};

TEST_F(MurmurQuillProgram, SecondStartHandsItsLinkToTheOwnerOnce) {
  auto owner = start({});
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(waitForLog(*owner, "stage=native_loop_started")) << log();

  auto second = start({"murmurquill://tone-share?code=AB12CD34&n=Focus"});
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->waitFor(30s), 0);
  ASSERT_TRUE(waitForLog(*owner, "kind=tone_share")) << log();

  auto atLogin = start({"--launch-at-login"});
  EXPECT_EQ(atLogin->waitFor(30s), 0);
  auto invalid = start({"--bogus"});
  EXPECT_EQ(invalid->waitFor(30s), 2);
  auto wrongBackend = start({"--environment", "test", "murmurquill://auth/open?environment=test"});
  EXPECT_EQ(wrongBackend->waitFor(30s), 4);

  owner->terminate();
  EXPECT_EQ(owner->waitFor(30s), 0);
  const auto text = log();
  EXPECT_EQ(count(text, "stage=native_instance_activation"), 1u) << text;
  EXPECT_NE(text.find("stage=native_loop_ended exit_code=0"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(root / "instance" / "native.lock"));
}

TEST_F(MurmurQuillProgram, TwoStartsAtOnceLeaveOneOwner) {
  auto a = start({"murmurquill://tone-share?code=AAAAAAAA"});
  auto b = start({"murmurquill://tone-share?code=BBBBBBBB"});
  ASSERT_TRUE(a && b);
  std::optional<int> aCode, bCode;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!aCode && !bCode && std::chrono::steady_clock::now() < deadline) {
    aCode = a->waitFor(10ms);
    if (!aCode) bCode = b->waitFor(10ms);
  }
  ASSERT_TRUE(aCode || bCode) << "neither start handed over";
  EXPECT_EQ(aCode ? *aCode : *bCode, 0);
  auto& owner = aCode ? b : a;
  // The owner's own link and the forwarded one.
  ASSERT_TRUE(waitForLog(*owner, "stage=native_loop_started")) << log();
  owner->terminate();
  EXPECT_EQ(owner->waitFor(30s), 0);
  // Nothing attached before the loop: both links reach the loop's observer once each.
  EXPECT_EQ(count(log(), "kind=tone_share"), 2u) << log();
}

}  // namespace
}  // namespace murmurquill
