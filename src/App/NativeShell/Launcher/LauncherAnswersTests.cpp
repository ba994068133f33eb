#include "App/NativeShell/Launcher/LauncherAnswers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace murmurquill {
namespace {

using nlohmann::json;

// What one read of the buffer gave: the answer's result, "none", or the error's kind.
std::string launcherReadOutcome(std::string& buffer, std::string_view id) {
  try {
    const auto result = takeLauncherAnswer(buffer, id);
    return result ? result->dump() : "none";
  } catch (const LauncherRejected&) {
    return "rejected";
  } catch (const json::exception&) {
    return "json error";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

TEST(LauncherAnswers, ReadsTheAnswerToThisRequestAndPassesOverEverythingElse) {
  struct Case {
    std::string_view name;
    std::string buffer;
    std::string outcome;
    std::string left;
  };
  const Case cases[] = {
      {"the answer", "{\"id\":\"2\",\"ok\":true,\"result\":{\"accepted\":true}}\n", "{\"accepted\":true}", ""},
      {"an event line first",
       "{\"event\":\"launcher.updateStateChanged\",\"params\":{}}\n{\"id\":\"2\",\"ok\":true,\"result\":1}\n", "1", ""},
      {"a stale answer first", "{\"id\":\"1\",\"ok\":false}\n{\"id\":\"2\",\"ok\":true,\"result\":null}\n", "null", ""},
      {"the next line stays", "{\"id\":\"2\",\"ok\":true,\"result\":2}\n{\"id\":\"3\"", "2", "{\"id\":\"3\""},
      {"an unfinished line waits", "{\"id\":\"2\",\"ok\":true,\"res", "none", "{\"id\":\"2\",\"ok\":true,\"res"},
      {"only other lines", "{\"id\":\"1\"}\n{}\n", "none", ""},
      {"refused", "{\"id\":\"2\",\"ok\":false,\"error\":{}}\nrest", "rejected", "rest"},
      {"no ok", "{\"id\":\"2\",\"result\":1}\n", "rejected", ""},
      {"not an object", "[1]\n", "Launcher answer is not an object", ""},
      {"not JSON", "{\n", "json error", ""},
      {"a number as id", "{\"id\":2,\"ok\":true,\"result\":1}\n", "json error", ""},
      {"ok as a number", "{\"id\":\"2\",\"ok\":1,\"result\":1}\n", "json error", ""},
      {"accepted without a result", "{\"id\":\"2\",\"ok\":true}\n", "json error", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer = c.buffer;
    EXPECT_EQ(launcherReadOutcome(buffer, "2"), c.outcome);
    EXPECT_EQ(buffer, c.left);
  }
}

TEST(LauncherAnswers, TheHandshakeMustNameThisRun) {
  const json good = {
      {"protocolVersion", 3}, {"pid", 41}, {"created", "133"}, {"runId", "Local\\MurmurQuill.Runtime.x"}};
  EXPECT_EQ(checkLauncherHandshake(good, 41, "133", "Local\\MurmurQuill.Runtime.x"), "Local\\MurmurQuill.Runtime.x");
  struct Case {
    std::string_view name;
    const char* member;
    json value;
  };
  const Case cases[] = {
      {"another protocol", "protocolVersion", 2},
      {"another launcher", "pid", 42},
      {"the pid as text", "pid", "41"},
      {"another creation time", "created", "134"},
      {"another run", "runId", "Local\\MurmurQuill.Runtime.y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json answer = good;
    answer[c.member] = c.value;
    EXPECT_THROW(checkLauncherHandshake(answer, 41, "133", "Local\\MurmurQuill.Runtime.x"), std::runtime_error);
  }
  EXPECT_THROW(checkLauncherHandshake(json::array(), 41, "133", "x"), json::exception);
  EXPECT_THROW(checkLauncherHandshake(json{{"protocolVersion", 3}}, 41, "133", "x"), json::exception);
}

// The nonce is taken only from the very launcher the pipe's peer is.
TEST(LauncherAnswers, ALinkAnswerMustNameThePipeServerAndCarryANonce) {
  const std::string nonce(32, 'a');
  const json good = {{"pid", 41}, {"created", "133"}, {"nonce", nonce}};
  EXPECT_EQ(checkLauncherLinkAnswer(good.dump(), 41, "133"), nonce);
  struct Case {
    std::string_view name;
    const char* member;
    json value;
  };
  const Case cases[] = {
      {"another launcher", "pid", 42},
      {"the pid as text", "pid", "41"},
      {"another creation time", "created", "134"},
      {"the creation time as a number", "created", 133},
      {"a short nonce", "nonce", std::string(31, 'a')},
      {"an upper-case nonce", "nonce", std::string(32, 'A')},
      {"a nonce with a separator", "nonce", std::string(31, 'a') + "/"},
      {"no nonce", "nonce", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json answer = good;
    if (c.value.is_null()) {
      answer.erase(c.member);
    } else {
      answer[c.member] = c.value;
    }
    EXPECT_THROW(checkLauncherLinkAnswer(answer.dump(), 41, "133"), std::runtime_error);
  }
  for (const char* text : {"1", "[41]", "{", ""}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(checkLauncherLinkAnswer(text, 41, "133"), std::runtime_error);
  }
}

}  // namespace
}  // namespace murmurquill
