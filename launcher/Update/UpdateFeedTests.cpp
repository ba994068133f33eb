/*
 * Checks the feed parser, the URL and path rules and the release selection in memory, with no
 * network or disk. The JSON helpers build one valid release and one valid feed; a test changes a
 * value, dumps the JSON to text and parses it as a received body. Refusals are compared by their
 * exact exception text, so rewording an error in the parser breaks these tests. The selection test
 * works on a parsed feed and therefore depends on the parser accepting the sample releases.
 */
#include "launcher/Update/UpdateFeed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace murmurquill::launcher {
namespace {

using json = nlohmann::json;

// The version appears twice in the path, since a URL must name the release's own archive: "2.0.0"
// gives /windows/x64/2.0.0/MurmurQuill-2.0.0-windows-x64.zip. The host is a parameter so that a
// test can add a port or stretch the length while the path stays right.
std::string payloadUrl(const std::string& version, const std::string& host = "downloads.example.com") {
  return "https://" + host + "/windows/x64/" + version + "/MurmurQuill-" + version + "-windows-x64.zip";
}

// Valid as it stands for "prod" and "x64". The digest is just 64 lower-case hex letters, because
// the parser checks its form and has no archive to compare it with.
json releaseJson(const std::string& version, const std::string& channel = "stable",
                 const std::string& minimum = "1.0.0") {
  return {{"releaseChannel", channel},
          {"version", version},
          {"minimumLauncherVersion", minimum},
          {"publishedAtUtc", "2026-12-01T00:00:00Z"},
          {"payload", {{"url", payloadUrl(version)}, {"size", 100}, {"sha256", std::string(64, 'a')}}}};
}

// The releases must arrive as a JSON array. Two or more braced objects become one, but a single
// braced object may be taken as a plain copy of that object, so callers with one release write
// json::array.
json feedJson(json releases) {
  return {{"schemaVersion", 2}, {"environment", "prod"}, {"architecture", "x64"}, {"releases", std::move(releases)}};
}

TEST(UpdateFeedReader, ReadsAValidFeed) {
  const auto feed =
      parseUpdateFeed(feedJson({releaseJson("2.0.0"), releaseJson("2.1.0", "beta")}).dump(), "prod", "x64");
  ASSERT_EQ(feed.releases.size(), 2u);
  // The JSON has no build channel: "stable" here is derived from the environment "prod", while the
  // release channel on the next line is read from the release itself.
  EXPECT_EQ(feed.releases[0].channel, "stable");
  EXPECT_EQ(feed.releases[1].releaseChannel, "beta");
  EXPECT_EQ(feed.releases[0].payloadUrl, payloadUrl("2.0.0"));
  // An empty list is a valid feed with nothing to offer, unlike a feed whose "releases" field is
  // missing.
  EXPECT_EQ(parseUpdateFeed(feedJson(json::array()).dump(), "prod", "x64").releases.size(), 0u);
  // Whole numbers written with a fraction or an exponent read as the integers they are.
  json written = feedJson(json::array({releaseJson("2.0.0")}));
  // These dump as 2.0 and 100.0, so the parser meets floating-point numbers and must accept them
  // for their whole value.
  written["schemaVersion"] = 2.0;
  written["releases"][0]["payload"]["size"] = 1e2;
  const auto wholeNumbers = parseUpdateFeed(written.dump(), "prod", "x64");
  ASSERT_EQ(wholeNumbers.releases.size(), 1u);
  EXPECT_EQ(wholeNumbers.releases[0].payloadSize, 100u);
}

TEST(UpdateFeedReader, RefusesWhatItDoesNotExpect) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* error;
  } cases[] = {
      {"schema 1", [](json& f) { f["schemaVersion"] = 1; }, "Unsupported update feed schema"},
      {"other environment", [](json& f) { f["environment"] = "dev"; },
       "Update feed scope does not match this Launcher"},
      {"no releases", [](json& f) { f.erase("releases"); }, "Update feed releases are missing"},
      {"release not an object", [](json& f) { f["releases"][0] = 3; }, "Update feed contains an invalid release"},
      {"payload not an object", [](json& f) { f["releases"][0]["payload"] = "x"; },
       "Update feed contains an invalid payload"},
      {"empty version", [](json& f) { f["releases"][0]["version"] = ""; }, "Empty string field: version"},
      {"unknown channel", [](json& f) { f["releases"][0]["releaseChannel"] = "Stable"; },
       "Update feed contains invalid values"},
      {"upper-case digest", [](json& f) { f["releases"][0]["payload"]["sha256"] = std::string(64, 'A'); },
       "Update feed contains invalid values"},
      {"size above 2 GiB", [](json& f) { f["releases"][0]["payload"]["size"] = 2147483649ull; },
       "Update feed contains invalid values"},
      {"zero size", [](json& f) { f["releases"][0]["payload"]["size"] = 0; }, "Update feed contains invalid values"},
      // Numbers that are no count: none may be converted into one.
      {"schema beyond every integer", [](json& f) { f["schemaVersion"] = 4.5e40; }, "Unsupported update feed schema"},
      {"fractional schema", [](json& f) { f["schemaVersion"] = 2.5; }, "Unsupported update feed schema"},
      {"negative schema", [](json& f) { f["schemaVersion"] = -2; }, "Unsupported update feed schema"},
      {"schema as text", [](json& f) { f["schemaVersion"] = "2"; }, "Unsupported update feed schema"},
      {"size beyond every integer", [](json& f) { f["releases"][0]["payload"]["size"] = 1e40; },
       "Update feed contains invalid values"},
      {"fractional size", [](json& f) { f["releases"][0]["payload"]["size"] = 100.5; },
       "Update feed contains invalid values"},
      {"negative size", [](json& f) { f["releases"][0]["payload"]["size"] = -100; },
       "Update feed contains invalid values"},
      {"size as text", [](json& f) { f["releases"][0]["payload"]["size"] = "100"; },
       "Update feed contains invalid values"},
      {"port in the URL",
       [](json& f) { f["releases"][0]["payload"]["url"] = payloadUrl("2.0.0", "downloads.example.com:8443"); },
       "Update feed contains invalid values"},
      {"query in the URL", [](json& f) { f["releases"][0]["payload"]["url"] = payloadUrl("2.0.0") + "?x=1"; },
       "Update feed contains invalid values"},
      {"another version's archive", [](json& f) { f["releases"][0]["payload"]["url"] = payloadUrl("2.0.1"); },
       "Update feed contains invalid values"},
      {"duplicate version", [](json& f) { f["releases"].push_back(releaseJson("2.0.0", "beta")); },
       "Update feed contains invalid values"},
  };
  // The feed is rebuilt for each row, so a refusal can come from that row's own change and not
  // from an earlier one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json feed = feedJson(json::array({releaseJson("2.0.0")}));
    c.change(feed);
    try {
      parseUpdateFeed(feed.dump(), "prod", "x64");
      // This records a failure without throwing, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
  // A 2,048-character URL passes the length rule, 2,049 do not.
  const std::string host2048(2048 - payloadUrl("2.0.0", "").size() - 4, 'h');
  // Without a host the URL has 60 characters and ".com" adds 4, which leaves 1,984 letters for the
  // host: 60 + 1,984 + 4 = 2,048. The next line adds one letter.
  EXPECT_TRUE(isAcceptedPayloadUrl(payloadUrl("2.0.0", host2048 + ".com"), "x64", "2.0.0"));
  EXPECT_FALSE(isAcceptedPayloadUrl(payloadUrl("2.0.0", host2048 + "h.com"), "x64", "2.0.0"));
}

TEST(UpdateReleaseSelection, NewestInstallableAndLauncherUpgrade) {
  // The releases are deliberately out of order, so taking the first or last entry would not give
  // the expected answers.
  const auto feed = parseUpdateFeed(feedJson({releaseJson("1.5.0"), releaseJson("1.6.0", "beta"),
                                              releaseJson("1.7.0", "stable", "2.0.0"), releaseJson("1.4.0")})
                                        .dump(),
                                    "prod", "x64");
  ActivationState state;
  state.activeVersion = "1.4.0";
  // Launcher 1.3.6 is below the 2.0.0 that 1.7.0 asks for, so the installable release falls back
  // to 1.5.0: 1.6.0 is beta and 1.4.0 is already active.
  auto stable = selectRelease(feed, state, "stable", "1.3.6");
  EXPECT_EQ(stable.newestRelease->version, "1.7.0");
  EXPECT_EQ(stable.installableRelease->version, "1.5.0");
  EXPECT_EQ(stable.launcherUpgrade, (std::pair<std::string, std::string>("1.7.0", "2.0.0")));
  // The beta channel takes stable releases too, so 1.7.0 wins over the beta 1.6.0. A launcher
  // equal to the minimum version is new enough.
  const auto beta = selectRelease(feed, state, "beta", "2.0.0");
  EXPECT_EQ(beta.installableRelease->version, "1.7.0");
  EXPECT_FALSE(beta.launcherUpgrade);
  // A bad version does not count as the newest either. With 1.7.0 out, 1.6.0 is both newest and
  // installable, and no launcher upgrade is asked for.
  state.badVersions = {"1.7.0", "1.5.0"};
  const auto withBad = selectRelease(feed, state, "beta", "1.3.6");
  EXPECT_EQ(withBad.installableRelease->version, "1.6.0");
  EXPECT_FALSE(withBad.launcherUpgrade);
  // 1.5.0 is refused as bad and 1.6.0 because it is beta on the stable channel; the same 1.6.0
  // passes on beta.
  EXPECT_FALSE(feed.isInstallableRelease(state, "1.5.0", "stable"));
  EXPECT_FALSE(feed.isInstallableRelease(state, "1.6.0", "stable"));
  EXPECT_TRUE(feed.isInstallableRelease(state, "1.6.0", "beta"));
  // Channel names are case-sensitive, and an unknown one throws instead of selecting nothing.
  EXPECT_THROW(selectRelease(feed, state, "Beta", "1.3.6"), std::runtime_error);
}

TEST(UpdateFeedReader, PayloadDescriptorPaths) {
  // Besides parent steps and backslashes, the rule refuses empty segments ("a//b.zip", "a/") and a
  // drive prefix, which on Windows would leave the intended folder.
  for (const auto& [path, unsafe] : std::vector<std::pair<std::string, bool>>{{"a.zip", false},
                                                                              {"dir/a_b-1.zip", false},
                                                                              {"../a.zip", true},
                                                                              {"a\\b.zip", true},
                                                                              {"/a.zip", true},
                                                                              {"a//b.zip", true},
                                                                              {"C:a.zip", true},
                                                                              {"a/", true},
                                                                              {"", true}}) {
    EXPECT_EQ(isUnsafePayloadPath(path), unsafe) << path;
  }
}

}  // namespace
}  // namespace murmurquill::launcher
