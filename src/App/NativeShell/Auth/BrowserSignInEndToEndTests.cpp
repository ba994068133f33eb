// The two browser sign-ins end to end at the host: the program's sign-in page (the page peer with
// its session) against the sign-in service and backend stand-ins, the user's browser scripted.
// The Google sign-in leaves through "oauth.open" and comes back through the callback; the
// desktop-browser sign-in follows its backend attempt, redeems its ticket at the sign-in service
// and is committed natively; an attempt the application abandons is cancelled at the backend.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <stop_token>

#include "App/NativeShell/Auth/AuthPagePeer.h"
#include "App/NativeShell/Auth/AuthPageSession.h"
#include "App/NativeShell/Auth/BrowserSignInTestSupport.h"
#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Utf.h"
#include "platform/winui/DispatcherQueueActivity.h"

namespace murmurquill {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class StandInSignInRig : public testing::HostRig {
 public:
  StandInSignInRig()
      : testing::HostRig("test", [this](const std::u16string&) {
          auto peer = std::make_shared<AuthPagePeer>(AuthPagePeer::Options{});
          peer->setSession(std::make_shared<AuthPageSession>(u"clerk.test.murmurquill.com"));
          peers.push_back(peer);
          return peer;
        }) {
    userId = world.signIn->addAccount("ada@example.com", "unused-password", "Ada", "Lovelace");
    attach();
  }
  ~StandInSignInRig() {
    host->shutdown();
    for (auto& call : calls) {
      while (call.valid() && call.wait_for(1ms) != std::future_status::ready) settle();
    }
    settle();
  }

  std::shared_ptr<AuthPagePeer> peer() const { return peers.back(); }
  // Starts `operation` on a worker thread as the authentication service would.
  std::size_t start(const std::string& operation, std::stop_token stop = {}) {
    calls.push_back(std::async(std::launch::async,
                               [this, operation, stop] { return host->call(operation, json::object(), stop); }));
    return calls.size() - 1;
  }
  // Turns the UI thread until `done` holds (the stand-ins answer on threads of their own). The
  // real-time bound is only a safety net for a machine under load.
  template <class Predicate>
  bool turnUntil(Predicate done) {
    const auto deadline = platform::realSteadyNow() + 60s;
    while (!done()) {
      if (platform::realSteadyNow() > deadline) return false;
      if (ui.queue().runUntilIdle() == 0) std::this_thread::yield();
    }
    return true;
  }
  // The same, and whenever nothing is left to run and the page waits for its next poll of the
  // attempt (a timer due within the poll's second), moving time on to it, but only while
  // `timeMayPass` holds. Time stands still while a request is on its way, however long the machine
  // takes to answer, so no deadline passes only because the machine is slow.
  template <class Predicate, class TimeMayPass>
  bool turnAndWaitUntil(Predicate done, TimeMayPass timeMayPass) {
    const auto deadline = platform::realSteadyNow() + 60s;
    while (!done()) {
      if (platform::realSteadyNow() > deadline) return false;
      if (ui.queue().runUntilIdle() != 0) continue;
      const auto due = platform::winui::nextTimerDueOfCurrentQueue();
      const auto now = ui.queue().now();
      if (due && *due - now <= 1s && timeMayPass()) {
        advance(std::chrono::ceil<std::chrono::milliseconds>(*due - now));
      } else {
        std::this_thread::yield();
      }
    }
    return true;
  }
  // The attempt's status at the backend stand-in.
  std::string attemptStatus(const std::string& attemptId) const {
    const auto attempt = world.backend->desktopAttempts().attempt(attemptId);
    return attempt ? attempt->status : std::string();
  }
  std::optional<json> result(std::size_t index) {
    if (!turnUntil([&] { return calls[index].wait_for(0s) == std::future_status::ready; })) return json("no answer");
    settle();
    return calls[index].get();
  }
  std::size_t countPhase(const std::string& phase) const {
    return static_cast<std::size_t>(std::count_if(observer->diagnostics.begin(), observer->diagnostics.end(),
                                                  [&](const auto& d) { return d.phase == phase; }));
  }
  std::size_t backendRequestsTo(const std::string& pathEnd) const {
    std::size_t count = 0;
    for (const auto& request : world.backend->server().requests()) count += request.path.ends_with(pathEnd);
    return count;
  }

  testing::BrowserSignInStandIns world;
  std::vector<std::shared_ptr<AuthPagePeer>> peers;
  std::vector<std::future<std::optional<json>>> calls;
  std::string userId;
};

std::string textOf(const std::u16string& text) { return platform::utf16ToUtf8(text).value_or(""); }

TEST(StandInBrowserSignIn, GoogleSignInComesBackThroughTheCallbackWithTheProvidersAnswer) {
  StandInSignInRig rig;
  rig.world.signIn->setGoogleAccount("ada@example.com");
  const std::size_t call = rig.start("signInWithGoogle");
  ASSERT_TRUE(rig.turnUntil([&] { return rig.world.opened().size() == 1; }));
  rig.settle();
  const std::u16string provider = rig.world.opened()[0];
  EXPECT_TRUE(provider.starts_with(u"https://clerk.test.murmurquill.com/oauth/google/authorize?")) << textOf(provider);
  EXPECT_EQ(rig.countPhase("oauth.browser_opened"), 1u);

  // The user picks the account at the provider, which sends the browser back to the application.
  const auto answer = testing::BrowserSignInStandIns::visit(u"GET", provider);
  ASSERT_EQ(answer.status, 302u);
  ASSERT_TRUE(answer.location.starts_with("murmurquill://auth/?code=")) << answer.location;
  const std::u16string callback = platform::utf8ToUtf16(answer.location).value();

  // A callback that fails the checks leaves the call open; so does one with another state.
  EXPECT_FALSE(rig.host->handleAuthCallback(u"murmurquill://auth/other" + callback.substr(18)));
  EXPECT_FALSE(rig.host->handleAuthCallback(u"murmurquill://auth/?code=oac_forged&state=forged"));
  rig.settle();
  EXPECT_EQ(rig.countPhase("oauth.callback_rejected"), 2u);
  EXPECT_EQ(rig.calls[call].wait_for(0s), std::future_status::timeout);

  EXPECT_TRUE(rig.host->handleAuthCallback(callback));
  const auto result = rig.result(call);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->value("status", ""), "signedIn") << result->dump();
  EXPECT_EQ((*result)["profile"]["userId"], rig.userId);
  EXPECT_EQ((*result)["profile"]["email"], "ada@example.com");
  EXPECT_EQ(rig.world.signIn->activeSessions(), std::vector<std::string>{(*result)["sessionId"].get<std::string>()});
  EXPECT_EQ(rig.world.opened().size(), 1u) << "the provider's page is opened once";
}

TEST(StandInBrowserSignIn, GoogleSignInThatTheUserRefusesOrThatNeverComesBackFails) {
  struct Case {
    std::string_view name;
    bool refuse;
    bool browserOpens;
    std::string failure;
  };
  const Case cases[] = {
      {"the user refuses at the provider", true, true, "authorizationCancelled"},
      {"the browser does not open", false, false, "network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInSignInRig rig;
    rig.world.signIn->setGoogleConsentRefused(c.refuse);
    rig.world.browserOpens = c.browserOpens;
    const std::size_t call = rig.start("signInWithGoogle");
    ASSERT_TRUE(rig.turnUntil([&] { return rig.world.opened().size() == 1; }));
    if (c.browserOpens) {
      const auto answer = testing::BrowserSignInStandIns::visit(u"GET", rig.world.opened()[0]);
      ASSERT_EQ(answer.status, 302u);
      EXPECT_TRUE(rig.host->handleAuthCallback(platform::utf8ToUtf16(answer.location).value()));
    }
    const auto result = rig.result(call);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value("status", ""), "failed") << result->dump();
    EXPECT_EQ(result->value("failure", ""), c.failure) << result->dump();
    EXPECT_TRUE(rig.world.signIn->activeSessions().empty());
  }
}

TEST(StandInBrowserSignIn, DesktopSignInFollowsTheAttemptRedeemsItsTicketAndIsCommittedNatively) {
  StandInSignInRig rig;
  rig.world.backend->desktopAttempts().setBrowserAccount(rig.userId);
  const std::size_t call = rig.start("signInWithBrowser");
  ASSERT_TRUE(rig.turnUntil([&] { return rig.world.opened().size() == 1; }));
  const std::u16string page = rig.world.opened()[0];
  EXPECT_TRUE(page.starts_with(u"https://api.test.murmurquill.com/auth/desktop/sign-in?browser_key=")) << textOf(page);
  ASSERT_TRUE(rig.turnUntil([&] { return !rig.observer->browserStages.empty(); }));
  EXPECT_EQ(rig.observer->browserStages, std::vector<BrowserAuthenticationStage>{BrowserAuthenticationStage::waiting});
  const auto attempts = rig.world.backend->desktopAttempts().attempts();
  ASSERT_EQ(attempts.size(), 1u);

  // The page keeps asking while the user has not continued in the browser: a second poll within
  // three seconds of the page's time.
  const auto waitingSince = rig.ui.queue().now();
  ASSERT_TRUE(rig.turnAndWaitUntil([&] { return rig.backendRequestsTo(attempts[0].id) >= 2; }, [] { return true; }));
  EXPECT_LE(rig.ui.queue().now() - waitingSince, 3s);
  EXPECT_EQ(rig.calls[call].wait_for(0s), std::future_status::timeout);

  // Reopening while the page waits opens the same sign-in page again.
  rig.host->reopenBrowserSignIn();
  ASSERT_TRUE(rig.turnUntil([&] { return rig.world.opened().size() == 2; }));
  EXPECT_EQ(rig.world.opened()[1], page);

  ASSERT_EQ(testing::BrowserSignInStandIns::visit(u"POST", page).status, 200u);
  // Time moves on to the page's next poll, and stands still from the exchange on: the ticket's
  // redemption deadline must not pass while the host's worker commits.
  ASSERT_TRUE(rig.turnAndWaitUntil([&] { return rig.calls[call].wait_for(0s) == std::future_status::ready; },
                                   [&] { return rig.attemptStatus(attempts[0].id) == "completed"; }));
  const auto result = rig.result(call);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->value("status", ""), "signedIn") << result->dump();
  EXPECT_EQ((*result)["profile"]["userId"], rig.userId);
  EXPECT_EQ((*result)["desktopCommitted"], true);
  EXPECT_EQ(rig.observer->browserStages,
            (std::vector<BrowserAuthenticationStage>{BrowserAuthenticationStage::waiting,
                                                     BrowserAuthenticationStage::exchanging}));
  for (const char* stage :
       {"desktop.browser_open", "desktop.waiting", "desktop.exchanging", "desktop.ticket_received", "desktop.commit"}) {
    EXPECT_EQ(rig.countPhase(stage), 1u) << stage;
  }
  // The sign-in's recovery state is gone with the commit, and the attempt was acknowledged.
  EXPECT_FALSE(rig.host->credentialStore().loadRecoveryState());
  const auto finished = rig.world.backend->desktopAttempts().attempt(attempts[0].id);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->status, "acknowledged");
  EXPECT_EQ(rig.world.signIn->activeSessions(), std::vector<std::string>{(*result)["sessionId"].get<std::string>()});

  // The committed attempt is no longer tracked: stopping sends no cancellation.
  rig.host->shutdown();
  rig.settle();
  EXPECT_EQ(rig.backendRequestsTo("/cancel"), 0u);
  EXPECT_TRUE(rig.world.backend->desktopAttempts().attempt(attempts[0].id)->cancelReasons.empty());
}

TEST(StandInBrowserSignIn, AnAbandonedAttemptIsCancelledAtTheBackend) {
  StandInSignInRig rig;
  std::stop_source stop;
  const std::size_t first = rig.start("signInWithBrowser", stop.get_token());
  ASSERT_TRUE(rig.turnUntil([&] { return rig.world.opened().size() == 1; }));
  ASSERT_TRUE(rig.turnUntil([&] { return !rig.observer->browserStages.empty(); }));

  // The user gives up in the application: the request ends and the page stops asking.
  stop.request_stop();
  const auto cancelled = rig.result(first);
  EXPECT_FALSE(cancelled && cancelled->is_object() && cancelled->value("status", "") == "signedIn");
  const auto abandoned = rig.world.backend->desktopAttempts().attempts().at(0);
  rig.settle();
  const std::size_t polls = rig.backendRequestsTo(abandoned.id);
  rig.advance(5s);
  rig.settle();
  EXPECT_EQ(rig.backendRequestsTo(abandoned.id), polls) << "no polling after the cancellation";

  // Trying again replaces the tracked attempt, and the first is cancelled at the backend.
  const std::size_t second = rig.start("signInWithBrowser");
  ASSERT_TRUE(rig.turnUntil([&] { return rig.world.opened().size() == 2; }));
  ASSERT_TRUE(rig.turnUntil(
      [&] { return !rig.world.backend->desktopAttempts().attempt(abandoned.id)->cancelReasons.empty(); }));
  EXPECT_EQ(rig.world.backend->desktopAttempts().attempt(abandoned.id)->cancelReasons,
            std::vector<std::string>{"app_exit"});
  EXPECT_EQ(rig.world.backend->desktopAttempts().attempt(abandoned.id)->status, "cancelled");

  // The application exits while the second waits for the user: it is cancelled as well.
  const std::string waiting = rig.world.backend->desktopAttempts().attempts().at(0).id == abandoned.id
                                  ? rig.world.backend->desktopAttempts().attempts().at(1).id
                                  : rig.world.backend->desktopAttempts().attempts().at(0).id;
  rig.host->shutdown();
  (void)rig.result(second);
  EXPECT_EQ(rig.world.backend->desktopAttempts().attempt(waiting)->cancelReasons, std::vector<std::string>{"app_exit"});
  EXPECT_TRUE(rig.world.signIn->activeSessions().empty());
}

}  // namespace
}  // namespace murmurquill
