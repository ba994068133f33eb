/*
 * Checks argument parsing, hex decoding and event building inside the test process, so no event is
 * sent. The tables hold one small departure per row, and `what` names the failing row. For the
 * identity tests the fixture writes a real file into a temporary folder, passes the matching
 * context path through the real parser and builds the report with a fixed time and a counted
 * per-user id. Googletest makes a new fixture for each test, so the counter starts at zero there
 * but adds up over the reports within one test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "install-reporter/Core/InstallReporter.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::install_reporter {
namespace {
namespace fs = std::filesystem;

// The defaults form an accepted line, so a test names only what it changes. The order of the
// returned items is the order the parser expects.
std::vector<std::string> line(std::string result = "success", std::string context = "", std::string stage = "install",
                              std::string error = "", std::string installer = "1.0.15", std::string launcher = "1.0.15",
                              std::string duration = "1200") {
  return {result, context, stage, error, installer, launcher, duration};
}

TEST(InstallReporterArguments, AcceptsOnlyTheSevenCheckedArguments) {
  struct Case {
    const char* what;
    std::vector<std::string> items;
    bool accepted;
  };
  // The index follows the order of line(): 1 context path, 2 stage, 3 error code, 4 installer
  // version, 5 launcher version, 6 duration. It is not checked, so it must stay below 7.
  auto with = [](std::size_t index, std::string value) {
    auto items = line();
    items[index] = std::move(value);
    return items;
  };
  const Case cases[] = {
      {"plain success", line(), true},
      {"six arguments", {"success", "", "install", "", "1.0.15", "1.0.15"}, false},
      {"eight arguments",
       [] {
         // A lambda called on the spot, because push_back returns nothing that could stand in the
         // row.
         auto l = line();
         l.push_back("x");
         return l;
       }(),
       false},
      {"every result word", line("started"), true},
      {"failure", line("failure"), true},
      {"cancelled", line("cancelled"), true},
      {"capitalised result", line("Success"), false},
      {"result with a trailing space", line("success "), false},
      {"empty result", line(""), false},
      {"stage of 64 characters", with(2, std::string(64, 's')), true},
      {"stage of 65 characters", with(2, std::string(65, 's')), false},
      {"empty stage", with(2, ""), true},
      {"error code of capitals and underscores", with(3, "NSIS_COPY_FAILED"), true},
      {"error code with a space", with(3, "copy failed"), false},
      {"installer version with a build suffix", with(4, "1.0.15+build7"), false},
      {"launcher version with a slash", with(5, "1/0"), false},
      {"launcher version with a non-ASCII letter", with(5, "1.0.\xc3\xa9"), false},
      {"a single zero duration", with(6, "0"), true},
      {"fifteen digits with leading zeros", with(6, "000000000001200"), true},
      {"sixteen digits", with(6, "1234567890123456"), false},
      {"empty duration", with(6, ""), false},
      {"signed duration", with(6, "-5"), false},
      {"duration with a plus", with(6, "+5"), false},
      {"duration with a space", with(6, "12 "), false},
      {"duration with a unit", with(6, "12ms"), false},
      {"context path with spaces", with(1, "/tmp/a b/result.ini"), true},
  };
  for (const auto& c : cases) {
    // A fresh string per row, so the message of an earlier refusal cannot satisfy the check for
    // this one.
    std::string why;
    const auto parsed = parseInstallerReportArguments(c.items, &why);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.what;
    if (!c.accepted) {
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
  // Leading zeros count towards the fifteen digits but do not make the number octal: the result is
  // 1200, where an octal reading would give 640.
  EXPECT_EQ(parseInstallerReportArguments(with(6, "000000000001200"))->durationMs, 1200);
  // The largest accepted duration. Fifteen nines are far below the 64-bit maximum of about 9.2e18,
  // so the digit limit alone rules out overflow.
  EXPECT_EQ(parseInstallerReportArguments(with(6, "999999999999999"))->durationMs, 999999999999999);
  EXPECT_EQ(parseInstallerReportArguments(with(1, "/tmp/a b/result.ini"))->contextPath, "/tmp/a b/result.ini");
}

TEST(InstallReporterHex, DecodesOnlyLowerCaseEvenTextsOfAtMost400Digits) {
  EXPECT_EQ(decodeLowercaseHex("6e657773"), "news");
  // The length is given because a plain C string would end at the zero byte. Decoding yields raw
  // bytes: neither the zero nor the 0xFF is refused at this stage.
  EXPECT_EQ(decodeLowercaseHex("00ff"), std::string("\x00\xff", 2));
  // 400 digits is the upper limit and gives 400 / 2 = 200 bytes.
  EXPECT_EQ(decodeLowercaseHex(std::string(400, 'a'))->size(), 200u);
  // Most of these fail for one reason alone: "6" and "6e6" are odd, "0g" goes one letter past f,
  // 402 is the first even count over the limit, and "6e 7" has an even four characters, so only
  // its space refuses it.
  for (const std::string& refused : {std::string(), std::string("6"), std::string("6E"), std::string("6e6"),
                                     std::string("0g"), std::string(402, 'a'), std::string("6e 7")}) {
    EXPECT_FALSE(decodeLowercaseHex(refused)) << refused;
  }
}

// An identity file written the way the online installer writes one, with whatever lines a case
// needs in place of the usual ones.
class InstallReporterIdentity : public ::testing::Test {
 protected:
  // Returns the context path, not the file written, because the code under test adds ".identity"
  // itself. Truncating lets a loop call this again without keeping keys from the row before, and
  // binary mode keeps the CRLF line ends exactly as given.
  fs::path write(const std::vector<std::pair<std::string, std::string>>& keys) {
    const fs::path context = dir.path() / "result.ini";
    std::ofstream out(context.string() + ".identity", std::ios::binary | std::ios::trunc);
    out << "[context]\r\n";
    for (const auto& [k, v] : keys) out << k << "=" << v << "\r\n";
    return context;
  }
  // Writes the high half of each byte first. The cast matters where char is signed: 0xC3 would be
  // -61, and shifting it would index before the table instead of giving 'c' and then '3'.
  static std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
      out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
      out.push_back(digits[static_cast<unsigned char>(c) & 0xF]);
    }
    return out;
  }
  // The parsed arguments are dereferenced without a check, so `result` must be one of the four
  // accepted words.
  InstallerReport report(const std::string& result, const fs::path& context) {
    auto arguments = parseInstallerReportArguments(line(result, context.string()));
    return buildInstallerReport(
        *arguments, "production",
        [this] {
          // Counting the calls lets a test show that the fallback id was not asked for, which the
          // distinct id alone would not prove.
          ++perUserAsked;
          return std::string("anon_per_user");
        },
        std::chrono::system_clock::time_point(std::chrono::seconds(1766000000)));
  }
  // A null pointer means the property is absent, which differs from a property holding an empty
  // string. The pointer leads into the report, so it must not be used after that report is gone.
  static const MetricValue* find(const InstallerReport& r, const std::string& key) {
    const auto it = r.event.properties.find(key);
    return it == r.event.properties.end() ? nullptr : &it->second;
  }

  platform::testing::TempFolder dir;
  int perUserAsked = 0;
  // Both ids have 36 characters, 8-4-4-4-12 with dashes, the length that the id check requires.
  const std::string flow = "11111111-2222-3333-4444-555555555555";
  const std::string attempt = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
};

TEST_F(InstallReporterIdentity, StartedAndResultEventsCarryTheArgumentsAndTheIds) {
  const auto context = write({{"install_flow_id", flow}, {"attempt_id", attempt}, {"anonymous_id", "anon_abc"}});
  const auto started = report("started", context);
  EXPECT_EQ(started.event.name, "installer_started");
  EXPECT_EQ(find(started, "result"), nullptr);
  EXPECT_EQ(started.distinctId, "anon_abc");
  // The whole map is compared, so an unexpected extra property fails as well. The values spell out
  // std::string and std::int64_t because variants holding different alternatives are never equal.
  const MetricProperties expected{{"source", std::string("nsis")},
                                  {"schema_version", std::int64_t{1}},
                                  {"environment", std::string("production")},
                                  {"stage", std::string("install")},
                                  {"installer_version", std::string("1.0.15")},
                                  {"launcher_version", std::string("1.0.15")},
                                  {"duration_ms", std::int64_t{1200}},
                                  {"install_flow_id", flow},
                                  {"attempt_id", attempt}};
  EXPECT_EQ(started.event.properties, expected);
  EXPECT_EQ(started.event.occurredAt, std::chrono::system_clock::time_point(std::chrono::seconds(1766000000)));

  const auto cancelled = report("cancelled", context);
  EXPECT_EQ(cancelled.event.name, "installer_result");
  ASSERT_NE(find(cancelled, "result"), nullptr);
  EXPECT_EQ(std::get<std::string>(*find(cancelled, "result")), "cancelled");
  // Both reports so far took "anon_abc" from the file, so the per-user id was never asked for.
  EXPECT_EQ(perUserAsked, 0);

  // An empty stage is still sent, as an empty string, while an empty error code leaves its
  // property out altogether.
  auto withError = parseInstallerReportArguments(line("failure", context.string(), "", "COPY_FAILED"));
  const auto failed = buildInstallerReport(*withError, "production", [] { return std::string("anon_x"); }, {});
  EXPECT_EQ(std::get<std::string>(*find(failed, "error_code")), "COPY_FAILED");
  EXPECT_EQ(std::get<std::string>(*find(failed, "stage")), "");
  EXPECT_EQ(find(report("success", context), "error_code"), nullptr);
}

// The position of the dashes plays no part in the check, which is why 36 dashes pass. Both letter
// cases are kept.
TEST_F(InstallReporterIdentity, FlowAndAttemptIdsNeedTheirLengthAndAlphabetOnly) {
  struct Case {
    const char* what;
    std::string value;
    bool kept;
  };
  // The last non-empty refusals keep the length at 36, so only the alphabet can refuse them: a
  // brace, 34 characters and a brace, or "g" and 35 characters.
  const Case cases[] = {
      {"lower-case id", flow, true},
      {"upper-case id", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", true},
      {"36 dashes", std::string(36, '-'), true},
      {"35 characters", flow.substr(1), false},
      {"37 characters", flow + "1", false},
      {"in braces", "{" + flow.substr(2) + "}", false},
      {"a letter past f", "g" + flow.substr(1), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    const auto r = report("success", write({{"install_flow_id", c.value}, {"attempt_id", c.value}}));
    EXPECT_EQ(find(r, "install_flow_id") != nullptr, c.kept) << c.what;
    EXPECT_EQ(find(r, "attempt_id") != nullptr, c.kept) << c.what;
  }
}

TEST_F(InstallReporterIdentity, WebAttributionIsDecodedAndCheckedKeyByKey) {
  struct Case {
    const char* what;
    std::string key;
    std::string written;
    std::optional<std::string> sent;
  };
  const std::string campaign = "winter launch";
  // Refusal can come at either step. Capital or odd digits fail the decoding, while the dotted
  // visitor id, the lone 0xFF and the tab are proper hex whose decoded bytes fail the value check.
  // The limit counts digits, so 200 bytes pass and 201 bytes, at 402 digits, do not.
  const Case cases[] = {
      {"campaign with spaces", "web_utm_campaign", hex(campaign), campaign},
      {"visitor id", "web_distinct_id", hex("visitor-0421_x"), "visitor-0421_x"},
      {"visitor id with a dot", "web_distinct_id", hex("visitor.0421"), std::nullopt},
      {"capital hex digits", "web_utm_source", "4E455753", std::nullopt},
      {"odd digit count", "web_utm_source", hex("news") + "6", std::nullopt},
      {"400 digits", "web_utm_term", hex(std::string(200, 't')), std::string(200, 't')},
      {"402 digits", "web_utm_term", hex(std::string(201, 't')), std::nullopt},
      {"a lone 0xFF byte", "web_utm_medium", "ff", std::nullopt},
      {"a tab", "web_utm_content", hex("a\tb"), std::nullopt},
      {"UTF-8 text", "web_utm_content", hex("caf\xc3\xa9"), "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    // Every case has a good neighbour: one refused key never takes the others with it.
    const auto r = report("success", write({{c.key, c.written}, {"web_utm_source", hex("news")}}));
    const auto* value = find(r, c.key);
    if (c.key != "web_utm_source") {
      ASSERT_NE(find(r, "web_utm_source"), nullptr) << c.what;
      EXPECT_EQ(std::get<std::string>(*find(r, "web_utm_source")), "news") << c.what;
    }
    // A refused value must leave its key out, not send it empty.
    if (c.sent) {
      ASSERT_NE(value, nullptr) << c.what;
      EXPECT_EQ(std::get<std::string>(*value), *c.sent) << c.what;
    } else if (c.key != "web_utm_source") {
      EXPECT_EQ(value, nullptr) << c.what;
    }
  }
}

TEST_F(InstallReporterIdentity, TheAnonymousIdIsKeptWholeOrReplacedByThePerUserId) {
  struct Case {
    const char* what;
    std::string written;
    std::string distinctId;
  };
  const std::string long150 = "anon_" + std::string(145, 'k');
  // The limit is 200 characters with the prefix counted: 5 + 195 is kept whole and 5 + 196 is
  // replaced. The bare prefix is enough to be kept.
  const Case cases[] = {
      {"exactly the prefix", "anon_", "anon_"},
      {"150 characters", long150, long150},
      {"200 characters", "anon_" + std::string(195, 'k'), "anon_" + std::string(195, 'k')},
      // A cut copy of a longer id would be well-formed and belong to nobody.
      {"201 characters", "anon_" + std::string(196, 'k'), "anon_per_user"},
      {"capital prefix", "ANON_abc", "anon_per_user"},
      {"a dot", "anon_a.b", "anon_per_user"},
      {"empty", "", "anon_per_user"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report("success", write({{"anonymous_id", c.written}})).distinctId, c.distinctId) << c.what;
  }
}

TEST_F(InstallReporterIdentity, AnEmptyContextPathOrAMissingFileGivesTheBareEvent) {
  // A file whose name is only the suffix must not be found from an empty context path.
  const fs::path previous = fs::current_path();
  // Adding the suffix to an empty path would give the relative name ".identity", so the bait file
  // is placed where that name would be found. The working directory belongs to the whole process.
  fs::current_path(dir.path());
  {
    // The inner block closes the stream, so the file is complete on disk before the report is
    // built.
    std::ofstream out(".identity");
    // The bait holds usable values, so reading it would show in the distinct id and in the
    // properties.
    out << "[context]\ninstall_flow_id=" << flow << "\nanonymous_id=anon_file\nweb_utm_source=" << hex("x") << "\n";
  }
  const auto empty = report("success", fs::path());
  // Put back before any check, so that later tests do not run inside this test's temporary folder.
  fs::current_path(previous);
  const auto missing = report("success", dir.path() / "absent" / "result.ini");
  for (const auto* r : {&empty, &missing}) {
    EXPECT_EQ(r->event.name, "installer_result");
    EXPECT_EQ(r->distinctId, "anon_per_user");
    EXPECT_EQ(find(*r, "install_flow_id"), nullptr);
    EXPECT_EQ(find(*r, "web_utm_source"), nullptr);
    // The seven are source, schema_version, environment, stage, installer_version,
    // launcher_version and duration_ms. The default line has no error code, so none is added.
    EXPECT_EQ(r->event.properties.size(), 8u);  // the seven always-present keys and "result"
  }
  EXPECT_EQ(empty.event.properties, missing.event.properties);
  // One call for each of the two reports.
  EXPECT_EQ(perUserAsked, 2);
}

}  // namespace
}  // namespace murmurquill::install_reporter
