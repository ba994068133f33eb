#include "App/NativeShell/Auth/AuthHostText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace murmurquill {
namespace {

using nlohmann::json;

TEST(AuthDiagnosticCleaningTest, KeepsOnlyListedKeysWithCleanValues) {
  struct Case {
    const char* name;
    json input;
    std::string expected;
  };
  const std::string code96(96, 'a');
  const std::string code97(97, 'a');
  const std::vector<Case> cases = {
      {"unknown keys dropped", json{{"phase", "bootstrap.started"}, {"requestId", 7}, {"extra", "x"}},
       R"({"phase":"bootstrap.started","requestId":7})"},
      {"96 allowed characters kept", json{{"code", code96}}, "{\"code\":\"" + code96 + "\"}"},
      {"97 characters dropped", json{{"code", code97}}, "{}"},
      {"hyphen dropped", json{{"code", "a-b"}}, "{}"},
      {"blank dropped", json{{"code", "a b"}}, "{}"},
      {"empty text kept", json{{"kind", ""}}, R"({"kind":""})"},
      {"text key with a number dropped", json{{"phase", 3}}, "{}"},
      {"fraction dropped", json{{"requestId", 7.0}}, "{}"},
      {"numeric text dropped", json{{"requestId", "7"}}, "{}"},
      {"negative dropped", json{{"requestId", -1}}, "{}"},
      {"2^53 dropped", json{{"requestId", 9007199254740992ULL}}, "{}"},
      {"2^53 - 1 kept", json{{"requestId", 9007199254740991ULL}}, R"({"requestId":9007199254740991})"},
      {"boolean dropped", json{{"status", true}}, "{}"},
      {"all number keys",
       json{{"status", 1}, {"durationMs", 2}, {"scriptStartMs", 3}, {"scriptEndMs", 4}, {"bootstrapMs", 5}},
       R"({"bootstrapMs":5,"durationMs":2,"scriptEndMs":4,"scriptStartMs":3,"status":1})"},
      {"browser expiry is a timeout",
       json{{"operation", "signInWithBrowser"}, {"code", "desktop_auth_expired"}, {"outcome", "failure"}},
       R"({"code":"desktop_auth_expired","operation":"signInWithBrowser","outcome":"timeout"})"},
      {"browser cancel is cancelled", json{{"operation", "signInWithBrowser"}, {"code", "auth_request_cancelled"}},
       R"({"code":"auth_request_cancelled","operation":"signInWithBrowser","outcome":"cancelled"})"},
      {"other operations keep their outcome",
       json{{"operation", "signInWithPassword"}, {"code", "auth_request_timeout"}, {"outcome", "failed"}},
       R"({"code":"auth_request_timeout","operation":"signInWithPassword","outcome":"failed"})"},
      {"first code replaces providerCode", json{{"codes", {"form_password_incorrect", "x"}}, {"providerCode", "y"}},
       R"({"providerCode":"form_password_incorrect"})"},
      {"empty codes leave providerCode", json{{"codes", json::array()}, {"providerCode", "y"}},
       R"({"providerCode":"y"})"},
      {"codes not an array leave providerCode", json{{"codes", "x"}, {"providerCode", "y"}}, R"({"providerCode":"y"})"},
      {"unclean first code drops providerCode", json{{"codes", {"a b"}}, {"providerCode", "y"}}, "{}"},
  };
  for (const auto& c : cases) {
    auto cleaned = cleanAuthDiagnostic(c.input);
    ASSERT_TRUE(cleaned) << c.name;
    EXPECT_EQ(serializeAuthDiagnostic(*cleaned), c.expected) << c.name;
  }
  EXPECT_FALSE(cleanAuthDiagnostic(json::array()));
  EXPECT_FALSE(cleanAuthDiagnostic(json("phase")));
}

TEST(AuthDiagnosticCleaningTest, FillsTheObserverRecordWithEmptyDefaults) {
  const auto d = nativeAuthDiagnosticOf(json{{"phase", "operation.result"}, {"status", 401}});
  EXPECT_EQ(d.phase, "operation.result");
  EXPECT_EQ(d.status, 401u);
  EXPECT_EQ(d.code, "");
  EXPECT_EQ(d.requestId, 0u);
}

TEST(BrowserLikeUserAgentTest, TakesTheFirstParenthesisedPartOrNothing) {
  EXPECT_EQ(browserLikeUserAgent(u"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML)",
                                 u"MurmurQuill/1.0.15"),
            u"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Gecko/20100101 MurmurQuill/1.0.15");
  EXPECT_EQ(browserLikeUserAgent(u"Engine/1 (unclosed", u"MurmurQuill/1.0.15"), u"MurmurQuill/1.0.15");
  EXPECT_EQ(browserLikeUserAgent(u"", u"MurmurQuill/1.0.15"), u"MurmurQuill/1.0.15");
}

TEST(ScriptExceptionTest, RecognisesOnlyThePagesOwnScripts) {
  const std::string prefix = "file:///opt/mq/auth/";
  auto event = [](const std::string& url, const std::string& text, const std::string& className = "") {
    json details = {{"url", url}, {"lineNumber", 9}, {"columnNumber", 4}, {"text", text}};
    if (!className.empty()) details["exception"] = {{"className", className}};
    const std::string dumped = json{{"exceptionDetails", details}}.dump();
    return std::u16string(dumped.begin(), dumped.end());
  };
  struct Case {
    const char* name;
    std::u16string params;
    std::optional<std::int64_t> kind;
  };
  const std::vector<Case> cases = {
      {"promise type error", event(prefix + "app.js", "Uncaught (in promise) TypeError: x"), 2},
      {"reference error", event(prefix + "js/boot.js", "Uncaught ReferenceError: y"), 1},
      {"syntax error by class", event(prefix + "app.js", "whatever", "SyntaxError"), 3},
      {"plain Error class falls back to the text", event(prefix + "app.js", "TypeError: z", "Error"), 2},
      {"other kind", event(prefix + "app.js", "RangeError: r"), 0},
      {"case-insensitive prefix", event("FILE:///opt/mq/auth/app.js", "TypeError: x"), 2},
      {"another folder", event("file:///opt/mq/other/app.js", "TypeError: x"), std::nullopt},
      {"not a script", event(prefix + "app.html", "TypeError: x"), std::nullopt},
      {"climbs out", event(prefix + "../auth/app.js", "TypeError: x"), std::nullopt},
      {"odd character", event(prefix + "a%20b.js", "TypeError: x"), std::nullopt},
      {"nothing after the prefix", event(prefix + ".js", "TypeError: x"), 2},
      {"too long", std::u16string(131073, u' '), std::nullopt},
      {"not JSON", u"{", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto record = readScriptException(c.params, prefix);
    ASSERT_EQ(record.has_value(), c.kind.has_value()) << c.name;
    if (record) {
      EXPECT_EQ(record->kind, *c.kind) << c.name;
      EXPECT_EQ(record->line, 10) << c.name;
      EXPECT_EQ(record->column, 5) << c.name;
    }
  }
  // The URL of the first stack frame stands in for an empty one.
  const std::string framed =
      json{{"exceptionDetails",
            {{"url", ""}, {"stackTrace", {{"callFrames", {{{"url", prefix + "app.js"}}}}}}, {"text", "TypeError: q"}}}}
          .dump();
  EXPECT_TRUE(readScriptException(std::u16string(framed.begin(), framed.end()), prefix));
}

TEST(ScriptExceptionTest, PositionsAreOneBasedWithoutOverflowingAtTheEdges) {
  const std::string prefix = "file:///opt/mq/auth/";
  struct Case {
    const char* name;
    json line;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"zero-based first line", 0, 1},
      {"largest", INT64_MAX, INT64_MAX},
      {"one below the largest", INT64_MAX - 1, INT64_MAX},
      {"smallest", INT64_MIN, INT64_MIN + 1},
      {"minus one", -1, 0},
      {"a fraction reads as absent", 4.5, 1},
      {"text reads as absent", "9", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dumped =
        json{{"exceptionDetails",
              {{"url", prefix + "app.js"}, {"lineNumber", c.line}, {"columnNumber", c.line}, {"text", "TypeError: x"}}}}
            .dump();
    const auto record = readScriptException(std::u16string(dumped.begin(), dumped.end()), prefix);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->line, c.expected);
    EXPECT_EQ(record->column, c.expected);
  }
}

}  // namespace
}  // namespace murmurquill
