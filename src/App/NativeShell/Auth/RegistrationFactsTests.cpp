/*
 * Tests the registration rules in two layers. The first group calls the two functions directly
 * with a fixed time, altering one member of a valid fact per case. The second runs a real host
 * against a scripted page: FactRig leaves requests waiting, reports facts for them as the page
 * would, and a recording sink shows which ones got through. Request numbers follow the order in
 * which the requests were made, so the steps of the host test depend on one another.
 */
#include "App/NativeShell/Auth/RegistrationFacts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <string>
#include <vector>

#include "App/NativeShell/Auth/AuthPagePeer.h"
#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Passed in as the current time, so the limits around 60 s do not depend on the machine's clock.
constexpr std::int64_t factNow = 1740823200000;

// Satisfies every rule when checked against method "email" and factNow. Each case changes one
// member, so a refusal can be put down to that member alone.
json validFact() {
  return {{"userId", "user_2abc"},
          {"signUpId", "sua_9-x_Y"},
          {"sessionId", "sess_Q1"},
          {"method", "email"},
          {"occurredAtMilliseconds", factNow - 5000},
          {"isBetaAccount", true}};
}

// The cases sit in pairs on either side of a limit, such as a sign-up id of 4 + 120 = 124
// characters accepted and one of 4 + 121 = 125 refused.
TEST(RegistrationFactCheck, FactsFollowTheIdentifierTimeAndMethodRules) {
  struct Case {
    const char* name;
    const char* member;
    json value;  // the member's new value; a discarded value removes it
    bool accepted;
  };
  // Five characters of prefix and 59 more make exactly 64, the longest user id accepted; one
  // further "a" tips it over.
  const std::string user64 = "user_" + std::string(59, 'a');
  const Case cases[] = {
      {"valid", "userId", "user_2abc", true},
      {"user id is only its prefix", "userId", "user_", false},
      {"user id of 64 characters", "userId", user64, true},
      {"user id of 65 characters", "userId", user64 + "a", false},
      {"user id of another prefix", "userId", "usr_2abc", false},
      {"sign-up id of 124 characters", "signUpId", "sua_" + std::string(120, 'b'), true},
      {"sign-up id of 125 characters", "signUpId", "sua_" + std::string(121, 'b'), false},
      {"session id of 125 characters", "sessionId", "sess_" + std::string(120, 'c'), true},
      {"session id of 126 characters", "sessionId", "sess_" + std::string(121, 'c'), false},
      {"session id with a dot", "sessionId", "sess_a.b", false},
      {"user id with a slash", "userId", "user_a/b", false},
      {"another method", "method", "google", false},
      {"method of another type", "method", 1, false},
      {"time 0", "occurredAtMilliseconds", 0, false},
      {"time 1", "occurredAtMilliseconds", 1, true},
      {"time with a fraction", "occurredAtMilliseconds", 1.5, false},
      {"time as text", "occurredAtMilliseconds", "1", false},
      {"time 59 s ahead", "occurredAtMilliseconds", factNow + 59000, true},
      {"time 60 s ahead", "occurredAtMilliseconds", factNow + 60000, true},
      {"time 61 s ahead", "occurredAtMilliseconds", factNow + 61000, false},
      {"time beyond 64 bits signed", "occurredAtMilliseconds", std::uint64_t{1} << 63, false},
      {"beta as text", "isBetaAccount", "yes", false},
      {"beta null", "isBetaAccount", nullptr, true},
      {"beta absent", "isBetaAccount", json(json::value_t::discarded), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json fact = validFact();
    // A discarded value stands for absence, because null is itself a value under test for
    // isBetaAccount.
    if (c.value.is_discarded()) {
      fact.erase(c.member);
    } else {
      fact[c.member] = c.value;
    }
    EXPECT_EQ(checkRegistrationFact(fact, "email", factNow).has_value(), c.accepted);
  }
  const auto passed = checkRegistrationFact(validFact(), "email", factNow);
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->account, "user_2abc");
  EXPECT_EQ(passed->authMethod, "email");
  EXPECT_EQ(passed->occurredAtMs, factNow - 5000);
  EXPECT_EQ(passed->beta, true);
  // The table shows only that a null beta is accepted; this shows that it arrives as unknown and
  // not as false.
  json unknownBeta = validFact();
  unknownBeta["isBetaAccount"] = nullptr;
  EXPECT_EQ(checkRegistrationFact(unknownBeta, "email", factNow)->beta, std::nullopt);
}

// Absence has to throw where a bad value gives an empty result, since the host answers the page
// differently for the two.
TEST(RegistrationFactCheck, MissingMembersAreMalformedCallsNotRefusals) {
  for (const char* member : {"userId", "signUpId", "sessionId", "method", "occurredAtMilliseconds"}) {
    SCOPED_TRACE(member);
    json fact = validFact();
    fact.erase(member);
    EXPECT_THROW(checkRegistrationFact(fact, "email", factNow), std::exception);
  }
  // The user and sign-up ids stay valid, so the check gets as far as the numeric session id and
  // throws there.
  json numericId = validFact();
  numericId["sessionId"] = 5;
  EXPECT_THROW(checkRegistrationFact(numericId, "email", factNow), std::exception);
  EXPECT_THROW(checkRegistrationFact(json::array(), "email", factNow), std::exception);
}

TEST(RegistrationFactCheck, OnlyRequestsThatCanCreateAnAccountHaveAMethod) {
  EXPECT_EQ(registrationMethodOf("signInWithGoogle", json::object()), "google");
  EXPECT_EQ(registrationMethodOf("signUpWithEmail", json::object()), "email");
  EXPECT_EQ(registrationMethodOf("verifyEmailCode", {{"purpose", "signUp"}}), "email");
  EXPECT_EQ(registrationMethodOf("verifyEmailCode", {{"purpose", "signIn"}}), "");
  EXPECT_EQ(registrationMethodOf("signInWithPassword", json::object()), "");
}

// --- through the host --------------------------------------------------------------------------

struct RecordingFactSink final : IRegistrationFactSink {
  // Keeps a copy of each fact and reports it as recorded, so a false reply in the host test comes
  // from the host and not from the sink.
  bool recordRegistrationFact(const RegistrationFact& fact) override {
    facts.push_back(fact);
    return true;
  }
  std::vector<RegistrationFact> facts;
};

class FactRig : public testing::HostRig {
 public:
  // The page factory captures this and fills peers, a member constructed after the base class, so
  // it may run only once the base constructor has finished.
  FactRig()
      : testing::HostRig("test", [this](const std::u16string&) {
          auto peer = std::make_shared<AuthPagePeer>(AuthPagePeer::Options{});
          peers.push_back(peer);
          return peer;
        }) {}
  // The newest page. Needs a page to exist already, because back() on an empty vector is
  // undefined.
  std::shared_ptr<AuthPagePeer> peer() const { return peers.back(); }
  // Leaves a request of `operation` waiting for the page's answer.
  std::future<std::optional<json>> pending(const std::string& operation, json params, std::size_t number) {
    // The call runs on a thread of its own, leaving the test thread free to settle the rig while
    // the request waits for its answer.
    auto future =
        std::async(std::launch::async, [this, operation, params] { return host->call(operation, params, {}); });
    // Here number is the total of requests the page has seen, not those added by this call. The
    // loop gives up after 5000 rounds of about 1 ms, so a request that never arrives fails the
    // expectation below instead of hanging the test.
    for (int i = 0; i < 5000 && peer()->requests().size() < number; ++i) {
      settle();
      future.wait_for(1ms);
    }
    EXPECT_EQ(peer()->requests().size(), number);
    return future;
  }
  // The page reports `fact` for request `requestId`; the reply's result, or "error".
  json report(std::uint64_t requestId, const json& fact) {
    const auto call = peer()->callHost("registration", {{"requestId", requestId}, {"fact", fact}});
    settle();
    const auto reply = peer()->replyTo(call);
    if (!reply) return "no reply";
    // An error reply is folded into the text "error", which keeps it distinct from a result of
    // false.
    return (*reply)["error"] == true ? json("error") : (*reply)["result"];
  }
  std::vector<std::shared_ptr<AuthPagePeer>> peers;
};

TEST(RegistrationFactBridgeTest, AFactReachesTheSinkOnlyWhileItsRequestCanStillCreateTheAccount) {
  FactRig rig;
  auto sink = std::make_shared<RecordingFactSink>();
  rig.attach();
  json fact = validFact();
  // The host is not handed factNow, so the fact is dated by the system clock to fall within the
  // permitted time.
  fact["occurredAtMilliseconds"] = platform::systemTimeMs();
  // These become requests 1 and 2, the ids used in the reports below. Both must still be open
  // then, or a refusal could come from completion instead of the rule being tested.
  auto signUp = rig.pending("verifyEmailCode", {{"purpose", "signUp"}, {"code", "1"}}, 1);
  auto password = rig.pending("signInWithPassword", {{"email", "a@b.c"}}, 2);

  EXPECT_EQ(rig.report(1, fact), false) << "no sink yet";
  rig.host->setRegistrationFactSink(sink);
  // The same fact that was just refused now passes, so the earlier refusal used nothing up and the
  // sink was the sole difference.
  EXPECT_EQ(rig.report(1, fact), true);
  ASSERT_EQ(sink->facts.size(), 1u);
  EXPECT_EQ(sink->facts[0].account, "user_2abc");
  EXPECT_EQ(sink->facts[0].authMethod, "email");

  json google = fact;
  google["method"] = "google";
  EXPECT_EQ(rig.report(1, google), false) << "not the request's method";
  EXPECT_EQ(rig.report(2, fact), false) << "a password sign-in creates no account";
  EXPECT_EQ(rig.report(9, fact), false) << "no such request";
  // The request and sink are both good here, so the throw from the check is what turns the reply
  // into an error.
  json missing = fact;
  missing.erase("signUpId");
  EXPECT_EQ(rig.report(1, missing), "error");
  EXPECT_EQ(sink->facts.size(), 1u) << "nothing else reached the sink";

  // A failed answer completes a request as well. Both calls are waited for before the next report,
  // so request 1 is certain to be over by then.
  rig.peer()->respond(1, {{"status", "failed"}, {"failure", "network"}});
  rig.peer()->respond(2, {{"status", "failed"}, {"failure", "network"}});
  while (signUp.wait_for(1ms) != std::future_status::ready) rig.settle();
  while (password.wait_for(1ms) != std::future_status::ready) rig.settle();
  EXPECT_EQ(rig.report(1, fact), false) << "the request is complete";

  auto signUpAgain = rig.pending("signUpWithEmail", {{"email", "a@b.c"}}, 3);
  // Drops the test's only owning pointer. The refusal that follows shows that the host does not
  // keep the sink alive, even with a suitable request pending.
  sink.reset();
  EXPECT_EQ(rig.report(3, fact), false) << "the sink is gone";
  // Request 3 never gets an answer from the page, so shutdown is what ends it. The wait matters
  // because a future from std::async blocks in its destructor until the call returns, and by then
  // nothing would be settling the rig.
  rig.host->shutdown();
  while (signUpAgain.wait_for(1ms) != std::future_status::ready) rig.settle();
}

}  // namespace
}  // namespace murmurquill
