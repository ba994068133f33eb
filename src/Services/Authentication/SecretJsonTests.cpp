#include "Services/Authentication/SecretJson.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace murmurquill {
namespace {

using nlohmann::json;

TEST(SecretJson, ClearsEveryStringAndKeepsKeysNumbersAndShape) {
  struct Case {
    const char* name;
    json value;
    json expected;
  };
  const Case cases[] = {
      {"a lone string", "hunter2-hunter2-hunter2", ""},
      {"flat parameters",
       {{"email", "ada@example.com"}, {"password", "correct horse battery staple"}, {"fresh", true}},
       {{"email", ""}, {"password", ""}, {"fresh", true}}},
      {"a request envelope",
       {{"event", "request"},
        {"request", {{"requestId", 7}, {"operation", "verifyEmailCode"}, {"params", {{"code", "424242"}}}}}},
       {{"event", ""}, {"request", {{"requestId", 7}, {"operation", ""}, {"params", {{"code", ""}}}}}}},
      {"tokens inside arrays",
       {{"sessions", json::array({{{"token", "eyJ.a.b"}}, "eyJ.c.d", 3, nullptr})}},
       {{"sessions", json::array({{{"token", ""}}, "", 3, nullptr})}}},
      {"nothing to clear",
       {{"generation", 4}, {"ok", false}, {"none", nullptr}},
       {{"generation", 4}, {"ok", false}, {"none", nullptr}}},
      {"null", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    json value = c.value;
    wipeJsonSecrets(value);
    EXPECT_EQ(value, c.expected) << c.name;
  }
}

// A page's reply can nest deeper than a recursive walk's stack would allow.
TEST(SecretJson, ClearsAStringNestedHundredsOfThousandsDeep) {
  constexpr int depth = 200000;
  std::string text(depth, '[');
  text += "\"secret\"";
  text.append(depth, ']');
  json value = json::parse(text);
  wipeJsonSecrets(value);
  const json* inner = &value;
  for (int i = 0; i < depth; ++i) inner = &inner->at(0);
  EXPECT_EQ(*inner, "");
}

TEST(SecretJson, GuardClearsOnEveryWayOut) {
  json returned = {{"password", "p4ssw0rd-long-enough-for-the-heap"}};
  {
    const JsonWipeGuard wipe(returned);
    EXPECT_EQ(returned["password"], "p4ssw0rd-long-enough-for-the-heap");  // readable until the scope ends
  }
  EXPECT_EQ(returned["password"], "");

  json thrown = {{"code", "123456"}};
  try {
    const JsonWipeGuard wipe(thrown);
    throw std::runtime_error("the call failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(thrown["code"], "");
}

TEST(SecretJson, SharedValueStaysReadableWhileACopyHoldsIt) {
  auto first = shareWipedJson({{"params", {{"password", "still needed by the queued task"}}}});
  const auto second = first;
  first.reset();
  EXPECT_EQ((*second)["params"]["password"], "still needed by the queued task");
}

}  // namespace
}  // namespace murmurquill
