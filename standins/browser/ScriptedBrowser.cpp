/*
 * Opens one address as a browser would and turns the outcome into an exit code. The path of the
 * address picks the course: the provider's page must answer with a redirect that is passed on to a
 * new process, the sign-in page is fetched and then posted to, and other pages are only fetched.
 * Each request opens and closes its own session, so nothing carries over from the GET to the POST
 * except the address itself.
 */
#include "standins/browser/ScriptedBrowser.h"

#include <chrono>
#include <optional>

#include "platform/core/Uri.h"
#include "platform/core/Utf.h"
#include "platform/http/HttpClient.h"
#include "platform/process/ChildProcess.h"

namespace murmurquill::standins {
namespace {

namespace http = platform::http;

constexpr std::string_view appCallbackPrefix = "murmurquill://auth/";
constexpr auto applicationPatience = std::chrono::seconds(30);

struct PageAnswer {
  bool reached = false;
  std::uint32_t status = 0;
  std::string location;
};

// Each handle is opened only if the one before it succeeded. A failure at any stage leaves
// `reached` false and the status 0, which callers treat as a failed step.
PageAnswer request(const platform::Uri& uri, std::u16string_view method) {
  PageAnswer answer;
  std::u16string path = uri.path.empty() ? u"/" : uri.path;
  if (uri.query) path += u"?" + *uri.query;
  http::Handle session = http::openSession(u"MurmurQuill scripted browser", http::accessType::noProxy);
  http::Handle connection = session ? http::connect(session, uri.host, uri.port) : nullptr;
  http::Handle handle = connection ? http::openRequest(connection, method, path, http::flag::secure) : nullptr;
  if (handle) {
    // The caller needs the Location text itself. It names the application's own scheme, which an
    // HTTP client could not follow.
    const std::uint32_t disabled = http::disableFeatureFlag::redirects;
    http::setOption(handle, http::option::disableFeature, &disabled, sizeof disabled);
    if (http::sendRequest(handle, u"", nullptr, 0, 0, 0) && http::receiveResponse(handle)) {
      answer.reached = true;
      std::uint32_t size = sizeof answer.status;
      http::queryHeaders(handle, http::query::statusCode | http::query::flagNumber, {}, &answer.status, &size);
      char16_t value[4096] = {};
      // The size is counted in bytes, not characters, hence the division by 2: a 19-character
      // value comes back as 38 bytes. If the query fails, the location stays empty.
      std::uint32_t valueSize = sizeof value;
      if (http::queryHeaders(handle, http::query::custom, u"Location", value, &valueSize)) {
        answer.location = platform::utf16ToUtf8(std::u16string(value, valueSize / 2)).value_or(std::string());
      }
    }
  }
  if (handle) http::closeHandle(handle);
  if (connection) http::closeHandle(connection);
  if (session) http::closeHandle(session);
  return answer;
}

// The second start of the application with the callback, waited for.
bool handToApplication(const std::string& callback, const ScriptedBrowserOptions& options, std::ostream& log) {
  if (options.application.empty()) {
    log << "callback for the application (no application named)\n";
    return false;
  }
  platform::process::ChildProcessOptions start;
  start.program = options.application;
  start.arguments = options.arguments;
  start.arguments.push_back(callback);
  auto child = platform::process::ChildProcess::start(start);
  if (!child) {
    log << "the application could not be started\n";
    return false;
  }
  // A program still running after 30 seconds, or one that ends with an error, still counts as
  // handed over. Only a failed start makes the result false.
  const std::optional<int> code =
      child->waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(applicationPatience));
  log << "callback handed to the application (exit code " << (code ? std::to_string(*code) : "none yet") << ")\n";
  return true;
}

}  // namespace

int runScriptedBrowser(const std::string& url, const ScriptedBrowserOptions& options, std::ostream& log) {
  const std::optional<platform::Uri> uri = platform::parseUri(platform::utf8ToUtf16(url).value_or(u""));
  if (!uri || uri->scheme != u"https" || uri->host.empty()) {
    log << "not an https address\n";
    return 1;
  }
  // Host and path only: the query is left out of the log because it can carry keys such as
  // `browser_key`.
  const std::string where = platform::utf16ToUtf8(uri->host + uri->path).value_or("?");
  if (uri->path == u"/oauth/google/authorize") {
    const PageAnswer provider = request(*uri, u"GET");
    log << "provider page " << where << ": " << provider.status << "\n";
    // Integer division accepts the whole 3xx range: 302 / 100 is 3, while a page shown with 200
    // gives 2 and ends the run with 1.
    if (!provider.reached || provider.status / 100 != 3 || !provider.location.starts_with(appCallbackPrefix)) return 1;
    return handToApplication(provider.location, options, log) ? 0 : 1;
  }
  const PageAnswer page = request(*uri, u"GET");
  log << "page " << where << ": " << page.status << "\n";
  if (!page.reached || page.status != 200) return 1;
  if (uri->path == u"/auth/desktop/sign-in") {
    // The POST goes to the same address, query included, so the key in it still names the attempt.
    // Its body is empty.
    const PageAnswer continued = request(*uri, u"POST");
    log << "continued on " << where << ": " << continued.status << "\n";
    if (!continued.reached || continued.status != 200) return 1;
  }
  return 0;
}

}  // namespace murmurquill::standins
