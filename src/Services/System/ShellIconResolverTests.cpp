#include "Services/System/ShellIconResolver.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/Utf.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/winmsg/AppIcons.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;
namespace fs = std::filesystem;

winmsg::IconImage solidIcon(std::uint8_t blue, std::uint8_t alpha, std::int32_t size = 32) {
  winmsg::IconImage image;
  image.width = size;
  image.height = size;
  for (std::int32_t p = 0; p < size * size; ++p) image.bgra.insert(image.bgra.end(), {blue, 2, 3, alpha});
  return image;
}

struct IconAnswers {
  std::mutex mutex;
  std::vector<AppIcon> icons;
  std::vector<std::thread::id> threads;
};

struct RecordingIconCallback final : IAppIconCallback {
  explicit RecordingIconCallback(std::shared_ptr<IconAnswers> a) : answers(std::move(a)) {}
  void onIconResolved(AppIcon icon) override {
    std::lock_guard lock(answers->mutex);
    answers->icons.push_back(std::move(icon));
    answers->threads.push_back(std::this_thread::get_id());
  }
  std::shared_ptr<IconAnswers> answers;
};

ForegroundContext program(const std::string& name) {
  ForegroundContext c;
  c.processId = 4242;
  c.executablePath = platform::utf8ToUtf16OrThrow("C:\\Programs\\" + name);
  c.normalizedExecutablePath = "c:\\programs\\" + name;
  return c;
}

// Jobs wait here until the test runs them, so the order of requests and work is the test's.
class ShellIconResolverTest : public ::testing::Test {
 public:
  ShellIconResolverTest() {
    winmsg::clearApplicationIcons();
    resolver = std::make_unique<ShellIconResolver>([this](std::function<void()> job) {
      if (refuse) return false;
      jobs.push_back(std::move(job));
      return true;
    });
  }
  ~ShellIconResolverTest() override { winmsg::clearApplicationIcons(); }

  void request(const ForegroundContext& c, float scale = 1.0f) {
    resolver->resolveIcon(c, {20.0f, 20.0f}, scale, std::make_unique<RecordingIconCallback>(answers));
  }
  void runJobs() {
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      jobs.pop_front();
      job();
    }
  }

  std::deque<std::function<void()>> jobs;
  bool refuse = false;
  std::shared_ptr<IconAnswers> answers = std::make_shared<IconAnswers>();
  std::unique_ptr<ShellIconResolver> resolver;
};

TEST(IconPixelSize, ScaledRoundedAndClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float width, height, scale;
    std::int32_t expected;
  };
  const Case cases[] = {
      {20, 20, 1, 20},      {20, 10, 1.5f, 30}, {10, 20, 1.25f, 25}, {20, 20, 0.1f, 16},  // scale at least 0.25
      {100, 20, 0.25f, 25}, {22.5f, 0, 1, 23},  {21.5f, 0, 1, 22},   {300, 1, 1, 256},
      {5, 5, 1, 16},        {nan, nan, 1, 16},  {inf, 1, 1, 16},     {20, 20, 3e9f, 16},  // 0 below the clamp
      {-40, -50, 1, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.scale));
    EXPECT_EQ(iconPixelSize(c.width, c.height, c.scale), c.expected);
  }
}

TEST_F(ShellIconResolverTest, SourcesKeysAndOpaqueIconsWithoutAlpha) {
  winmsg::registerExecutableIcon(u"C:\\Programs\\Editor.exe", solidIcon(9, 0, 16));
  ForegroundContext packaged = program("ApplicationFrameHost.exe");
  packaged.appUserModelId = "Contoso.Mail_8wekyb3d8bbwe!App";
  winmsg::registerPackagedApplicationIcon(u"Contoso.Mail_8wekyb3d8bbwe!App", solidIcon(7, 128));
  ForegroundContext unpackagedIcon = program("Calc.exe");
  unpackagedIcon.appUserModelId = "Contoso.Calc!App";  // no packaged icon registered
  winmsg::registerExecutableIcon(u"C:\\Programs\\Calc.exe", solidIcon(5, 255));
  ForegroundContext noPath;
  noPath.processId = 7;

  struct Case {
    std::string name;
    ForegroundContext application;
    std::string key;
    bool fallback;
    std::uint8_t blue;
    std::uint8_t alpha;
  };
  const std::vector<Case> cases = {
      {"executable without alpha comes out opaque", program("Editor.exe"), "c:\\programs\\editor.exe:20", false, 9,
       255},
      {"packaged application by its id", packaged, "app:Contoso.Mail_8wekyb3d8bbwe!App:20", false, 7, 128},
      {"packaged source failed: keyed by the image", unpackagedIcon, "c:\\programs\\calc.exe:20", false, 5, 255},
      {"nothing extracted: the fall-back keeps its key", program("Missing.exe"), "c:\\programs\\missing.exe:20", true,
       0, 0},
      {"no image path: the fall-back without a key", noPath, "", true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answers->icons.clear();
    request(c.application);
    runJobs();
    ASSERT_EQ(answers->icons.size(), 1u);
    const AppIcon& icon = answers->icons[0];
    EXPECT_EQ(icon.key, c.key);
    EXPECT_EQ(icon.isFallback, c.fallback);
    if (c.fallback) {
      EXPECT_EQ(icon.width, 0);
      EXPECT_TRUE(icon.bgra.empty());
    } else {
      ASSERT_EQ(icon.width, 20);
      ASSERT_EQ(icon.bgra.size(), 20u * 20u * 4u);
      EXPECT_EQ(icon.bgra[0], c.blue);
      EXPECT_EQ(icon.bgra[icon.bgra.size() - 1], c.alpha);
    }
  }
  EXPECT_TRUE(resolver->cachedIcon("editor.exe").has_value());
  EXPECT_TRUE(resolver->cachedIcon("Contoso.Mail_8wekyb3d8bbwe!App").has_value());
  EXPECT_FALSE(resolver->cachedIcon("missing.exe").has_value()) << "a failed extraction is not kept";
  EXPECT_FALSE(resolver->cachedIcon("").has_value());
}

TEST_F(ShellIconResolverTest, OnlyTheNewestRequestWaitsAndOneWorkerServesIt) {
  winmsg::registerExecutableIcon(u"C:\\Programs\\B.exe", solidIcon(1, 255));
  request(program("A.exe"));
  request(program("B.exe"));
  ASSERT_EQ(answers->icons.size(), 1u) << "the superseded request is answered at once";
  EXPECT_TRUE(answers->icons[0].isFallback);
  EXPECT_EQ(answers->icons[0].key, "");
  EXPECT_EQ(jobs.size(), 1u) << "one worker for both";
  runJobs();
  ASSERT_EQ(answers->icons.size(), 2u);
  EXPECT_EQ(answers->icons[1].key, "c:\\programs\\b.exe:20");

  refuse = true;
  request(program("B.exe"));
  ASSERT_EQ(answers->icons.size(), 3u) << "a refused worker answers with the fall-back";
  EXPECT_TRUE(answers->icons[2].isFallback);
  refuse = false;
  request(program("B.exe"));
  EXPECT_EQ(jobs.size(), 1u) << "the next request tries the pool again";
  runJobs();
  EXPECT_FALSE(answers->icons.back().isFallback);
}

TEST_F(ShellIconResolverTest, TheCacheKeepsTheSixtyFourUsedLast) {
  const auto name = [](int i) { return "P" + std::to_string(i) + ".exe"; };
  for (int i = 0; i <= 64; ++i) {
    winmsg::registerExecutableIcon(platform::utf8ToUtf16OrThrow("C:\\Programs\\" + name(i)),
                                   solidIcon(static_cast<std::uint8_t>(i), 255));
  }
  for (int i = 0; i < 64; ++i) {
    request(program(name(i)));
    runJobs();
  }
  // A hit moves P0 to the front (a look-up by application key does not).
  EXPECT_TRUE(resolver->cachedIcon("p1.exe").has_value());
  request(program(name(0)));
  runJobs();
  request(program(name(64)));
  runJobs();
  EXPECT_TRUE(resolver->cachedIcon("p0.exe").has_value());
  EXPECT_FALSE(resolver->cachedIcon("p1.exe").has_value()) << "the least recently used went";
  EXPECT_TRUE(resolver->cachedIcon("p64.exe").has_value());
  EXPECT_EQ(resolver->cachedIcon("p0.exe")->bgra[0], 0);
}

TEST_F(ShellIconResolverTest, DestructionAnswersWhatWaitsAndARunningWorkerDeliversTheFallback) {
  winmsg::registerExecutableIcon(u"C:\\Programs\\A.exe", solidIcon(1, 255));
  request(program("A.exe"));
  resolver.reset();
  ASSERT_EQ(answers->icons.size(), 1u);
  EXPECT_TRUE(answers->icons[0].isFallback);
  runJobs();  // the worker finds nothing and ends
  EXPECT_EQ(answers->icons.size(), 1u);
}

TEST(IconWorkPool, RunsJobsOnOneThreadThatEndsWhenIdle) {
  winmsg::clearApplicationIcons();
  platform::testing::TempFolder temp;
  const fs::path file = temp / "tool.bin";
  platform::testing::writeFileBytes(file, "x");
  winmsg::IconWorkPool pool;
  auto answers = std::make_shared<IconAnswers>();
  {
    ShellIconResolver resolver([&pool](std::function<void()> job) { return pool.trySubmit(std::move(job)); });
    ForegroundContext c;
    c.executablePath = platform::utf8ToUtf16OrThrow(file.string());
    resolver.resolveIcon(c, {32, 32}, 1, std::make_unique<RecordingIconCallback>(answers));
    pool.waitIdle();
    EXPECT_FALSE(pool.threadRunning()) << "no thread stays while nothing is asked";
  }
  ASSERT_EQ(answers->icons.size(), 1u);
  EXPECT_FALSE(answers->icons[0].isFallback) << "the shell's icon for an existing file";
  EXPECT_EQ(answers->icons[0].width, 32);
  EXPECT_NE(answers->threads[0], std::this_thread::get_id());
  pool.refuseSubmissions(true);
  EXPECT_FALSE(pool.trySubmit([] {}));
}

}  // namespace
}  // namespace murmurquill
