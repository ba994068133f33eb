#pragma once
// The outside world of the two browser sign-ins, for tests: the sign-in service stand-in under
// the test environment's frontend host and the backend stand-in under its API host, both over
// https with one trusted test authority and the same sign-in ticket key, reached through the HTTP
// layer's remap; and the user's desktop browser, scripted: it records every address the
// application opens and answers whether it opened, and the test then plays what the user does
// there (follows the provider's page, continues on the backend's sign-in page).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/core/Uri.h"
#include "platform/core/Utf.h"
#include "platform/http/HttpClient.h"
#include "platform/process/SystemBrowser.h"
#include "standins/backend/BackendRestStandin.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/signin/SignInServiceStandin.h"

namespace murmurquill::testing {

class BrowserSignInStandIns {
 public:
  BrowserSignInStandIns() {
    for (const char* name : {"MURMURQUILL_SERVICE_SETTINGS", "MURMURQUILL_API_HOST", "MURMURQUILL_AUTH_FRONTEND_HOST",
                             "MURMURQUILL_GOOGLE_ACCOUNTS_HOST"}) {
      cleared_.push_back(std::make_unique<platform::ScopedEnvironmentVariable>(name, std::nullopt));
    }
    standins::SignInServiceStandin::Options signInOptions;
    signInOptions.authority = &authority;
    signInOptions.hostNames = {"clerk.test.murmurquill.com"};
    signIn = std::make_unique<standins::SignInServiceStandin>(signInOptions);
    standins::BackendRestStandin::Options backendOptions;
    backendOptions.authority = &authority;
    backendOptions.hostNames = {"api.test.murmurquill.com"};
    backend = std::make_unique<standins::BackendRestStandin>(backendOptions);
    backend->desktopAttempts().setSignInTicketKey(signIn->signInTicketKey());
    previous_ = platform::http::networkOverrides();
    platform::http::NetworkOverrides overrides;
    overrides.remaps.push_back({"clerk.test.murmurquill.com", 0, signIn->server().port()});
    overrides.remaps.push_back({"api.test.murmurquill.com", 0, backend->server().port()});
    overrides.extraTrustedCaPem = {authority.certificatePem()};
    platform::http::setNetworkOverrides(overrides);
  }
  ~BrowserSignInStandIns() {
    platform::http::setNetworkOverrides(previous_);
    backend.reset();
    signIn.reset();
  }
  BrowserSignInStandIns(const BrowserSignInStandIns&) = delete;
  BrowserSignInStandIns& operator=(const BrowserSignInStandIns&) = delete;

  // The addresses the application had the browser open, in order.
  std::vector<std::u16string> opened() const { return browser.launched(); }

  struct BrowserAnswer {
    std::uint32_t status = 0;
    std::string location;  // of a redirect the browser would follow
  };
  // The user's browser asks for `url` (https); redirects are returned, not followed.
  static BrowserAnswer visit(std::u16string_view method, const std::u16string& url) {
    namespace http = platform::http;
    BrowserAnswer answer;
    const auto uri = platform::parseUri(url);
    if (!uri || uri->scheme != u"https") return answer;
    std::u16string path = uri->path.empty() ? u"/" : uri->path;
    if (uri->query) path += u"?" + *uri->query;
    http::Handle session = http::openSession(u"scripted-browser", http::accessType::noProxy);
    http::Handle connection = http::connect(session, uri->host, 443);
    http::Handle request = http::openRequest(connection, method, path, http::flag::secure);
    const std::uint32_t disabled = http::disableFeatureFlag::redirects;
    http::setOption(request, http::option::disableFeature, &disabled, sizeof disabled);
    if (http::sendRequest(request, u"", nullptr, 0, 0, 0) && http::receiveResponse(request)) {
      std::uint32_t size = sizeof answer.status;
      http::queryHeaders(request, http::query::statusCode | http::query::flagNumber, {}, &answer.status, &size);
      char16_t value[1024] = {};
      std::uint32_t valueSize = sizeof value;
      if (http::queryHeaders(request, http::query::custom, u"Location", value, &valueSize)) {
        answer.location = platform::utf16ToUtf8(std::u16string(value, valueSize / 2)).value_or(std::string());
      }
    }
    http::closeHandle(request);
    http::closeHandle(connection);
    http::closeHandle(session);
    return answer;
  }

  standins::TestCertificateAuthority authority;
  std::unique_ptr<standins::SignInServiceStandin> signIn;
  std::unique_ptr<standins::BackendRestStandin> backend;
  std::atomic<bool> browserOpens{true};
  platform::process::ScopedBrowserLaunchScript browser{[this](const std::u16string&) { return browserOpens.load(); }};

 private:
  std::vector<std::unique_ptr<platform::ScopedEnvironmentVariable>> cleared_;
  platform::http::NetworkOverrides previous_;
};

}  // namespace murmurquill::testing
