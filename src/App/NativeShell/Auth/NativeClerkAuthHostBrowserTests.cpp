// The two sign-ins that leave the hidden page for the user's browser: the Google sign-in that
// returns through the application's callback link, and the desktop-browser sign-in whose attempt
// the host follows, commits and cancels at the backend.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "App/NativeShell/Auth/AuthPagePeer.h"
#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/DesktopAttemptCancel.h"
#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "platform/core/Environment.h"
#include "platform/core/Utf.h"
#include "platform/process/SystemBrowser.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The two identifiers must keep a form that desktop.track takes; the tests show it refusing the
// text "short" as an attempt id. They must also differ, because tracking attemptB after attemptA
// is what makes the host cancel attemptA.
const std::string attemptA = "0f8e6d4c-2b1a-4c3d-9e8f-7a6b5c4d3e2f";
const std::string attemptB = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d";
const std::string attemptSecret = "Zx2_Xz0-Zl4Ah7Lm0Ed4Th9Ri3Eu7Va4ZaAeEsAbXrC";  // 43
// The length matters: the launch test takes this key of 43 characters and sees keys of 42 and 44
// refused.
const std::string browserKey(43, 'k');
// Must stay below browserKey, since objects at namespace scope are initialised in the order of
// their definition within a file.
const std::string launchAddress = "https://api.test.murmurquill.com/auth/desktop/sign-in?browser_key=" + browserKey;

// The parts of one backend call that the tests compare, held as UTF-8 so they can be checked
// against plain string literals.
struct SentAttemptRequest {
  std::string url;
  std::string method;
  std::string body;
  std::string authorization;
};

// A host whose page is a C++ peer that withholds every request until the test answers it, whose
// browser is scripted, and whose backend calls are recorded instead of sent.
class BrowserFlowRig : public testing::HostRig {
 public:
  // Both lambdas capture the rig before its own members exist. The second only stores another
  // lambda, but the page factory appends to peers, so the page must not be created before the
  // constructor body calls attach().
  BrowserFlowRig()
      : testing::HostRig(
            "test",
            [this](const std::u16string&) {
              // Every request waits for the test, but a discarded session is signed out at once.
              AuthPagePeer::Options options;
              // An empty optional leaves the request unanswered, so a test decides when and how
              // the sign-in ends. The discard is the exception: the host asks for it by itself
              // after a failed commit, and no test responds to it.
              options.answer = [](const std::string& operation, const json&, std::uint64_t) -> std::optional<json> {
                if (operation == "discardSession") return json{{"status", "signedOut"}};
                return std::nullopt;
              };
              auto peer = std::make_shared<AuthPagePeer>(options);
              // The rig keeps every page it hands out, so a test can still inspect the requests,
              // replies and events after the host has been given the peer.
              peers.push_back(peer);
              return peer;
            },
            [this](NativeClerkAuthHostOptions& options) {
              // May be called away from the test's thread, so the lock covers the append to
              // sentRequests. The stop token is ignored because the answer comes at once.
              options.sendDesktopAttemptRequest = [this](NativeAuthHttpRequest request, std::stop_token) {
                std::lock_guard lock(sentMutex);
                // Text that cannot be converted is recorded as empty, so a broken address shows up
                // as a failed comparison in the test and not as an exception inside the host's
                // call.
                SentAttemptRequest sent{platform::utf16ToUtf8(request.url).value_or(""),
                                        platform::utf16ToUtf8(request.method).value_or(""), request.body, ""};
                // Only the Authorization value is kept, and it stays empty when the request has no
                // such header. The name is compared with its exact capitals.
                for (const auto& [name, value] : request.headers) {
                  if (name == u"Authorization") sent.authorization = value;
                }
                sentRequests.push_back(sent);
                NativeAuthHttpResponse response;
                response.status = backendStatus;
                response.body = R"({"ok":true})";
                response.headers = "Content-Type: application/json\r\n";
                return response;
              };
            }) {
    // The tests compare with fixed hosts of the "test" environment, so a value set on the machine
    // for one of these names must not reach the host. They are unset before attach() and stay so
    // until the rig's members go.
    for (const char* name : {"MURMURQUILL_SERVICE_SETTINGS", "MURMURQUILL_API_HOST", "MURMURQUILL_AUTH_FRONTEND_HOST",
                             "MURMURQUILL_GOOGLE_ACCOUNTS_HOST"}) {
      cleared.push_back(std::make_unique<platform::ScopedEnvironmentVariable>(name, std::nullopt));
    }
    attach();
  }
  // The calls still waiting end with the host, before the rig's members go.
  ~BrowserFlowRig() {
    // The shutdown has to come first: a test may leave sign-ins that the page never answered, and
    // the loop below would wait for them without end.
    host->shutdown();
    for (auto& call : calls) {
      // A future whose result finish() has already taken is no longer valid, and waiting on it
      // would be undefined behaviour.
      if (!call.valid()) continue;
      while (call.wait_for(1ms) != std::future_status::ready) settle();
    }
    settle();
  }
  // The newest page the factory made. It needs at least one, which attach() in the constructor
  // provides.
  std::shared_ptr<AuthPagePeer> peer() const { return peers.back(); }

  // Starts `operation` on a worker thread and waits until the page holds its request; returns
  // the request id.
  std::uint64_t begin(const std::string& operation, std::stop_token stop = {}) {
    // The count is taken before the worker starts; otherwise a fast request could already be
    // included and the loop would wait for a second one.
    const std::size_t before = peer()->requests().size();
    // The operation and the stop token are captured by value because the worker goes on running
    // after begin() has returned and its arguments are gone.
    calls.push_back(std::async(std::launch::async,
                               [this, operation, stop] { return host->call(operation, json::object(), stop); }));
    // Each round lets queued work run and then waits up to 1 ms for the call, so a request that
    // never comes ends the loop after some seconds instead of hanging the test. A call that
    // finishes early makes the wait return at once.
    for (int i = 0; i < 5000 && peer()->requests().size() == before; ++i) {
      settle();
      calls.back().wait_for(1ms);
    }
    // Exactly one new request is expected, since back() below is taken to be the one this call
    // made.
    EXPECT_EQ(peer()->requests().size(), before + 1);
    return peer()->requests().back()["request"]["requestId"].get<std::uint64_t>();
  }
  // The index counts the begin() calls of the test from 0. get() empties the future, so each index
  // can be finished once. The loop has no time limit: the test must first have answered the
  // request or ended it in another way.
  std::optional<json> finish(std::size_t index = 0) {
    while (calls[index].wait_for(1ms) != std::future_status::ready) settle();
    settle();
    return calls[index].get();
  }
  // Makes a page call and returns its reply once the host has given one.
  json pageCall(const std::string& method, const json& params) {
    // For calls answered within one settle(). A call whose reply is held back, such as an accepted
    // oauth.open, gives null here, so tests that follow such a call use callHost and keep its id.
    const auto id = peer()->callHost(method, params);
    settle();
    const auto reply = peer()->replyTo(id);
    return reply ? *reply : json();
  }
  // Null, which pageCall gives for a call without a reply, is not an object and counts as not
  // failed.
  static bool failed(const json& reply) { return reply.is_object() && reply.value("error", false); }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> out;
    for (const auto& e : peer()->events()) out.push_back(e.value("event", std::string()));
    return out;
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& d : observer->diagnostics) out.push_back(d.phase);
    return out;
  }
  std::size_t countPhase(const std::string& phase) const {
    const auto all = phases();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), phase));
  }
  // Returns a copy made under the lock, so a test can go through it while the host may still be
  // recording calls.
  std::vector<SentAttemptRequest> sent() {
    std::lock_guard lock(sentMutex);
    return sentRequests;
  }
  // The browser sign-in's page steps up to a delivered ticket for `userId`.
  void prepareDesktop(std::uint64_t requestId, const std::string& userId, std::int64_t budgetMs = 30000) {
    ASSERT_FALSE(failed(pageCall("desktop.options", {{"requestId", requestId}})));
    ASSERT_FALSE(failed(
        pageCall("desktop.track", {{"requestId", requestId}, {"attemptId", attemptA}, {"secret", attemptSecret}})));
    ASSERT_FALSE(failed(pageCall("desktop.launch", {{"requestId", requestId}, {"url", launchAddress}})));
    ASSERT_FALSE(failed(pageCall("desktop.stage", {{"requestId", requestId}, {"stage", "waiting"}})));
    ASSERT_FALSE(failed(pageCall("desktop.stage", {{"requestId", requestId}, {"stage", "exchanging"}})));
    ASSERT_FALSE(failed(pageCall("desktop.prepared", {{"requestId", requestId}, {"userId", userId}})));
    // Two limits are given: the budget, and a deadline 60 s ahead. With the default budget of
    // 30000 ms the budget is the shorter one, and the test with an expired commit relies on this
    // by passing 5000.
    ASSERT_FALSE(failed(pageCall(
        "desktop.delivered",
        {{"requestId", requestId}, {"budgetMs", budgetMs}, {"deadlineUptimeMs", platform::tickCount64() + 60000}})));
  }
  // The session id here is the one a failed commit must discard. A test that wants a mismatch
  // passes another userId than it gave to prepareDesktop.
  static json freshSignIn(const std::string& userId) {
    return {{"status", "signedIn"},
            {"freshlyAuthenticated", true},
            {"sessionId", "sess_browser1"},
            {"profile", {{"userId", userId}, {"email", "ada@example.com"}}}};
  }

  std::vector<std::shared_ptr<AuthPagePeer>> peers;
  // Members are destroyed in reverse order, so sentRequests and sentMutex go before these futures.
  // The destructor must therefore have finished every call in its body, or a worker could still
  // use them.
  std::vector<std::future<std::optional<json>>> calls;
  std::mutex sentMutex;
  std::vector<SentAttemptRequest> sentRequests;
  std::uint32_t backendStatus = 200;
  bool browserOpens = true;
  // browserOpens is read at each launch, not at construction, so a test can set it to false after
  // the rig is built and before the page opens an address.
  platform::process::ScopedBrowserLaunchScript browser{[this](const std::u16string&) { return browserOpens; }};
  std::vector<std::unique_ptr<platform::ScopedEnvironmentVariable>> cleared;
};

// The redirect_uri names the frontend host and not the application's own link. For such an address
// the host does not compare the state: a later test answers it with a callback that has no state
// and sees it accepted.
const std::string googleAddress =
    "https://accounts.google.com/o/oauth2/v2/auth?client_id=c&redirect_uri=https%3A%2F%2Fclerk.test.murmurquill.com%2Fv1"
    "%2Foauth_callback&state=s1";

// ---- Google sign-in ----

TEST(BrowserSignInTest, GoogleSignInOpensTheCheckedAddressOnceAndAValidCallbackAnswersTheOpenCall) {
  BrowserFlowRig rig;
  EXPECT_TRUE(BrowserFlowRig::failed(rig.pageCall("oauth.redirect", json::object())))
      << "no Google request is pending yet";
  const auto requestId = rig.begin("signInWithGoogle");
  const json redirect = rig.pageCall("oauth.redirect", json::object());
  EXPECT_EQ(redirect["result"], "murmurquill://auth/");
  // callHost is used because the reply must stay out until the callback comes; its id serves to
  // look for the reply before and after.
  const auto openCall = rig.peer()->callHost("oauth.open", {{"url", googleAddress}});
  rig.settle();
  EXPECT_FALSE(rig.peer()->replyTo(openCall)) << "the open call waits for the callback";
  ASSERT_EQ(rig.browser.launched().size(), 1u);
  EXPECT_EQ(rig.browser.launched()[0], platform::utf8ToUtf16(googleAddress).value());
  EXPECT_EQ(rig.countPhase("oauth.browser_opened"), 1u);

  const std::u16string callback = u"murmurquill://auth/?code=abc&state=s1";
  // True means that the link was taken. The page gets its reply from queued work, so settle() must
  // run before it is looked up.
  EXPECT_TRUE(rig.host->handleAuthCallback(callback));
  rig.settle();
  const auto reply = rig.peer()->replyTo(openCall);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"], false);
  EXPECT_EQ((*reply)["result"], (json{{"callbackUrl", "murmurquill://auth/?code=abc&state=s1"}}));
  EXPECT_EQ(rig.countPhase("oauth.callback_received"), 1u);

  // The call is closed: the same link again is unexpected.
  EXPECT_FALSE(rig.host->handleAuthCallback(callback));
  // The link itself is valid, but with no open call left it is reported as unexpected and not as
  // invalid, and the page gets no second reply.
  EXPECT_EQ(rig.observer->diagnostics.back().code, "oauth_callback_unexpected");
  EXPECT_EQ(rig.peer()->repliesTo(openCall), 1u);

  // The callback only answers the open call. The sign-in itself stays pending until the page
  // responds to the original request.
  rig.peer()->respond(requestId,
                      {{"status", "signedIn"}, {"sessionId", "sess_g1"}, {"profile", {{"userId", "user_g"}}}});
  const auto result = rig.finish();
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["status"], "signedIn");
  EXPECT_EQ(rig.browser.launched().size(), 1u);
}

TEST(BrowserSignInTest, CallbacksThatFailTheChecksLeaveTheCallOpenUntilAValidOne) {
  BrowserFlowRig rig;
  EXPECT_FALSE(rig.host->handleAuthCallback(u"murmurquill://auth/?code=early"));
  EXPECT_EQ(rig.observer->diagnostics.back().code, "oauth_callback_unexpected") << "no call is open";
  rig.begin("signInWithGoogle");
  const auto openCall = rig.peer()->callHost("oauth.open", {{"url", googleAddress}});
  rig.settle();
  // Each link departs from the accepted form in one respect: the path, the host, a user name, a
  // user name with password, a port and the scheme. They are reported as invalid, under the
  // operation of the pending sign-in, while a link without an open call is unexpected.
  for (const std::u16string link :
       {u"murmurquill://auth/callback?code=1", u"murmurquill://other/?code=1", u"murmurquill://eve@auth/?code=1",
        u"murmurquill://eve:pw@auth/?code=1", u"murmurquill://auth:8080/?code=1", u"https://auth/?code=1"}) {
    SCOPED_TRACE(platform::utf16ToUtf8(link).value());
    EXPECT_FALSE(rig.host->handleAuthCallback(link));
    EXPECT_EQ(rig.observer->diagnostics.back().code, "oauth_callback_invalid");
    EXPECT_EQ(rig.observer->diagnostics.back().operation, "signInWithGoogle");
  }
  // The prefix has 25 characters, so the link is 16409 units long. It is reported as unexpected
  // although a call is open, unlike the malformed links above.
  const std::u16string tooLong = u"murmurquill://auth/?code=" + std::u16string(16384, u'x');
  EXPECT_FALSE(rig.host->handleAuthCallback(tooLong));
  EXPECT_EQ(rig.observer->diagnostics.back().code, "oauth_callback_unexpected");
  rig.settle();
  EXPECT_FALSE(rig.peer()->replyTo(openCall));
  // Still within the 180 s the call may stay open, which shows that the refused links neither
  // closed it nor used up its one answer.
  rig.advance(170s);
  EXPECT_TRUE(rig.host->handleAuthCallback(u"murmurquill://auth/?code=late"));
  rig.settle();
  ASSERT_TRUE(rig.peer()->replyTo(openCall));
  EXPECT_EQ((*rig.peer()->replyTo(openCall))["result"]["callbackUrl"], "murmurquill://auth/?code=late");
  // The clock now stands at 190 s, past the moment at which the timeout would have come. A timer
  // still running would add a second reply.
  rig.advance(20s);
  EXPECT_EQ(rig.peer()->repliesTo(openCall), 1u) << "the stopped timer answers nothing";
}

TEST(BrowserSignInTest, AProviderThatAnswersTheApplicationDirectlyMustEchoTheState) {
  BrowserFlowRig rig;
  rig.begin("signInWithGoogle");
  // Here redirect_uri, once decoded, is the application's own link, so the provider's answer
  // reaches the host directly. The host then compares the callback's state with the one in this
  // address and refuses a different or absent one.
  const std::string direct =
      "https://accounts.google.com/o/oauth2/v2/auth?redirect_uri=murmurquill%3A%2F%2Fauth%2F&state=n0nce";
  const auto openCall = rig.peer()->callHost("oauth.open", {{"url", direct}});
  rig.settle();
  EXPECT_FALSE(rig.host->handleAuthCallback(u"murmurquill://auth/?code=1&state=forged"));
  EXPECT_FALSE(rig.host->handleAuthCallback(u"murmurquill://auth/?code=1"));
  EXPECT_EQ(rig.observer->diagnostics.back().code, "oauth_callback_invalid");
  rig.settle();
  EXPECT_FALSE(rig.peer()->replyTo(openCall));
  EXPECT_TRUE(rig.host->handleAuthCallback(u"murmurquill://auth/?code=1&state=n0nce"));
}

TEST(BrowserSignInTest, OnlyHttpsAddressesOfTheGoogleAndFrontendHostsAreOpened) {
  struct Case {
    const char* name;
    std::string url;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"Google", googleAddress, true},
      {"the environment's frontend host", "https://clerk.test.murmurquill.com/v1/oauth?x=1", true},
      {"port 8443", "https://accounts.google.com:8443/o/oauth2/v2/auth", false},
      {"http", "http://accounts.google.com/o/oauth2/v2/auth", false},
      {"another host", "https://accounts.example.com/o/oauth2/v2/auth", false},
      {"the other environment's frontend host", "https://clerk.murmurquill.com/v1/oauth", false},
      {"a user name", "https://eve@accounts.google.com/", false},
      {"the application's scheme", "murmurquill://auth/", false},
      {"longer than 16384 units", "https://accounts.google.com/" + std::string(16384, 'a'), false},
  };
  // Every case gets its own rig, since an accepted address leaves an open call that would make the
  // next one fail for another reason. The Google request is begun first, so a refusal can only
  // come from the address.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserFlowRig rig;
    rig.begin("signInWithGoogle");
    const auto openCall = rig.peer()->callHost("oauth.open", {{"url", c.url}});
    rig.settle();
    const auto reply = rig.peer()->replyTo(openCall);
    // An accepted call has no reply yet, because it waits for the callback; a reply at this point
    // means refusal. The refusal has an empty error code, unlike the calls that end later with an
    // oauth code.
    EXPECT_EQ(!reply, c.accepted);
    if (reply) {
      EXPECT_EQ((*reply)["error"], true);
      EXPECT_EQ((*reply)["errorCode"], "");
    }
    EXPECT_EQ(rig.browser.launched().size(), c.accepted ? 1u : 0u);
  }
}

TEST(BrowserSignInTest, OneOpenCallAtATimeAndOnlyForAPendingGoogleRequest) {
  BrowserFlowRig rig;
  EXPECT_TRUE(BrowserFlowRig::failed(rig.pageCall("oauth.open", {{"url", googleAddress}})));
  // With only a browser sign-in pending the call is refused. The Google request begun next runs
  // beside it, and the host then finds the right one.
  rig.begin("signInWithBrowser");
  EXPECT_TRUE(BrowserFlowRig::failed(rig.pageCall("oauth.open", {{"url", googleAddress}})))
      << "a browser request is no Google request";
  rig.begin("signInWithGoogle");
  const auto first = rig.peer()->callHost("oauth.open", {{"url", googleAddress}});
  rig.settle();
  EXPECT_TRUE(BrowserFlowRig::failed(rig.pageCall("oauth.open", {{"url", googleAddress}})));
  EXPECT_FALSE(rig.peer()->replyTo(first)) << "the first stays open";
  // One launch for four calls: none of the three refused ones reached the browser.
  EXPECT_EQ(rig.browser.launched().size(), 1u);
}

// One way for an open call to end. The function runs when 179 s have passed, and the code is
// expected both in the page's reply and in the last diagnostic record.
struct OAuthEndCase {
  const char* name;
  std::function<void(BrowserFlowRig&)> end;
  const char* code;
};

TEST(BrowserSignInTest, TheOpenCallEndsWithTheCodeOfTimeoutCancellationOrABrowserThatDidNotOpen) {
  const std::vector<OAuthEndCase> cases = {
      {"180 s without a callback (179 s have passed)", [](BrowserFlowRig& rig) { rig.advance(1s); },
       "oauth_callback_timeout"},
      {"cancelled by the page",
       [](BrowserFlowRig& rig) { EXPECT_FALSE(BrowserFlowRig::failed(rig.pageCall("oauth.cancel", json::object()))); },
       "oauth_cancelled"},
      {"cancelled by the shell", [](BrowserFlowRig& rig) { rig.host->cancelBrowserAuthentication(); },
       "oauth_cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserFlowRig rig;
    rig.begin("signInWithGoogle");
    const auto openCall = rig.peer()->callHost("oauth.open", {{"url", googleAddress}});
    rig.settle();
    // One second short of the limit, so the first case needs only 1 s more (179 + 1 = 180) and the
    // others show that a cancellation works late in the wait too.
    rig.advance(179s);
    EXPECT_FALSE(rig.peer()->replyTo(openCall));
    c.end(rig);
    rig.settle();
    const auto reply = rig.peer()->replyTo(openCall);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["error"], true);
    EXPECT_EQ((*reply)["errorCode"], c.code);
    EXPECT_EQ(rig.observer->diagnostics.back().phase, "oauth.end");
    EXPECT_EQ(rig.observer->diagnostics.back().code, c.code);
    const auto events = rig.eventNames();
    // The page is sent this event once for either kind of cancellation, its own included, and not
    // for a timeout.
    EXPECT_EQ(std::count(events.begin(), events.end(), "oauth.cancelled"),
              std::string(c.code) == "oauth_cancelled" ? 1 : 0);
    EXPECT_FALSE(rig.host->handleAuthCallback(u"murmurquill://auth/?code=1"));
  }
  // Kept out of the table because the call ends at once: there is no open call that could be seen
  // waiting for 179 s.
  BrowserFlowRig rig;
  rig.browserOpens = false;
  rig.begin("signInWithGoogle");
  const auto openCall = rig.peer()->callHost("oauth.open", {{"url", googleAddress}});
  rig.settle();
  const auto reply = rig.peer()->replyTo(openCall);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["errorCode"], "oauth_browser_open_failed");
}

TEST(BrowserSignInTest, TheGoogleRequestsResultClosesItsStillOpenCall) {
  BrowserFlowRig rig;
  const auto requestId = rig.begin("signInWithGoogle");
  const auto openCall = rig.peer()->callHost("oauth.open", {{"url", googleAddress}});
  rig.settle();
  // The page ends the sign-in without oauth.cancel. The host must close the open call itself, or
  // the page would keep waiting for a callback that no longer has a request.
  rig.peer()->respond(requestId, {{"status", "failed"}, {"failure", "cancelled"}});
  rig.finish();
  const auto reply = rig.peer()->replyTo(openCall);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["errorCode"], "oauth_cancelled");
}

// ---- desktop-browser sign-in ----

TEST(BrowserSignInTest, DesktopOptionsNameTheRequestAndOtherStepsMustNameTheSame) {
  BrowserFlowRig rig;
  // Three kinds of id are tried: 99 belongs to no request, the next is pending but a Google
  // sign-in, and the last is a pending browser sign-in, which is accepted.
  EXPECT_TRUE(BrowserFlowRig::failed(rig.pageCall("desktop.options", {{"requestId", 99}})));
  const auto google = rig.begin("signInWithGoogle");
  EXPECT_TRUE(BrowserFlowRig::failed(rig.pageCall("desktop.options", {{"requestId", google}})));
  const auto first = rig.begin("signInWithBrowser");
  const auto second = rig.begin("signInWithBrowser");
  const json options = rig.pageCall("desktop.options", {{"requestId", first}});
  ASSERT_FALSE(BrowserFlowRig::failed(options));
  EXPECT_EQ(options["result"]["origin"], "https://api.test.murmurquill.com");
  EXPECT_EQ(options["result"]["clientVersion"], std::string(applicationVersion()));
  // An exact comparison, so the tick count must not move between the reply and this line.
  EXPECT_EQ(options["result"]["uptimeMs"], platform::tickCount64());
  EXPECT_TRUE(BrowserFlowRig::failed(rig.pageCall("desktop.stage", {{"requestId", second}, {"stage", "waiting"}})))
      << "Browser request mismatch";
  EXPECT_TRUE(BrowserFlowRig::failed(
      rig.pageCall("desktop.track", {{"requestId", second}, {"attemptId", attemptA}, {"secret", attemptSecret}})));
  // Recovering is accepted for the second request although desktop.options named the first. The
  // list below holds this stage alone, so the refused "waiting" was not reported to the observer.
  EXPECT_FALSE(BrowserFlowRig::failed(rig.pageCall("desktop.recovering", {{"requestId", second}})));
  EXPECT_EQ(rig.observer->browserStages,
            std::vector<BrowserAuthenticationStage>{BrowserAuthenticationStage::recovering});
  // Values are checked as well as the request: an unknown stage and the user id "usr_1" are
  // refused, "user_1" is taken, and an unknown method gets an error reply instead of none.
  EXPECT_TRUE(BrowserFlowRig::failed(rig.pageCall("desktop.stage", {{"requestId", first}, {"stage", "ready"}})));
  EXPECT_TRUE(BrowserFlowRig::failed(rig.pageCall("desktop.prepared", {{"requestId", first}, {"userId", "usr_1"}})));
  EXPECT_FALSE(BrowserFlowRig::failed(rig.pageCall("desktop.prepared", {{"requestId", first}, {"userId", "user_1"}})));
  EXPECT_TRUE(BrowserFlowRig::failed(rig.pageCall("desktop.teleport", {{"requestId", first}})));
  EXPECT_TRUE(rig.browser.launched().empty());
}

TEST(BrowserSignInTest, OnlyTheBackendsSignInPageWithOneBrowserKeyIsLaunched) {
  struct Case {
    const char* name;
    std::string url;
    bool opened;
  };
  const std::string page = "https://api.test.murmurquill.com/auth/desktop/sign-in";
  const std::vector<Case> cases = {
      {"canonical", launchAddress, true},
      {"42-character key", page + "?browser_key=" + std::string(42, 'k'), false},
      {"44-character key", page + "?browser_key=" + std::string(44, 'k'), false},
      {"a second parameter", launchAddress + "&next=https://evil.example", false},
      {"another parameter name", page + "?browserkey=" + browserKey, false},
      {"no query", page, false},
      {"http", "http://api.test.murmurquill.com/auth/desktop/sign-in?browser_key=" + browserKey, false},
      {"port 8443", "https://api.test.murmurquill.com:8443/auth/desktop/sign-in?browser_key=" + browserKey, false},
      {"a fragment", launchAddress + "#x", false},
      {"a user name", "https://eve@api.test.murmurquill.com/auth/desktop/sign-in?browser_key=" + browserKey, false},
      {"another host", "https://api.murmurquill.com/auth/desktop/sign-in?browser_key=" + browserKey, false},
      {"another path", "https://api.test.murmurquill.com/auth/desktop/sign-in/x?browser_key=" + browserKey, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserFlowRig rig;
    const auto requestId = rig.begin("signInWithBrowser");
    rig.pageCall("desktop.options", {{"requestId", requestId}});
    const json reply = rig.pageCall("desktop.launch", {{"requestId", requestId}, {"url", c.url}});
    EXPECT_EQ(BrowserFlowRig::failed(reply), !c.opened);
    // The code is empty for a launched address and for a refused one; only the browser that does
    // not open, tested below, gives a code.
    EXPECT_EQ(reply["errorCode"], "");
    EXPECT_EQ(rig.browser.launched().size(), c.opened ? 1u : 0u);
    // A refused address leaves no record, since the browser was not tried. A browser that fails to
    // open does leave one, with the outcome "failure".
    EXPECT_EQ(rig.countPhase("desktop.browser_open"), c.opened ? 1u : 0u);
  }
  BrowserFlowRig rig;
  rig.browserOpens = false;
  const auto requestId = rig.begin("signInWithBrowser");
  rig.pageCall("desktop.options", {{"requestId", requestId}});
  const json reply = rig.pageCall("desktop.launch", {{"requestId", requestId}, {"url", launchAddress}});
  EXPECT_EQ(reply["errorCode"], "oauth_browser_open_failed");
  ASSERT_EQ(rig.countPhase("desktop.browser_open"), 1u);
  EXPECT_EQ(rig.observer->diagnostics.back().outcome, "failure");
}

TEST(BrowserSignInTest, TheDeliveredTicketsBudgetAndDeadlineAreChecked) {
  struct Case {
    const char* name;
    // Held as json so that a case can pass text where a number belongs.
    json budget;
    std::int64_t deadlineAhead;
    bool accepted;
  };
  // The cases mark the edges: a budget from 1 to 35000 ms is taken, 0 and 35001 are not, and the
  // deadline must lie ahead of the current tick count, so an equal one is refused.
  const std::vector<Case> cases = {
      {"budget 0", 0, 10000, false},           {"budget 35001", 35001, 10000, false},
      {"budget 35000", 35000, 10000, true},    {"budget 1", 1, 10000, true},
      {"deadline now", 30000, 0, false},       {"deadline passed", 30000, -5000, false},
      {"budget as text", "300", 10000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserFlowRig rig;
    const auto requestId = rig.begin("signInWithBrowser");
    rig.pageCall("desktop.options", {{"requestId", requestId}});
    const auto deadline = static_cast<std::int64_t>(platform::tickCount64()) + c.deadlineAhead;
    const json reply = rig.pageCall("desktop.delivered",
                                    {{"requestId", requestId}, {"budgetMs", c.budget}, {"deadlineUptimeMs", deadline}});
    EXPECT_EQ(BrowserFlowRig::failed(reply), !c.accepted);
    EXPECT_EQ(rig.countPhase("desktop.ticket_received"), c.accepted ? 1u : 0u);
  }
}

TEST(BrowserSignInTest, ASecondTrackedAttemptCancelsTheFirstAtTheBackend) {
  BrowserFlowRig rig;
  const auto requestId = rig.begin("signInWithBrowser");
  rig.pageCall("desktop.options", {{"requestId", requestId}});
  EXPECT_TRUE(BrowserFlowRig::failed(
      rig.pageCall("desktop.track", {{"requestId", requestId}, {"attemptId", "short"}, {"secret", attemptSecret}})));
  EXPECT_FALSE(BrowserFlowRig::failed(
      rig.pageCall("desktop.track", {{"requestId", requestId}, {"attemptId", attemptA}, {"secret", attemptSecret}})));
  // Neither the refused id nor the first tracked attempt causes a backend call. The refused one
  // also leaves no record, as the count of 1 below shows.
  EXPECT_TRUE(rig.sent().empty());
  ASSERT_EQ(rig.countPhase("desktop.attempt_linked"), 1u);
  EXPECT_EQ(rig.observer->diagnostics.back().attemptId, attemptA);
  EXPECT_FALSE(BrowserFlowRig::failed(
      rig.pageCall("desktop.track", {{"requestId", requestId}, {"attemptId", attemptB}, {"secret", attemptSecret}})));
  const auto sent = rig.sent();
  // The request names the first attempt and is authorised with the secret that was tracked, so the
  // host must keep both until the attempt is committed or cancelled. The second attempt is not
  // cancelled here.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "https://api.test.murmurquill.com/api/auth/desktop/attempts/" + attemptA + "/cancel");
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"contract_version":2,"reason":"app_exit"})");
  EXPECT_EQ(sent[0].authorization, "Bearer " + attemptSecret);
  // No line of the log carries the attempt's secret.
  for (const auto& line : rig.lines->lines()) EXPECT_EQ(line.find(attemptSecret), std::string::npos) << line;
}

TEST(BrowserSignInTest, AFreshBrowserSignInIsCommittedNativelyAndThePageToldOnceSignedIn) {
  BrowserFlowRig rig;
  // Stored beforehand so that its absence after the commit proves something; a failed commit
  // leaves it in place.
  rig.host->credentialStore().saveRecoveryState(R"({"attempt":"pending"})");
  const auto requestId = rig.begin("signInWithBrowser");
  rig.prepareDesktop(requestId, "user_1");
  EXPECT_EQ(rig.observer->browserStages,
            (std::vector<BrowserAuthenticationStage>{BrowserAuthenticationStage::waiting,
                                                     BrowserAuthenticationStage::exchanging}));
  // The user is the one given to desktop.prepared, which the commit requires. The page's result
  // has no desktopCommitted field; the host adds it.
  rig.peer()->respond(requestId, BrowserFlowRig::freshSignIn("user_1"));
  const auto result = rig.finish();
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["status"], "signedIn");
  EXPECT_EQ((*result)["desktopCommitted"], true);
  EXPECT_FALSE(rig.host->credentialStore().loadRecoveryState()) << "the recovery state is cleared";
  // desktop.creating is among the records although prepareDesktop sends no stage of that name.
  for (const char* stage : {"desktop.creating", "desktop.browser_open", "desktop.waiting", "desktop.exchanging",
                            "desktop.ticket_received", "desktop.commit"}) {
    EXPECT_EQ(rig.countPhase(stage), 1u) << stage;
  }
  EXPECT_EQ(rig.observer->diagnostics.back().phase, "desktop.commit");
  EXPECT_EQ(rig.observer->diagnostics.back().outcome, "success");

  // Committed: the attempt is no longer tracked, so neither shutdown nor anything else cancels it.
  rig.host->notifyDesktopCommitted("user_other");
  rig.settle();
  const auto before = rig.eventNames();
  EXPECT_EQ(std::count(before.begin(), before.end(), "desktop.committed"), 0);
  rig.host->notifyDesktopCommitted("user_1");
  rig.host->notifyDesktopCommitted("user_1");
  rig.settle();
  const auto events = rig.peer()->events();
  const auto committed = std::count_if(events.begin(), events.end(),
                                       [](const json& e) { return e.value("event", "") == "desktop.committed"; });
  EXPECT_EQ(committed, 1);
  rig.host->shutdown();
  // A tracked attempt would be cancelled by the shutdown, as a later test shows, so an empty list
  // proves that the commit ended the tracking.
  EXPECT_TRUE(rig.sent().empty());
}

// The page signs in a session the host's token store does not take (here one without its id):
// the sign-in fails as an expired session, and its progress still ends with a failed commit.
TEST(BrowserSignInTest, ASessionTheTokenStoreRefusesEndsWithAFailedCommitRecord) {
  BrowserFlowRig rig;
  const auto requestId = rig.begin("signInWithBrowser");
  rig.prepareDesktop(requestId, "user_1");
  json refused = BrowserFlowRig::freshSignIn("user_1");
  refused.erase("sessionId");
  rig.peer()->respond(requestId, refused);
  const auto result = rig.finish();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (json{{"status", "failed"}, {"failure", "sessionExpired"}}));
  ASSERT_EQ(rig.countPhase("desktop.commit"), 1u);
  // The record need not be the last one, so it is looked up by its phase. It must still carry the
  // id of the sign-in it belongs to.
  for (const auto& d : rig.observer->diagnostics) {
    if (d.phase != "desktop.commit") continue;
    EXPECT_EQ(d.outcome, "failure");
    EXPECT_EQ(d.stage, "commit");
    EXPECT_EQ(d.requestId, requestId);
  }
}

// Holds the host's worker until released.
struct HeldWorkerItem final : ISerialWorkItem {
  // The item keeps its own copy of the shared future, so it can wait on the worker whatever
  // happens to the test's copy.
  explicit HeldWorkerItem(std::shared_future<void> released) : released(std::move(released)) {}
  void run() override { released.wait(); }
  std::shared_future<void> released;
};

// A sign-in that reaches the commit and fails there. Either the two users differ or the time has
// run out; the outcome tells the two apart in the diagnostics, while the caller gets the same
// network failure for both.
struct FailedCommitCase {
  const char* name;
  std::string preparedUser;
  std::string resultUser;
  bool expire;  // the redemption deadline passes before the commit runs
  const char* outcome;
};

TEST(BrowserSignInTest, AFreshSignInThatCannotBeCommittedCancelsTheAttemptAndDiscardsItsSession) {
  const std::vector<FailedCommitCase> cases = {
      {"another account than prepared", "user_1", "user_2", false, "failure"},
      {"after the redemption deadline", "user_1", "user_1", true, "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserFlowRig rig;
    rig.host->credentialStore().saveRecoveryState(R"({"attempt":"pending"})");
    const auto requestId = rig.begin("signInWithBrowser");
    // The budget of 5000 ms is chosen for the step of 6 s below: it passes the budget but not the
    // deadline, which prepareDesktop sets 60 s ahead.
    rig.prepareDesktop(requestId, c.preparedUser, 5000);
    // The commit queues behind a held item on the host's worker while the clock moves on.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Must be posted before the page responds. The worker runs its items in order, so the commit
    // stays behind this one until the clock has moved.
    rig.worker.post(std::make_unique<HeldWorkerItem>(released));
    rig.peer()->respond(requestId, BrowserFlowRig::freshSignIn(c.resultUser));
    rig.settle();
    if (c.expire) rig.clock.advance(6s);
    // Must come before finish(), which would otherwise wait forever for a commit that is stuck
    // behind the held item.
    release.set_value();
    const auto result = rig.finish();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (json{{"status", "failed"}, {"failure", "network"}}));
    EXPECT_TRUE(rig.host->credentialStore().loadRecoveryState()) << "the recovery state stays";
    // One cancellation and no more, with its own reason, which sets it apart from the app_exit of
    // a shutdown.
    const auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"contract_version":2,"reason":"credential_redeem_failed"})");
    EXPECT_NE(sent[0].url.find(attemptA), std::string::npos);
    const auto requests = rig.peer()->requests();
    ASSERT_FALSE(requests.empty());
    // The page has already signed the user in, so the host asks it to drop that session, named by
    // the id from its result. The peer answers this by itself.
    EXPECT_EQ(requests.back()["request"]["operation"], "discardSession");
    EXPECT_EQ(requests.back()["request"]["params"]["sessionId"], "sess_browser1");
    std::string outcome;
    // Stays empty when there was no commit record, which then fails the comparison below.
    for (const auto& d : rig.observer->diagnostics) {
      if (d.phase == "desktop.commit") outcome = d.outcome;
    }
    EXPECT_EQ(outcome, c.outcome);
    // Even the user of the page's result gets no committed event, because nothing was committed.
    rig.host->notifyDesktopCommitted(c.resultUser);
    rig.settle();
    const auto events = rig.peer()->events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const json& e) { return e.value("event", "") == "desktop.committed"; }),
              0);
  }
}

TEST(BrowserSignInTest, AnAbandonedTrackedAttemptIsCancelledWithTheReasonOfItsEnd) {
  {
    BrowserFlowRig rig;
    const auto requestId = rig.begin("signInWithBrowser");
    rig.prepareDesktop(requestId, "user_1");
    // The sign-in is fully prepared but the page has not given its result, so the attempt is still
    // tracked. finish() below checks no value; it only requires that the waiting call ends.
    rig.host->shutdown();
    const auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"contract_version":2,"reason":"app_exit"})");
    rig.finish();
  }
  {
    BrowserFlowRig rig;
    const auto requestId = rig.begin("signInWithBrowser");
    rig.prepareDesktop(requestId, "user_1");
    // The end of the browser process is simulated. The attempt is cancelled at once with a reason
    // of its own, and it is then no longer tracked, so the later shutdown sends nothing.
    rig.peer()->context()->failProcess(platform::webview::ProcessFailedKind::browserProcessExited, -1);
    rig.settle();
    const auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"contract_version":2,"reason":"runtime_reset"})");
    rig.host->shutdown();
    EXPECT_EQ(rig.sent().size(), 1u) << "sent once";
    rig.finish();
  }
}

TEST(BrowserSignInTest, ThePagesAttemptCallsReachTheBackendWithinTheirLimits) {
  BrowserFlowRig rig;
  // Path, method, timeout and deadline are all acceptable here, so the refusal comes from the
  // missing desktop.options alone.
  EXPECT_TRUE(
      BrowserFlowRig::failed(rig.pageCall("desktop.http", {{"path", "/api/auth/desktop/attempts"},
                                                           {"method", "POST"},
                                                           {"headers", json::object()},
                                                           {"timeoutMs", 5000},
                                                           {"deadlineUptimeMs", platform::tickCount64() + 5000}})))
      << "no browser request named yet";
  const auto requestId = rig.begin("signInWithBrowser");
  rig.pageCall("desktop.options", {{"requestId", requestId}});
  // Varies the three limited values only; the deadline is given as milliseconds ahead of the
  // current tick count.
  const auto call = [&](std::string path, json timeout, std::int64_t ahead) {
    return rig.pageCall("desktop.http",
                        {{"path", path},
                         {"method", "POST"},
                         {"headers", {{"Content-Type", "application/json"}}},
                         {"body", "{}"},
                         {"timeoutMs", timeout},
                         {"deadlineUptimeMs", static_cast<std::int64_t>(platform::tickCount64()) + ahead}});
  };
  const json created = call("/api/auth/desktop/attempts", 5000, 5000);
  ASSERT_FALSE(BrowserFlowRig::failed(created));
  // Status, body and headers are those the rig's backend gave, so the host hands them to the page
  // unchanged. The page names only a path; the host puts the backend's origin before it.
  EXPECT_EQ(created["result"]["status"], 200);
  EXPECT_EQ(created["result"]["body"], R"({"ok":true})");
  EXPECT_EQ(created["result"]["headers"], "Content-Type: application/json\r\n");
  ASSERT_EQ(rig.sent().size(), 1u);
  EXPECT_EQ(rig.sent()[0].url, "https://api.test.murmurquill.com/api/auth/desktop/attempts");
  EXPECT_TRUE(BrowserFlowRig::failed(call("/api/auth/desktop/attempts", 10001, 5000)));
  EXPECT_TRUE(BrowserFlowRig::failed(call("/api/auth/desktop/attempts", 0, 5000)));
  EXPECT_TRUE(BrowserFlowRig::failed(call("/api/auth/desktop/attempts", 5000, 0)));
  // The fixed part of the path has 27 characters, so 134 more make 161, one too many. The call
  // with 133 more, 160 in all, goes through.
  EXPECT_TRUE(BrowserFlowRig::failed(call("/api/auth/desktop/attempts/" + std::string(134, 'a'), 5000, 5000)))
      << "161 characters";
  EXPECT_TRUE(BrowserFlowRig::failed(call("/api/other", 5000, 5000)));
  EXPECT_FALSE(BrowserFlowRig::failed(call("/api/auth/desktop/attempts/" + std::string(133, 'a'), 5000, 5000)));
  // Two of the calls were accepted and two were sent; the refused ones ended in the host.
  EXPECT_EQ(rig.sent().size(), 2u);
}

// ---- the cancellation's schedule ----

struct CancelScheduleCase {
  const char* name;
  std::vector<NativeAuthHttpResponse> answers;  // the last repeats
  int sends;
  std::vector<std::int64_t> sentAtSeconds;
};

NativeAuthHttpResponse answered(std::uint32_t status, std::string headers = "") {
  NativeAuthHttpResponse r;
  r.status = status;
  r.headers = std::move(headers);
  return r;
}

// Without a usable Retry-After the waits are 1, 2 and 4 s, giving sends at 0, 1, 3 and 7 s, and
// the fourth is the last. With one, the wait is the server's, provided it ends before the 30 s are
// over: 15 s leads to a second send, but another 15 would reach 30, so the schedule stops. The
// header's name is matched without regard to case.
TEST(DesktopAttemptCancelTest, RetriesFollowTheStatusWithinThirtySeconds) {
  const std::vector<CancelScheduleCase> cases = {
      {"accepted", {answered(200)}, 1, {0}},
      {"refused for good", {answered(404)}, 1, {0}},
      {"503 four times", {answered(503)}, 4, {0, 1, 3, 7}},
      {"503 then accepted", {answered(503), answered(503), answered(204)}, 3, {0, 1, 3}},
      {"429 with Retry-After 30", {answered(429, "Retry-After: 30\r\n")}, 1, {0}},
      {"429 with Retry-After 0 counts as 1 s", {answered(429, "retry-after: 0\r\n"), answered(200)}, 2, {0, 1}},
      {"429 with Retry-After 6", {answered(429, "Content-Type: x\r\nRETRY-AFTER: 6\r\n"), answered(200)}, 2, {0, 6}},
      {"429 without a number keeps the schedule", {answered(429, "Retry-After: soon\r\n"), answered(200)}, 2, {0, 1}},
      {"429 with Retry-After 15 twice", {answered(429, "Retry-After: 15\r\n")}, 2, {0, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualClock clock;
    platform::ScopedClockOverride use(clock);
    // Read after the override is in place, so that start and the times below come from the same
    // clock.
    const auto start = platform::steadyNow();
    std::vector<std::int64_t> sentAt;
    NativeAuthHttpRequest request = makeDesktopAttemptCancelRequest("test", attemptA, attemptSecret, "app_exit");
    const int sends = runDesktopAttemptCancel(
        request,
        [&](NativeAuthHttpRequest sent, std::stop_token) {
          // Every send carries the same deadline, counted from the start, so retries do not extend
          // the total time.
          EXPECT_EQ(sent.deadline, start + 30s);
          EXPECT_EQ(sent.body, R"({"contract_version":2,"reason":"app_exit"})");
          sentAt.push_back(std::chrono::duration_cast<std::chrono::seconds>(platform::steadyNow() - start).count());
          // The time was just added, so its count is the number of this send. With two answers,
          // the third send gives min(3, 2) - 1 = 1, the last answer again.
          return c.answers[std::min(sentAt.size(), c.answers.size()) - 1];
        },
        {},
        [&](std::chrono::steady_clock::time_point until, const std::stop_token&) {
          clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(until - platform::steadyNow()));
          return true;
        });
    EXPECT_EQ(sends, c.sends);
    EXPECT_EQ(sentAt, c.sentAtSeconds);
  }
}

// A server's wait is compared with the time left, so even the largest one the header reader
// takes, on a clock that has run for centuries, ends the schedule instead of wrapping the deadline.
TEST(DesktopAttemptCancelTest, AServerWaitBeyondTheClockEndsTheSchedule) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds clockRun;
    const char* retryAfter;
  };
  // The value is 40 s below the largest nanosecond count in 64 bits, so adding a day to it would
  // overflow. Nine digits of seconds are about 1e18 ns, which fits on a fresh clock (the limit is
  // about 9.2e18) but not on top of this one.
  const auto late = std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()) - 40s;
  const std::vector<Case> cases = {
      {"a fresh clock, nine digits", 0ns, "999999999"},
      {"a late clock, nine digits", late, "999999999"},
      {"a late clock, a day", late, "86400"},
      {"a late clock, 25 s", late, "25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualClock clock;
    clock.advance(c.clockRun);
    platform::ScopedClockOverride use(clock);
    NativeAuthHttpRequest request = makeDesktopAttemptCancelRequest("test", attemptA, attemptSecret, "app_exit");
    // Zero waits show that the schedule was given up before a wait began, and not cut short during
    // one.
    int waits = 0;
    const int sends = runDesktopAttemptCancel(
        request,
        [&](NativeAuthHttpRequest, std::stop_token) {
          return answered(429, std::string("Retry-After: ") + c.retryAfter + "\r\n");
        },
        {},
        [&](std::chrono::steady_clock::time_point, const std::stop_token&) {
          ++waits;
          return true;
        });
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(waits, 0);
  }
}

TEST(DesktopAttemptCancelTest, AFailedSendIsRetriedAndAStopEndsTheWaits) {
  platform::ManualClock clock;
  platform::ScopedClockOverride use(clock);
  NativeAuthHttpRequest request = makeDesktopAttemptCancelRequest("test", attemptA, attemptSecret, "superseded");
  std::stop_source stop;
  int calls = 0;
  // No wait function is passed, so the default one is used. The manual clock does not move here,
  // so only the stop can end the schedule.
  const int sends = runDesktopAttemptCancel(
      request,
      [&](NativeAuthHttpRequest, std::stop_token) -> NativeAuthHttpResponse {
        ++calls;
        // The stop is requested before the throw, so it is already set when the schedule decides
        // about another send. The exception does not leave runDesktopAttemptCancel, and the failed
        // send is still counted.
        stop.request_stop();
        throw std::runtime_error("Windows HTTP request failed");
      },
      stop.get_token());
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace murmurquill
