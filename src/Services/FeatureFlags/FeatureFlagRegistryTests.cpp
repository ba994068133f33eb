/*
 * Pins down the registry rules, the cache identity digests and the wire format of flag requests
 * and responses. Most tests are tables whose cases run through one loop, with SCOPED_TRACE naming
 * the failing case. Small builders supply valid input, and each case then departs from it, so a
 * new rule usually needs just another row. Expected digests are hashed from JSON texts written out
 * by hand, which means a change in member order, spacing or number form fails here before it can
 * silently orphan cached values.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Services/FeatureFlags/FeatureFlagRegistry.h"
#include "Services/FeatureFlags/FlagFetchRecords.h"
#include "Services/Foundation/Text/Digest.h"

namespace murmurquill {
namespace {

// The defaults describe a definition that passes the shape check when both names are valid, so a
// case spells out just the argument it is about. The default value is fixed at false because no
// registry rule depends on it.
FeatureFlagDefinition flag(std::string key, std::string remoteKey, FlagScope scope = FlagScope::installation,
                           FlagStartupMode mode = FlagStartupMode::noWait, std::uint32_t version = 1) {
  return {std::move(key), std::move(remoteKey), scope, mode, false, version};
}

// Turns the constructor's outcome into text: an empty result means the registry was accepted,
// otherwise it is the exception message. An exception of another type is not caught and fails the
// test.
std::string registryError(std::vector<FeatureFlagDefinition> definitions) {
  try {
    FeatureFlagRegistry registry(std::move(definitions));
    return {};
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
}

TEST(FeatureFlagRegistry, RefusesBrokenTablesWithTheirReason) {
  struct Case {
    std::string_view name;
    std::vector<FeatureFlagDefinition> definitions;
    std::string_view error;
  };
  // One byte over the identifier limit of 128.
  const std::string longKey(129, 'a');
  // Accepted cases sit beside the refused ones to mark where a rule ends: an empty table is valid,
  // "windows-" alone satisfies the prefix rule, and a key may repeat another flag's remote key
  // because the two are compared in separate sets.
  const Case cases[] = {
      {"empty registry", {}, ""},
      {"underscore in key", {flag("windows_notes", "windows-notes")}, "Invalid feature flag registry"},
      {"empty key", {flag("", "windows-notes")}, "Invalid feature flag registry"},
      {"129-byte key", {flag(longKey, "windows-notes")}, "Invalid feature flag registry"},
      {"capital W remote key", {flag("notes", "Windows-notes")}, "Invalid feature flag registry"},
      {"remote key without prefix", {flag("notes", "notes")}, "Invalid feature flag registry"},
      {"bare prefix accepted", {flag("notes", "windows-")}, ""},
      {"same key twice", {flag("a", "windows-a"), flag("a", "windows-b")}, "Invalid feature flag registry"},
      {"same remote key twice", {flag("a", "windows-a"), flag("b", "windows-a")}, "Invalid feature flag registry"},
      {"key equals another remote key", {flag("windows-b", "windows-a"), flag("b", "windows-b")}, ""},
      {"compatibility 0",
       {flag("a", "windows-a", FlagScope::installation, FlagStartupMode::noWait, 0)},
       "Invalid feature flag registry"},
      {"scope 2", {flag("a", "windows-a", static_cast<FlagScope>(2))}, "Invalid feature flag registry"},
      {"startup mode 2",
       {flag("a", "windows-a", FlagScope::installation, static_cast<FlagStartupMode>(2))},
       "Invalid feature flag registry"},
      {"awaitCache on account",
       {flag("a", "windows-a", FlagScope::account, FlagStartupMode::awaitCache)},
       "Invalid feature flag registry"},
      {"awaitCache on installation",
       {flag("a", "windows-a", FlagScope::installation, FlagStartupMode::awaitCache)},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registryError(c.definitions), c.error);
  }
}

// The two messages show which check ran first. All 129 definitions break the identifier rule and
// are duplicates as well, so a loop that ran before the count check would report "Invalid feature
// flag registry" instead.
TEST(FeatureFlagRegistry, CountLimitIsCheckedBeforeAnyDefinition) {
  std::vector<FeatureFlagDefinition> valid;
  // Exactly 128 distinct flags, f0 to f127, is the largest table accepted.
  for (int i = 0; i < 128; ++i) valid.push_back(flag("f" + std::to_string(i), "windows-f" + std::to_string(i)));
  EXPECT_EQ(registryError(valid), "");
  std::vector<FeatureFlagDefinition> tooMany(129, flag("bad_key", "bad"));
  EXPECT_EQ(registryError(tooMany), "Too many feature flags");
}

// Adding a flag to the build, reordering the table or letting one wait for the cache must be
// matched here, since size, positions and startup behaviour are all asserted.
TEST(FeatureFlagRegistry, BuildRegistryHasBothScopesAndNoStartupWait) {
  const FeatureFlagRegistry registry = knownFeatureFlags();
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry.definitions()[0].key, "windows-desktop-browser-auth");
  EXPECT_EQ(registry.definitions()[1].key, "windows-notes");
  EXPECT_TRUE(registry.hasScope(FlagScope::installation));
  EXPECT_TRUE(registry.hasScope(FlagScope::account));
  EXPECT_FALSE(registry.awaitsCacheAtStart());
}

TEST(FlagRules, IdentifierAndDigestRules) {
  EXPECT_TRUE(isFlagIdentifier("production"));
  EXPECT_TRUE(isFlagIdentifier("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_FALSE(isFlagIdentifier("a/b"));
  EXPECT_FALSE(isFlagIdentifier("a b"));
  // These two bytes are one accented letter in UTF-8; both lie outside ASCII, so the byte-wise
  // rule refuses them.
  EXPECT_FALSE(isFlagIdentifier("\xC3\xA9"));
  const std::string digest(64, 'a');
  EXPECT_TRUE(isSha256HexDigest(digest));
  EXPECT_FALSE(isSha256HexDigest(std::string(63, 'a')));
  EXPECT_FALSE(isSha256HexDigest(std::string(65, 'a')));
  // The right length, but the last digit is uppercase. Accepting both cases would let one digest
  // have two spellings that compare unequal as strings.
  EXPECT_FALSE(isSha256HexDigest(std::string(63, 'a') + "A"));
}

// The expected values are hashed from literal texts rather than built with the JSON library, so
// the test notices when the library call or the member order changes the canonical form.
TEST(FlagCacheIdentity, DigestsAreTheDocumentedCanonicalTexts) {
  const FlagProjectConfiguration project{"phc_key", "https://flags.example"};
  EXPECT_EQ(projectFingerprint(project), sha256Hex(R"(["https://flags.example","phc_key"])"));

  const std::string fp = projectFingerprint(project);
  const FlagCacheIdentity identity = makeFlagCacheIdentity("production", fp, FlagScope::account, "user\"1",
                                                           {{"platform", "windows"}, {"app_version", "1.0.15"}});
  // The scope appears as the bare number 1 for account, and the quote inside the distinct id is
  // written as \" by the JSON escape rules.
  EXPECT_EQ(identity.scopeKey, sha256Hex(R"(["murmurquill/flags/v1","production",")" + fp + R"(",1,"user\"1"])"));
  // The properties were listed with platform first, yet the text has app_version first because
  // members are sorted by key.
  EXPECT_EQ(identity.evaluationContextFingerprint,
            "v1:" + sha256Hex(R"({"properties":{"app_version":"1.0.15","platform":"windows"},"version":1})"));
  EXPECT_TRUE(isValidFlagCacheIdentity(identity));

  const FlagCacheIdentity none = makeFlagCacheIdentity("production", fp, FlagScope::account, "u", {});
  // Without properties the member is still present as an empty object, not left out or null.
  EXPECT_EQ(none.evaluationContextFingerprint, "v1:" + sha256Hex(R"({"properties":{},"version":1})"));
}

// The scope feeds the scope key and not the evaluation context, so two scopes with the same id and
// properties share a context fingerprint.
TEST(FlagCacheIdentity, ScopeChangesOnlyTheScopeKeyAndInvalidUtf8Throws) {
  const std::string fp(64, '1');
  const FlagPersonProperties properties{{"platform", "windows"}};
  const auto installation = makeFlagCacheIdentity("test", fp, FlagScope::installation, "id", properties);
  const auto account = makeFlagCacheIdentity("test", fp, FlagScope::account, "id", properties);
  EXPECT_NE(installation.scopeKey, account.scopeKey);
  EXPECT_EQ(installation.evaluationContextFingerprint, account.evaluationContextFingerprint);
  // The byte 0xFF cannot occur in valid UTF-8, so dumping the array that holds the distinct id
  // throws instead of hashing a repaired text.
  EXPECT_ANY_THROW(makeFlagCacheIdentity("test", fp, FlagScope::account, "\xFF", properties));
}

// --- wire format ---

FlagFetchRequest consistentRequest() {
  FlagFetchRequest request;
  request.distinctId = "install-1";
  request.personProperties = {{"platform", "windows"}};
  // The identity is derived from the same distinct id and properties that the request carries. A
  // case that edits one of them without rebuilding the identity leaves the two out of step.
  request.identity = makeFlagCacheIdentity("test", std::string(64, 'f'), FlagScope::installation, "install-1",
                                           request.personProperties);
  request.flagKeys = {"windows-a", "windows-b"};
  return request;
}

TEST(FlagFetchWire, RequestBodyIsCompactAndOrdered) {
  FlagFetchRequest request = consistentRequest();
  EXPECT_EQ(encodeFlagRequestBody(request, "k"),
            R"({"api_key":"k","distinct_id":"install-1","person_properties":{"platform":"windows"}})");
  // Clearing the map must give an empty object; the member itself stays in the body.
  request.personProperties.clear();
  EXPECT_EQ(encodeFlagRequestBody(request, "k"), R"({"api_key":"k","distinct_id":"install-1","person_properties":{}})");
}

// The unmodified request is checked first, so a refusal in the table comes from the case's change
// and not from the base request.
TEST(FlagFetchWire, InconsistentRequestsAreRefusedBeforeSending) {
  const std::string fp(64, 'f');
  EXPECT_TRUE(isConsistentFlagFetchRequest(consistentRequest(), fp));
  struct Case {
    std::string_view name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(FlagFetchRequest&);
  };
  const Case cases[] = {
      {"identity of another subject", [](FlagFetchRequest& r) { r.distinctId = "someone-else"; }},
      {"fifth property",
       [](FlagFetchRequest& r) {
         r.personProperties = {
             {"app_platform", "a"}, {"platform", "b"}, {"app_version", "c"}, {"update_channel", "d"}, {"x", "e"}};
       }},
      {"unknown property key",
       [](FlagFetchRequest& r) {
         r.personProperties = {{"email", "a@b"}};
       }},
      {"no flag keys", [](FlagFetchRequest& r) { r.flagKeys.clear(); }},
      {"repeated flag key",
       [](FlagFetchRequest& r) {
         r.flagKeys = {"windows-a", "windows-a"};
       }},
      {"unprefixed flag key", [](FlagFetchRequest& r) { r.flagKeys = {"notes"}; }},
      {"empty distinct id", [](FlagFetchRequest& r) { r.distinctId.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new request, so changes do not pile up from one row to the next.
    FlagFetchRequest request = consistentRequest();
    c.change(request);
    EXPECT_FALSE(isConsistentFlagFetchRequest(request, fp));
  }
  // Here the request is intact and the expected project differs: its identity was made with 64
  // times 'f', while the caller passes 64 times 'e'.
  EXPECT_FALSE(isConsistentFlagFetchRequest(consistentRequest(), std::string(64, 'e')));
}

// Builds a response that is valid apart from its depth. nested(1) puts 0 directly in member x, and
// nested(3) gives [[0]], so the number of brackets is levels minus one.
std::string nested(int levels) {
  // A value at `levels` below the top-level object's members (members are at level 1).
  std::string open, close;
  for (int i = 1; i < levels; ++i) {
    open += "[";
    close += "]";
  }
  return R"({"flags":{},"errorsWhileComputingFlags":false,"x":)" + open + "0" + close + "}";
}

// Separates answers that are refused whole from those that lose single flags. A requested key that
// is absent still gives complete, an unusable entry beside a usable one gives partial, and broken
// structure gives failed with no entries.
TEST(FlagFetchWire, DecodeIsStrict) {
  const std::vector<std::string> keys{"windows-a", "windows-b"};
  struct Case {
    std::string_view name;
    std::string body;
    FlagFetchStatus status;
    FlagFetchFailure failure;
    std::vector<FlagFetchEntry> entries;
  };
  // Writes one well-formed member whose name and inner key agree, for example
  // "windows-a":{"key":"windows-a","enabled":true}. Cases about a faulty member write it out
  // themselves.
  const auto ok = [](const char* key, bool on) {
    return std::string("\"") + key + R"(":{"key":")" + key + R"(","enabled":)" + (on ? "true" : "false") + "}";
  };
  // The quota case carries a usable windows-a entry on purpose: the expected result is still
  // failed with no entries, so the quota notice takes precedence. The depth pair marks the limit
  // at level 16.
  const Case cases[] = {
      {"empty flags, no errors",
       R"({"flags":{},"errorsWhileComputingFlags":false})",
       FlagFetchStatus::complete,
       FlagFetchFailure::none,
       {}},
      {"empty flags with errors",
       R"({"flags":{},"errorsWhileComputingFlags":true})",
       FlagFetchStatus::failed,
       FlagFetchFailure::invalidResponse,
       {}},
      {"errors flag missing", R"({"flags":{}})", FlagFetchStatus::failed, FlagFetchFailure::invalidResponse, {}},
      {"errors flag a string",
       R"({"flags":{},"errorsWhileComputingFlags":"no"})",
       FlagFetchStatus::failed,
       FlagFetchFailure::invalidResponse,
       {}},
      {"only the second key returned",
       R"({"flags":{)" + ok("windows-b", true) + R"(},"errorsWhileComputingFlags":false})",
       FlagFetchStatus::complete,
       FlagFetchFailure::none,
       {{"windows-b", true}}},
      {"variant drops the flag",
       R"({"flags":{)" + ok("windows-a", false) +
           R"(,"windows-b":{"key":"windows-b","enabled":true,"variant":"x"}},"errorsWhileComputingFlags":false})",
       FlagFetchStatus::partial,
       FlagFetchFailure::none,
       {{"windows-a", false}}},
      {"member name and key differ",
       R"({"flags":{"windows-a":{"key":"windows-b","enabled":true}},"errorsWhileComputingFlags":false})",
       FlagFetchStatus::failed,
       FlagFetchFailure::invalidResponse,
       {}},
      {"repeated key",
       R"({"flags":{},"flags":{},"errorsWhileComputingFlags":false})",
       FlagFetchStatus::failed,
       FlagFetchFailure::invalidResponse,
       {}},
      {"quota element a number",
       R"({"quotaLimited":[1],"flags":{},"errorsWhileComputingFlags":false})",
       FlagFetchStatus::failed,
       FlagFetchFailure::invalidResponse,
       {}},
      {"quota limited wins",
       R"({"quotaLimited":["feature_flags"],"flags":{)" + ok("windows-a", true) +
           R"(},"errorsWhileComputingFlags":false})",
       FlagFetchStatus::failed,
       FlagFetchFailure::quotaLimited,
       {}},
      {"holdout reason kept",
       R"({"flags":{"windows-a":{"key":"windows-a","enabled":true,"reason":{"code":"holdout_condition_value"}}},"errorsWhileComputingFlags":false})",
       FlagFetchStatus::complete,
       FlagFetchFailure::none,
       {{"windows-a", true}}},
      {"unknown reason code",
       R"({"flags":{)" + ok("windows-a", true) +
           R"(,"windows-b":{"key":"windows-b","enabled":true,"reason":{"code":"new_code"}}},"errorsWhileComputingFlags":false})",
       FlagFetchStatus::partial,
       FlagFetchFailure::none,
       {{"windows-a", true}}},
      {"null reason kept",
       R"({"flags":{"windows-a":{"key":"windows-a","enabled":false,"reason":null}},"errorsWhileComputingFlags":false})",
       FlagFetchStatus::complete,
       FlagFetchFailure::none,
       {{"windows-a", false}}},
      {"level 16 accepted", nested(16), FlagFetchStatus::complete, FlagFetchFailure::none, {}},
      {"level 17 refused", nested(17), FlagFetchStatus::failed, FlagFetchFailure::invalidResponse, {}},
      {"not an object", "[]", FlagFetchStatus::failed, FlagFetchFailure::invalidResponse, {}},
      {"trailing garbage",
       R"({"flags":{},"errorsWhileComputingFlags":false} x)",
       FlagFetchStatus::failed,
       FlagFetchFailure::invalidResponse,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FlagFetchResult result = decode(c.body, keys);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.entries, c.entries);
  }
}

TEST(FlagFetchWire, BodySizeLimitIsExact) {
  const std::string head = R"({"flags":{},"errorsWhileComputingFlags":false,"pad":")";
  const std::string tail = "\"}";
  // The padding fills whatever head and tail leave over, which brings the body to exactly
  // maxFlagResponseBytes.
  std::string body = head + std::string(maxFlagResponseBytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(body.size(), maxFlagResponseBytes);
  EXPECT_EQ(decode(body, {"windows-a"}).status, FlagFetchStatus::complete);
  // The extra byte goes inside the pad string, so the body remains valid JSON and its size is the
  // sole reason for refusal. Appending it at the end would test trailing garbage instead.
  body.insert(head.size(), "x");
  EXPECT_EQ(decode(body, {"windows-a"}).failure, FlagFetchFailure::invalidResponse);
}

}  // namespace
}  // namespace murmurquill
