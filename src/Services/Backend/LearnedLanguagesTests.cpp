/*
 * Pins down the strict reading of the learned language list, the exact text of the removal body
 * and the binding of a token to its account. The functions are called directly, without a service
 * or a backend. The tables give each row a name that SCOPED_TRACE adds to a failure, so a broken
 * row can be found without counting.
 */
#include "Services/Backend/LearnedLanguages.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "Services/Backend/BackendTestSupport.h"

namespace murmurquill {
namespace {

using testing::base64Url;
using testing::tokenWithClaims;

TEST(LearnedLanguages, AnswerIsReadStrictly) {
  // An absent "learned_by" and a null one both read as an empty text, and codes of two and three
  // letters may be mixed.
  EXPECT_EQ(parseLearnedLanguages(R"({"dictation":{"learned_languages":[{"code":"en","learned_by":"dictation"},
            {"code":"deu"},{"code":"fr","learned_by":null}]}})"),
            (std::vector<LearnedDictationLanguage>{{"en", "dictation"}, {"deu", ""}, {"fr", ""}}));
  // No languages is a valid answer, distinct from a missing list.
  EXPECT_TRUE(parseLearnedLanguages(R"({"dictation":{"learned_languages":[]}})").empty());

  struct Case {
    std::string_view name;
    std::string json;
    std::string_view message;  // empty: the JSON library's own error
  };
  // Each row breaks one rule. "EN" after "en" is refused for its letters, not as a repetition: the
  // comparison between codes is exact.
  const Case cases[] = {
      {"four languages",
       R"({"dictation":{"learned_languages":[{"code":"en"},{"code":"de"},{"code":"fr"},{"code":"it"}]}})",
       "Invalid learned language list"},
      {"list not an array", R"({"dictation":{"learned_languages":{}}})", "Invalid learned language list"},
      {"upper-case code", R"({"dictation":{"learned_languages":[{"code":"en"},{"code":"EN"}]}})",
       "Invalid learned language code"},
      {"repeated code", R"({"dictation":{"learned_languages":[{"code":"eng"},{"code":"eng"}]}})",
       "Invalid learned language code"},
      {"one letter", R"({"dictation":{"learned_languages":[{"code":"e"}]}})", "Invalid learned language code"},
      {"code as number", R"({"dictation":{"learned_languages":[{"code":7}]}})", "Invalid learned language code"},
      {"missing dictation", R"({})", ""},
      {"missing code", R"({"dictation":{"learned_languages":[{}]}})", ""},
      {"learned_by as number", R"({"dictation":{"learned_languages":[{"code":"en","learned_by":1}]}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parseLearnedLanguages(c.json);
      // Reached only when the parser returned; gtest records the failure without throwing, so
      // neither handler below runs.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      // The parser's own errors arrive here. The JSON library's exceptions derive from
      // `std::exception` but not from `std::runtime_error`, so they fall through to the second
      // handler, which accepts them only for rows without a message.
      if (!c.message.empty()) {
        EXPECT_EQ(e.what(), c.message);
      }
    } catch (const std::exception&) {
      EXPECT_TRUE(c.message.empty());
    }
  }
}

TEST(LearnedLanguages, RemovalBodyKeepsTheCallersOrder) {
  EXPECT_EQ(learnedLanguagesRemovalBody({"de", "en"}), R"({"dictation":{"remove_learned_languages":["de","en"]}})");
}

TEST(LearnedLanguages, TokenIsBoundToTheAccountByItsSubject) {
  struct Case {
    std::string_view name;
    std::string token;
    std::string scope;
    bool matches;
  };
  // The subjects differ in length to vary the padding: user_12 makes 17 bytes and needs one "=",
  // user_1234 makes 19 and needs two. In the empty scope row subject and account are equal, yet
  // the answer has to be false. The 65536 characters of the last row are one over the limit.
  const Case cases[] = {
      {"same subject", tokenWithClaims(R"({"sub":"user_1"})"), "user_1", true},
      {"one padding byte needed", tokenWithClaims(R"({"sub":"user_12"})"), "user_12", true},
      {"two padding bytes needed", tokenWithClaims(R"({"sub":"user_1234"})"), "user_1234", true},
      {"other subject", tokenWithClaims(R"({"sub":"user_2"})"), "user_1", false},
      {"no subject", tokenWithClaims(R"({"iss":"x"})"), "user_1", false},
      {"empty scope", tokenWithClaims(R"({"sub":""})"), "", false},
      {"one dot only", "eyJhbGciOiJSUzI1NiJ9." + base64Url(R"({"sub":"user_1"})"), "user_1", false},
      {"payload not base64", "h.!!!!.s", "user_1", false},
      {"payload not an object", tokenWithClaims(R"(["user_1"])"), "user_1", false},
      {"payload not JSON", tokenWithClaims("user_1"), "user_1", false},
      {"payload too long", "h." + std::string(65536, 'A') + ".s", "user_1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokenMatchesAccount(c.token, c.scope), c.matches);
  }
  // A numeric subject throws instead of answering false, even when its digits spell the account.
  EXPECT_ANY_THROW(tokenMatchesAccount(tokenWithClaims(R"({"sub":42})"), "42"));
}

}  // namespace
}  // namespace murmurquill
