#include "standins/browser/ScriptedBrowser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/core/Utf.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/signin/SignInServiceStandin.h"

namespace murmurquill::standins {
namespace {

namespace http = platform::http;
using Json = nlohmann::json;

// The sign-in stand-in under the frontend host and the backend stand-in under the API host, both
// over https, reached through the HTTP layer's remap as in a local run.
class ScriptedBrowserWorld {
 public:
  // The servers are built before the overrides because the remaps need the ports they actually
  // listen on.
  ScriptedBrowserWorld() {
    SignInServiceStandin::Options signInOptions;
    signInOptions.authority = &authority;
    signInOptions.hostNames = {"clerk.test.murmurquill.com"};
    signIn = std::make_unique<SignInServiceStandin>(signInOptions);
    BackendRestStandin::Options backendOptions;
    backendOptions.authority = &authority;
    backendOptions.hostNames = {"api.test.murmurquill.com"};
    backend = std::make_unique<BackendRestStandin>(backendOptions);
    // Saved before the new overrides are set, so the destructor can restore what was there.
    previous_ = http::networkOverrides();
    http::NetworkOverrides overrides;
    overrides.remaps.push_back({"clerk.test.murmurquill.com", 0, signIn->server().port()});
    overrides.remaps.push_back({"api.test.murmurquill.com", 0, backend->server().port()});
    overrides.extraTrustedCaPem = {authority.certificatePem()};
    http::setNetworkOverrides(overrides);
  }
  // A destructor's body runs before its members are destroyed, so the remaps are gone before the
  // servers they point to. Without the restore, later tests would be sent to ports nobody serves.
  ~ScriptedBrowserWorld() { http::setNetworkOverrides(previous_); }

  struct Reply {
    std::uint32_t status = 0;
    Json body;
    std::string authorization;
  };
  // One https request to `host`, as the application's page would make it.
  static Reply ask(const std::u16string& host, const std::u16string& method, const std::u16string& path,
                   const std::string& bearer = {}, const std::string& body = {}) {
    // Failed expectations here do not stop the test. A request that got no answer leaves status 0,
    // which the caller's own checks then catch.
    Reply reply;
    http::Handle session = http::openSession(u"browser-world", http::accessType::noProxy);
    http::Handle connection = http::connect(session, host, 443);
    http::Handle request = http::openRequest(connection, method, path, http::flag::secure);
    std::u16string headers = u"Content-Type: application/json\r\n";
    if (!bearer.empty()) headers += u"Authorization: Bearer " + platform::utf8ToUtf16(bearer).value() + u"\r\n";
    const auto length = static_cast<std::uint32_t>(body.size());
    EXPECT_TRUE(http::sendRequest(request, headers, body.data(), length, length, 0));
    EXPECT_TRUE(http::receiveResponse(request));
    std::uint32_t size = sizeof reply.status;
    http::queryHeaders(request, http::query::statusCode | http::query::flagNumber, {}, &reply.status, &size);
    char16_t value[256] = {};
    std::uint32_t valueSize = sizeof value;
    if (http::queryHeaders(request, http::query::custom, u"Authorization", value, &valueSize)) {
      reply.authorization = platform::utf16ToUtf8(std::u16string(value, valueSize / 2)).value();
    }
    std::string text;
    char chunk[4096];
    // The body arrives in pieces of up to 4096 bytes. A read of zero bytes marks its end, and a
    // failed read also stops the loop.
    for (std::uint32_t read = 0; http::readData(request, chunk, sizeof chunk, &read) && read > 0;)
      text.append(chunk, read);
    // With exceptions turned off, an empty or malformed body gives a discarded JSON value instead
    // of throwing.
    reply.body = Json::parse(text, nullptr, false);
    http::closeHandle(request);
    http::closeHandle(connection);
    http::closeHandle(session);
    return reply;
  }

  // Declared before the servers, which are given its address: members are destroyed in reverse
  // order, so the authority outlives both of them.
  TestCertificateAuthority authority;
  std::unique_ptr<SignInServiceStandin> signIn;
  std::unique_ptr<BackendRestStandin> backend;

 private:
  http::NetworkOverrides previous_;
};

// An application program that records the arguments it was started with.
std::filesystem::path recordingApplication(const std::filesystem::path& folder) {
  // The script writes to its own path plus ".args", so the arguments end up in "murmurquill.args"
  // in the same folder, one per line.
  const auto program = folder / "murmurquill";
  // The unnamed stream closes at the end of this statement, so the script is completely written
  // before it is made executable and started. Linux refuses to run a file that is still open for
  // writing.
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\nexit 0\n";
  ::chmod(program.c_str(), 0700);
  return program;
}

// A missing file reads as empty text, so a program that never ran fails the comparison on its
// arguments.
std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ScriptedBrowser, TheProvidersAnswerIsHandedToASecondStartOfTheApplication) {
  ScriptedBrowserWorld world;
  platform::testing::TempFolder folder;
  world.signIn->addAccount("g@example.com", "pw");
  world.signIn->setGoogleAccount("g@example.com");
  // This token is sent as the bearer of both sign-in requests below.
  const std::string client =
      ScriptedBrowserWorld::ask(u"clerk.test.murmurquill.com", u"GET", u"/v1/client").authorization;
  const auto started = ScriptedBrowserWorld::ask(u"clerk.test.murmurquill.com", u"POST", u"/v1/client/sign_ins", client,
                                                 R"({"strategy":"oauth_google","redirect_url":"murmurquill://auth/"})");
  const std::string provider =
      started.body["response"]["first_factor_verification"]["external_verification_redirect_url"];
  ASSERT_TRUE(provider.starts_with("https://clerk.test.murmurquill.com/oauth/google/authorize?")) << provider;

  ScriptedBrowserOptions options{recordingApplication(folder.path()), {"--validation-root", "/state/root"}};
  std::ostringstream log;
  EXPECT_EQ(runScriptedBrowser(provider, options, log), 0) << log.str();
  const std::string args = fileText(folder.path() / "murmurquill.args");
  // One check covers both content and order: the configured arguments come first and the callback
  // last. Only the start of the code is compared, since the rest is generated.
  EXPECT_TRUE(args.starts_with("--validation-root\n/state/root\nmurmurquill://auth/?code=oac_")) << args;
  EXPECT_EQ(log.str().find("code="), std::string::npos) << "the one-time code stays out of the log: " << log.str();

  // Without an account chosen the provider's page waits for the user, and nothing is started.
  std::filesystem::remove(folder.path() / "murmurquill.args");
  world.signIn->setGoogleAccount("");
  const auto again = ScriptedBrowserWorld::ask(u"clerk.test.murmurquill.com", u"POST", u"/v1/client/sign_ins", client,
                                               R"({"strategy":"oauth_google","redirect_url":"murmurquill://auth/"})");
  EXPECT_EQ(
      runScriptedBrowser(again.body["response"]["first_factor_verification"]["external_verification_redirect_url"],
                         options, log),
      1);
  // The file from the first run was removed above, so its absence shows that this second run
  // started nothing.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "murmurquill.args"));
}

TEST(ScriptedBrowser, TheUserContinuesOnTheBackendsSignInPageAsTheBrowsersAccount) {
  ScriptedBrowserWorld world;
  // The account is set on the server because the browser's requests carry no cookie or user id.
  // The POST alone completes the attempt for "user_web".
  world.backend->desktopAttempts().setBrowserAccount("user_web");
  const auto created =
      ScriptedBrowserWorld::ask(u"api.test.murmurquill.com", u"POST", u"/api/auth/desktop/attempts", {}, "{}");
  ASSERT_EQ(created.status, 201u);
  // The page is addressed by `browser_key`, while the attempt is looked up afterwards by
  // `attempt_id`. Both come from the same create answer.
  const std::string page = "https://api.test.murmurquill.com/auth/desktop/sign-in?browser_key=" +
                           created.body["browser_key"].get<std::string>();
  std::ostringstream log;
  // Empty options are enough here, because the sign-in page never leads to a callback for the
  // application.
  EXPECT_EQ(runScriptedBrowser(page, {}, log), 0) << log.str();
  const auto attempt = world.backend->desktopAttempts().attempt(created.body["attempt_id"]);
  ASSERT_TRUE(attempt);
  EXPECT_EQ(attempt->status, "completed");
  EXPECT_EQ(attempt->userId, "user_web");
  // The first run completed the attempt, so opening the same address again no longer gets 200 for
  // both steps.
  EXPECT_EQ(runScriptedBrowser(page, {}, log), 1) << "the attempt is no longer pending";

  struct Case {
    const char* name;
    std::string url;
    int code;
  };
  // The unknown key is turned down by the backend's answer. The other two end before any request
  // is sent: one has the wrong scheme, the other does not give an https address with a host.
  const Case others[] = {
      {"an unknown sign-in link", "https://api.test.murmurquill.com/auth/desktop/sign-in?browser_key=unknown", 1},
      {"plain http", "http://api.test.murmurquill.com/auth/desktop/sign-in", 1},
      {"not an address", "--help", 1},
  };
  for (const auto& c : others) EXPECT_EQ(runScriptedBrowser(c.url, {}, log), c.code) << c.name;
}

}  // namespace
}  // namespace murmurquill::standins
