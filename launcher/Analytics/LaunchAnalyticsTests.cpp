/*
 * Exercises the claim of the installation context and the launch events against a temporary
 * directory, a manual clock and a recording metrics client. A test writes the context file and
 * then either claims it directly into a bare context or builds a LaunchAnalytics, whose
 * constructor does the claim. Events land in a vector owned by the fixture, so they can be read
 * while the analytics object still lives. File ages are measured on the same clock the code under
 * test reads, so the one-hour limit is checked to the exact second.
 */
#include "launcher/Analytics/LaunchAnalytics.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "Services/Analytics/Client/LaunchContext.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// 36 characters in mixed case with the dashes not in the usual UUID places. The id check looks
// only at the length and at hex digits or dashes, so this passes.
const std::string flowId = "0123456789ab-CDEF-0123-456789abcdef0";
const std::string attemptId = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// Stands in for the production client. LaunchAnalytics owns and destroys it, so it keeps only a
// reference to the vector; the vector must outlive the analytics object, which holds because tests
// keep that object in a local variable.
class RecordingMetrics final : public ILaunchMetrics {
 public:
  explicit RecordingMetrics(std::vector<std::pair<MetricEvent, std::string>>& sent) : sent_(sent) {}
  void capture(MetricEvent event, const std::string& distinctId) override {
    sent_.emplace_back(std::move(event), distinctId);
  }

 private:
  std::vector<std::pair<MetricEvent, std::string>>& sent_;
};

class LaunchAnalyticsTest : public testing::Test {
 protected:
  // The random suffix keeps runs apart in the shared temp directory. The state directory must
  // exist beforehand, since opening an output stream creates a file but no directories.
  LaunchAnalyticsTest()
      : useClock_(clock_),
        root_(fs::temp_directory_path() / ("mq-launch-analytics-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(root_ / "state");
  }
  ~LaunchAnalyticsTest() override { fs::remove_all(root_); }

  std::int64_t now() const { return platform::systemTimeUnixTicks() / 10'000'000; }
  fs::path contextFile() const { return root_ / "state" / "installation-context.json"; }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a
  // claim follows. Binary mode keeps the file size equal to the text size, which the size limit
  // test depends on.
  void writeContext(const std::string& text) { std::ofstream(contextFile(), std::ios::binary) << text; }
  // A valid context written the given number of seconds ago; cases alter one member of it so that
  // a rejection has one cause.
  json contextWith(std::int64_t age) const {
    return {{"schemaVersion", 1}, {"created", now() - age}, {"install_flow_id", flowId}, {"attempt_id", attemptId}};
  }
  // Claims into a context holding only the schema version, as the LaunchAnalytics constructor
  // does. Neither the file nor its renamed copy may remain, whether the content was accepted,
  // rejected or never there.
  json claim() {
    json context = {{"schemaVersion", 1}};
    claimInstallationContext(root_, context);
    EXPECT_FALSE(fs::exists(contextFile()));
    EXPECT_FALSE(fs::exists(fs::path(contextFile()) += ".claimed"));
    return context;
  }
  // Without metrics the factory throws instead of returning null, which takes the constructor
  // through its catch. The fixed distinct id keeps the tests from reading the current user's
  // registry.
  std::unique_ptr<LaunchAnalytics> makeAnalytics(bool withMetrics = true) {
    LaunchAnalyticsParts parts;
    if (withMetrics) {
      parts.metrics = [this] { return std::make_unique<RecordingMetrics>(sent); };
    } else {
      parts.metrics = []() -> std::unique_ptr<ILaunchMetrics> { throw std::runtime_error("no client"); };
    }
    parts.distinctId = [] { return std::string("anon-1"); };
    return std::make_unique<LaunchAnalytics>(root_, std::move(parts));
  }
  const MetricProperties& properties(std::size_t i) const { return sent.at(i).first.properties; }

  // The clock is declared before the override that refers to it, so it is built first and
  // destroyed last.
  platform::ManualClock clock_;
  platform::ScopedClockOverride useClock_;
  fs::path root_;
  std::vector<std::pair<MetricEvent, std::string>> sent;
};

TEST_F(LaunchAnalyticsTest, ClaimAcceptsOnlyAFreshWellFormedContext) {
  struct Case {
    const char* name;
    // Takes the context by value and returns the changed copy, so no case affects the next.
    std::function<json(json)> change;
    bool accepted;
  };
  const Case cases[] = {
      {"fresh", [](json c) { return c; }, true},
      {"schema 1.0",
       [](json c) {
         // A floating 1.0 is a JSON number and compares equal to the integer 1, so it counts as
         // schema 1.
         c["schemaVersion"] = 1.0;
         return c;
       },
       true},
      {"3599 s old",
       [this](json c) {
         // The bound is strict: created must be greater than now - 3600, and now - 3599 is, while
         // now - 3600 in the next case is not.
         c["created"] = now() - 3599;
         return c;
       },
       true},
      {"3600 s old",
       [this](json c) {
         c["created"] = now() - 3600;
         return c;
       },
       false},
      {"a second ahead",
       [this](json c) {
         c["created"] = now() + 1;
         return c;
       },
       false},
      {"schema 2",
       [](json c) {
         c["schemaVersion"] = 2;
         return c;
       },
       false},
      {"schema as text",
       [](json c) {
         c["schemaVersion"] = "1";
         return c;
       },
       false},
      {"no schema",
       [](json c) {
         c.erase("schemaVersion");
         return c;
       },
       false},
      {"created as text",
       [](json c) {
         c["created"] = "1";
         return c;
       },
       false},
      // A boolean is no second count, though the shared number reader can be asked to take one.
      {"created as true",
       [](json c) {
         c["created"] = true;
         return c;
       },
       false},
      {"created with a fraction, inside the hour",
       [this](json c) {
         // Truncation turns now - 9.25 into now - 10 or now - 9 seconds' worth of whole count, in
         // either case well inside the hour.
         c["created"] = static_cast<double>(now() - 10) + 0.75;
         return c;
       },
       true},
      // Numbers no clock gives: beyond what a 64-bit second count holds, or far enough in the past
      // that the age itself does not fit.
      {"created 3.3e48",
       [](json c) {
         c["created"] = 3.3e48;
         return c;
       },
       false},
      {"created as the most negative double",
       [](json c) {
         c["created"] = -1.7976931348623157e308;
         return c;
       },
       false},
      {"created at the earliest 64-bit second",
       [](json c) {
         // This value does fit the count, so it reaches the age check. That check compares it with
         // now - 3600 and never computes now - created, which would overflow here.
         c["created"] = std::numeric_limits<std::int64_t>::min();
         return c;
       },
       false},
      {"created past the largest signed 64-bit second",
       [](json c) {
         c["created"] = std::numeric_limits<std::uint64_t>::max();
         return c;
       },
       false},
      {"35-character id",
       [](json c) {
         c["install_flow_id"] = flowId.substr(1);
         return c;
       },
       false},
      {"37-character id",
       [](json c) {
         c["attempt_id"] = attemptId + "a";
         return c;
       },
       false},
      {"braced id",
       [](json c) {
         // Two characters are cut and two braces added, so the length stays 36 and only the
         // character check can reject it.
         c["attempt_id"] = "{" + attemptId.substr(2) + "}";
         return c;
       },
       false},
      {"id with a space",
       [](json c) {
         c["install_flow_id"] = " " + flowId.substr(1);
         return c;
       },
       false},
  };
  for (const auto& c : cases) {
    writeContext(c.change(contextWith(10)).dump());
    const json context = claim();
    EXPECT_EQ(context.contains("install_flow_id"), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(context["install_flow_id"], flowId);
      EXPECT_EQ(context["attempt_id"], attemptId);
      EXPECT_TRUE(context.contains("created"));
    }
  }
  // Not JSON, not an object: dropped the same way.
  for (const char* text : {"{", "[1]", ""}) {
    writeContext(text);
    // The empty text passes the size and read checks and fails in the parser; the array parses but
    // throws when "created" is looked up.
    EXPECT_EQ(claim(), (json{{"schemaVersion", 1}})) << text;
  }
}

TEST_F(LaunchAnalyticsTest, ClaimReadsAtMostEightKilobytes) {
  for (const std::size_t size : {installationContextLimit, installationContextLimit + 1}) {
    std::string text = contextWith(10).dump();
    // Pads the object just before its closing brace. The member costs 9 characters besides its
    // value: 8 for the comma, the quoted name, the colon and the opening quote, and 1 for the
    // closing quote. The file thus comes out at exactly 8,192 or 8,193 bytes.
    text.insert(text.size() - 1, ",\"pad\":\"" + std::string(size - text.size() - 9, 'x') + "\"");
    ASSERT_EQ(text.size(), size);
    writeContext(text);
    EXPECT_EQ(claim().contains("install_flow_id"), size == installationContextLimit) << size;
  }
}

TEST_F(LaunchAnalyticsTest, ClaimFiltersWebAttribution) {
  json file = contextWith(10);
  // One character over the longest accepted value; the 200-character term below is kept.
  file["web_utm_source"] = std::string(201, 's');
  file["web_utm_medium"] = "tab\there";
  file["web_utm_campaign"] = "winter";
  file["web_distinct_id"] = "with.dot";
  file["web_utm_term"] = std::string(200, 't');
  writeContext(file.dump());
  json context = claim();
  EXPECT_EQ(context["install_flow_id"], flowId);
  EXPECT_EQ(context["web_utm_campaign"], "winter");
  EXPECT_EQ(context["web_utm_term"], std::string(200, 't'));
  for (const char* dropped : {"web_utm_source", "web_utm_medium", "web_distinct_id"})
    EXPECT_FALSE(context.contains(dropped));
  // A member that is not text stops the filter: the ids stay, no attribution goes in.
  file["web_utm_content"] = 5;
  // The content key is checked last, after campaign and term have been collected. The exception
  // discards that whole map before anything is copied, while the ids were already set.
  writeContext(file.dump());
  context = claim();
  EXPECT_EQ(context["attempt_id"], attemptId);
  EXPECT_FALSE(context.contains("web_utm_campaign"));
  // No file: nothing happens.
  EXPECT_EQ(claim(), (json{{"schemaVersion", 1}}));
}

TEST_F(LaunchAnalyticsTest, ContextReachesTheApplicationOnlyForTheFirstStartOrTheInstallersWithinTheHour) {
  json file = contextWith(0);
  file["web_utm_campaign"] = "winter";
  writeContext(file.dump());
  auto analytics = makeAnalytics();
  const std::string pid = std::to_string(platform::currentProcessId());
  const std::string run = "Local\\MurmurQuill.Runtime." + std::string(32, 'a');

  // Trigger names are matched case-sensitively, so "Installer" is recorded as "unknown". The
  // installation fields still go out because no earlier start has set a trigger.
  const auto first = analytics->recordLaunchStarted(run, "1.2.3", "Installer");
  ASSERT_TRUE(first);
  for (const char c : *first) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  auto read = readLaunchContextProperties(first, pid, run);
  EXPECT_EQ(std::get<std::string>(read.at("install_flow_id")), flowId);
  EXPECT_EQ(std::get<std::string>(read.at("launch_trigger")), "unknown");
  EXPECT_EQ(std::get<std::string>(read.at("web_utm_campaign")), "winter");
  EXPECT_EQ(json::parse(*first)["app_version"], "1.2.3");

  const auto byInstaller = analytics->recordLaunchStarted(run, "1.2.3", "installer");
  EXPECT_TRUE(json::parse(*byInstaller).contains("install_flow_id"));
  // A later start not triggered by the installer erases the fields from the stored context, so
  // they are gone for the starts after it too.
  const auto byUser = analytics->recordLaunchStarted(run, "1.2.3", "user");
  const json userContext = json::parse(*byUser);
  for (const char* key : {"install_flow_id", "attempt_id", "created", "web_utm_campaign"}) {
    EXPECT_FALSE(userContext.contains(key)) << key;
  }
  EXPECT_EQ(userContext["launch_trigger"], "user");
  EXPECT_TRUE(readLaunchContextProperties(byUser, pid, run).count("app_run_id"));
  // Meant for another launcher: the application takes nothing.
  EXPECT_TRUE(readLaunchContextProperties(byUser, "1", run).empty());
}

TEST_F(LaunchAnalyticsTest, AnHourOldContextIsRemovedBeforeTheFirstStart) {
  for (const std::int64_t age : {3599, 3600}) {
    writeContext(contextWith(0).dump());
    auto analytics = makeAnalytics();
    // The claim happened at age zero, so only the second age check, made when the launch starts,
    // can drop the fields. It is a first start, which rules out the reuse rule as the cause.
    clock_.advance(std::chrono::seconds(age));
    const auto text = analytics->recordLaunchStarted("run", "1.2.3", "installer");
    EXPECT_EQ(json::parse(*text).contains("install_flow_id"), age < 3600) << age;
  }
}

TEST_F(LaunchAnalyticsTest, OneStartedAndOneResultPerLaunch) {
  writeContext(contextWith(5).dump());
  auto analytics = makeAnalytics();
  // The context has no run id yet, so the call returns without marking a result as reported.
  analytics->recordLaunchResult("success", "", std::nullopt);  // no launch yet
  EXPECT_TRUE(sent.empty());
  analytics->recordLaunchStarted("run-1", "1.2.3", "startup");
  // 1,999,900 microseconds are 1,999.9 ms; the duration is cut to 1999, not rounded to 2000.
  clock_.advance(1999900us);
  analytics->recordLaunchResult("failure", "startup_timeout", 0xC0000005u);
  analytics->recordLaunchResult("success", "", std::nullopt);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first.name, "app_launch_started");
  EXPECT_EQ(sent[0].second, "anon-1");
  EXPECT_EQ(std::get<std::string>(properties(0).at("source")), "launcher");
  EXPECT_EQ(std::get<std::string>(properties(0).at("install_flow_id")), flowId);
  EXPECT_EQ(std::get<std::string>(properties(0).at("launch_trigger")), "startup");
  EXPECT_EQ(sent[1].first.name, "app_launch_result");
  // 0xC0000005 is widened from unsigned 32 bits, so it stays positive instead of turning into a
  // negative number.
  EXPECT_EQ(std::get<std::int64_t>(properties(1).at("exit_code")), 3221225477);
  EXPECT_EQ(std::get<std::int64_t>(properties(1).at("duration_ms")), 1999);
  EXPECT_EQ(std::get<std::string>(properties(1).at("error_code")), "startup_timeout");
  EXPECT_EQ(std::get<std::string>(properties(1).at("stage")), "launch");
  EXPECT_EQ(std::get<std::string>(properties(1).at("app_run_id")), "run-1");

  // A new start clears the reported mark, so this launch may send its own result. "restart" is not
  // a known trigger and becomes "unknown", and as a later start it also drops the installation
  // fields.
  analytics->recordLaunchStarted("run-2", "1.2.3", "restart");
  analytics->recordLaunchResult("success", "", std::nullopt);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_FALSE(properties(3).count("exit_code"));
  EXPECT_FALSE(properties(3).count("error_code"));
  EXPECT_FALSE(properties(3).count("install_flow_id"));
  EXPECT_EQ(std::get<std::string>(properties(3).at("launch_trigger")), "unknown");
}

// The constructor sets up the client and the context in separate try blocks, so the failing
// factory leaves the context intact.
TEST_F(LaunchAnalyticsTest, WithoutAClientTheContextIsStillGiven) {
  auto analytics = makeAnalytics(false);
  EXPECT_FALSE(analytics->hasMetrics());
  const auto text = analytics->recordLaunchStarted("run", "1.2.3", "user");
  ASSERT_TRUE(text);
  EXPECT_EQ(json::parse(*text)["schemaVersion"], 1);
  analytics->recordLaunchResult("success", "", std::nullopt);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace murmurquill::launcher
