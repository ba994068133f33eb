/*
 * Pins the attribution wire format and the reading of the launcher's activation file. The request
 * tests compare bodies, paths, signatures and parsed endpoints with fixed expectations and send
 * nothing. The activation tests go from plain version and path checks to real files in a temporary
 * folder, where an empty optional means no answer and is kept apart from false. The last one takes
 * a single reader through a chain of file changes, so its steps depend on their order.
 */
#include "Services/Growth/Attribution/ActivationState.h"
#include "Services/Growth/Attribution/AttributionRequests.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;

TEST(AttributionRequests, ResultClasses) {
  struct Case {
    std::string_view name;
    AttributionSendResult result;
    AttributionResultClass expected;
  };
  // Covers both ends of the rejected range, 400 and 499, with 429 taken out of it, and pairs 0 and
  // 202 with both flags: each changes class when definite is off.
  const Case cases[] = {
      {"202", {202, true}, AttributionResultClass::accepted},
      {"200 is not an acknowledgement", {200, true}, AttributionResultClass::unknown},
      {"never reached", {0, true}, AttributionResultClass::retryable},
      {"429", {429, true}, AttributionResultClass::retryable},
      {"400", {400, true}, AttributionResultClass::rejected},
      {"404", {404, true}, AttributionResultClass::rejected},
      {"499", {499, true}, AttributionResultClass::rejected},
      {"302", {302, true}, AttributionResultClass::unknown},
      {"503", {503, true}, AttributionResultClass::unknown},
      {"reset after sending", {0, false}, AttributionResultClass::unknown},
      {"202 not definite", {202, false}, AttributionResultClass::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyAttributionResult(c.result), c.expected);
  }
}

TEST(AttributionRequests, BaseBodyIsCompactWithAscendingMembers) {
  // Comparing the whole text fixes member order and the lack of spaces at once; a change in either
  // would change the signed bytes. The version comes from applicationVersion() so that the test
  // does not depend on one release.
  EXPECT_EQ(buildAttributionBody("0b0e9d4a-3c1f-4e2a-9b7d-5f6a7b8c9d0e", "10.0.22631",
                                 "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f"),
            "{\"app_version\":\"" + std::string(applicationVersion()) +
                "\",\"device_ids\":[{\"type\":\"custom\",\"value\":\"6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f\"}],"
                "\"device_model\":\"Windows 64-bit\",\"device_os_version\":\"10.0.22631\","
                "\"limit_ad_tracking\":false,\"request_id\":\"0b0e9d4a-3c1f-4e2a-9b7d-5f6a7b8c9d0e\"}");
  const std::string registration = buildRegistrationBody("r", "10.0.1", "d", "user_1", "email", 1234);
  // This member is added after device_ids but has to appear before it, which shows the sorting at
  // work.
  EXPECT_NE(registration.find("\"customer_user_id\":\"user_1\",\"device_ids\""), std::string::npos);
  EXPECT_NE(registration.find("\"event_custom_parameters\":{\"occurred_at_ms\":1234,\"platform\":\"windows\"},"
                              "\"event_name\":\"af_complete_registration\","
                              "\"event_parameters\":{\"af_registration_method\":\"email\"}"),
            std::string::npos);
  // The byte 0xff never occurs in valid UTF-8, so dump() throws instead of producing a body.
  EXPECT_ANY_THROW(buildAttributionBody("r", "1", "bad\xff"));
}

TEST(AttributionRequests, PathsAndSignature) {
  EXPECT_EQ(attributionInstallationPath(AttributionInstallationEvent::firstOpen, "murmurquill-windows"),
            u"/v1.0/c2s/first_open/app/nativepc/murmurquill-windows");
  EXPECT_EQ(attributionInstallationPath(AttributionInstallationEvent::session, "a"),
            u"/v1.0/c2s/session/app/nativepc/a");
  EXPECT_EQ(attributionInAppPath("a"), u"/v1.0/c2s/inapp/app/nativepc/a");
  const auto signature = signAttributionBody("key", "{}");
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->size(), 64u);
  EXPECT_EQ(signature->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(signAttributionBody("other key", "{}"), signature);
}

TEST(AttributionRequests, TextRules) {
  EXPECT_TRUE(isValidAttributionAppId("murmurquill-windows"));
  EXPECT_TRUE(isValidAttributionAppId("a.b-1"));
  EXPECT_FALSE(isValidAttributionAppId("murmurquill_windows"));
  EXPECT_FALSE(isValidAttributionAppId("murmur quill"));
  EXPECT_FALSE(isValidAttributionAppId(""));
  EXPECT_TRUE(isValidDeviceId("6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f"));
  EXPECT_FALSE(isValidDeviceId("6F1C2D3E-4A5B-4C6D-8E7F-0A1B2C3D4E5F")) << "upper case";
  // Still 36 characters, but a digit stands at index 8 where the hyphen belongs; the next id keeps
  // its hyphens and is one character short.
  EXPECT_FALSE(isValidDeviceId("6f1c2d3e04a5b-4c6d-8e7f-0a1b2c3d4e5f"));
  EXPECT_FALSE(isValidDeviceId("6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5"));
  EXPECT_TRUE(isValidVersionText("10.0.22631", 12));
  // 13 characters, all of them allowed, so the limit of 12 alone refuses it.
  EXPECT_FALSE(isValidVersionText("10.0.22631.12", 12));
  EXPECT_FALSE(isValidVersionText("", 12));
  EXPECT_FALSE(isValidVersionText("10.0 beta", 24));
  const auto endpoint = parseAttributionEndpoint("127.0.0.1:8443");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->host, "127.0.0.1");
  EXPECT_EQ(endpoint->port, 8443);
  EXPECT_EQ(parseAttributionEndpoint("events.example")->port, 443);
  EXPECT_FALSE(parseAttributionEndpoint(""));
  // Five digits pass the length check, and the range check then refuses 99999.
  EXPECT_FALSE(parseAttributionEndpoint("h:99999"));
  EXPECT_FALSE(parseAttributionEndpoint("h:"));
}

TEST(ActivationState, VersionTriples) {
  for (const char* ok : {"1.0.15", "0.0.0", "123456789.1.2"}) EXPECT_TRUE(isValidVersionTriple(ok)) << ok;
  // One rule broken per entry: too few or too many parts, a leading zero, a letter, an empty part,
  // ten digits where nine still pass, and no text at all. The accepted 0.0.0 shows that a zero on
  // its own is no leading zero.
  for (const char* bad : {"1.0", "1.0.15.2", "01.0.1", "1.0.x", "1..2", "1234567890.1.1", ""}) {
    EXPECT_FALSE(isValidVersionTriple(bad)) << bad;
  }
}

TEST(ActivationState, FoundByWalkingUpToTheLauncherLayout) {
  // The state folder is expected beside versions, not inside it. The test creates none of these
  // files, so the path has to come from the names alone.
  EXPECT_EQ(findActivationStatePath("/root/versions/1.0.15/app/x.exe"), fs::path("/root/state/activation.json"));
  EXPECT_EQ(findActivationStatePath("/root/versions/1.0.15/app/bin/deep/x.exe"),
            fs::path("/root/state/activation.json"));
  EXPECT_FALSE(findActivationStatePath("/root/app/x.exe"));
  EXPECT_FALSE(findActivationStatePath("/root/Versions/1.0.15/app/x.exe")) << "components compare exactly";
  // Eight folders, 8 up to 1, lie between x.exe and app, which makes app the ninth level up and
  // out of reach.
  EXPECT_FALSE(findActivationStatePath("/a/b/c/d/e/f/g/h/i/root/versions/1/app/1/2/3/4/5/6/7/8/x.exe"))
      << "at most 8 levels";
}

TEST(ActivationState, AnswersOnlyForTheKnownForms) {
  platform::testing::TempFolder temp;
  const fs::path file = temp / "activation.json";
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<bool> answer;
  };
  // With schema 1 or 2, a null last good version means false and a version triple means true. Near
  // misses give no answer: 1.0 is a floating-point number to the parser, a missing member is not
  // the same as null, and strict JSON has no comments.
  const Case cases[] = {
      {"fresh", R"({"schemaVersion":1,"activeVersion":"1.0.15","lastKnownGoodVersion":null})", false},
      {"upgrade", R"({"schemaVersion":2,"activeVersion":"1.0.15","lastKnownGoodVersion":"1.0.14"})", true},
      {"schema 3", R"({"schemaVersion":3,"activeVersion":"1.0.15","lastKnownGoodVersion":null})", std::nullopt},
      {"schema -1", R"({"schemaVersion":-1,"activeVersion":"1.0.15","lastKnownGoodVersion":null})", std::nullopt},
      {"schema 1.0", R"({"schemaVersion":1.0,"activeVersion":"1.0.15","lastKnownGoodVersion":null})", std::nullopt},
      {"bad active version", R"({"schemaVersion":1,"activeVersion":"1.0","lastKnownGoodVersion":null})", std::nullopt},
      {"missing last good", R"({"schemaVersion":1,"activeVersion":"1.0.15"})", std::nullopt},
      {"last good not a triple", R"({"schemaVersion":1,"activeVersion":"1.0.15","lastKnownGoodVersion":"x"})",
       std::nullopt},
      {"not json", "schemaVersion", std::nullopt},
      {"comment", "// c\n{\"schemaVersion\":1,\"activeVersion\":\"1.0.15\",\"lastKnownGoodVersion\":null}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::writeFileBytes(file, c.text);
    EXPECT_EQ(readActivationExistingInstall(file), c.answer);
  }
  // An optional converts to bool by whether it holds a value, so these checks demand no answer; an
  // answer of false would fail them.
  EXPECT_FALSE(readActivationExistingInstall(temp / "missing.json"));
  EXPECT_FALSE(readActivationExistingInstall(temp.path())) << "a folder";
  EXPECT_FALSE(readActivationExistingInstall({}));
  platform::testing::writeFileBytes(file, std::string(1048577, ' '));
  EXPECT_FALSE(readActivationExistingInstall(file)) << "larger than 1 MiB";
}

// A reader reads the file at every call: an answer it gave before is reused only for the very same
// bytes, of whichever file, and never for a file that changed, went or became too large to keep.
TEST(ActivationState, AReaderAnswersForTheBytesTheFileHoldsAtEachRead) {
  platform::testing::TempFolder temp;
  const fs::path file = temp / "activation.json";
  const fs::path other = temp / "other.json";
  const std::string fresh = R"({"schemaVersion":1,"activeVersion":"1.0.15","lastKnownGoodVersion":null})";
  const std::string upgrade = R"({"schemaVersion":2,"activeVersion":"1.0.15","lastKnownGoodVersion":"1.0.14"})";
  // The same length as `fresh`, so only the bytes tell them apart.
  const std::string damaged = R"({"schemaVersion":3,"activeVersion":"1.0.15","lastKnownGoodVersion":null})";
  // Trailing spaces are valid JSON whitespace, so the answer stays that of fresh while the size
  // grows past 70000 bytes, still well under 1 MiB.
  const std::string large = fresh + std::string(70000, ' ');
  struct Step {
    std::string_view name;
    fs::path path;
    std::optional<std::string> text;  // nullopt: the file is removed
    std::optional<bool> answer;
  };
  // Each step starts from what the earlier ones left in the files and the reader. A stale answer
  // would show: true from the upgrade where "damaged in place" expects none, or false from fresh
  // where "removed" expects none.
  const Step steps[] = {
      {"fresh", file, fresh, false},
      {"fresh again", file, fresh, false},
      {"the same bytes elsewhere", other, fresh, false},
      {"rewritten as an upgrade", file, upgrade, true},
      {"damaged in place, same size", file, damaged, std::nullopt},
      {"back to fresh", file, fresh, false},
      {"removed", file, std::nullopt, std::nullopt},
      {"too large to keep", file, large, false},
      {"too large to keep, again", file, large, false},
      {"an upgrade after it", file, upgrade, true},
  };
  // Created once outside the loop, because a new reader for each step would have no earlier answer
  // to reuse.
  ActivationStateReader reader;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::error_code ec;
    if (step.text) {
      platform::testing::writeFileBytes(step.path, *step.text);
    } else {
      // Passing ec keeps remove from throwing on a filesystem error; if the file stayed, the
      // checks below would get an answer where the step expects none.
      fs::remove(step.path, ec);
    }
    EXPECT_EQ(reader.readExistingInstall(step.path), step.answer);
    EXPECT_EQ(readActivationExistingInstall(step.path), step.answer);
  }
}

}  // namespace
}  // namespace murmurquill
