#include <curl/curl.h>

#include <memory>

#include "platform/core/Utf.h"
#include "platform/http/HttpClient.h"

namespace murmurquill::platform::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// One part of the parsed URL as UTF-8, or nullopt when the URL has none.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

bool crackUrl(std::u16string_view url, UrlComponents& components) {
  auto narrow = utf16ToUtf8(url);
  auto fail = [](const char*) { return false; };
  if (!narrow || narrow->empty()) return fail("invalid url");
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return fail("no memory");
  if (curl_url_set(parsed.get(), CURLUPART_URL, narrow->c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return fail("invalid url");
  }
  auto scheme = part(parsed.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return fail("scheme");
  auto host = part(parsed.get(), CURLUPART_HOST);
  auto port = part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = part(parsed.get(), CURLUPART_PATH);
  auto user = part(parsed.get(), CURLUPART_USER);
  auto password = part(parsed.get(), CURLUPART_PASSWORD);
  auto queryText = part(parsed.get(), CURLUPART_QUERY);
  auto fragment = part(parsed.get(), CURLUPART_FRAGMENT);
  if (!host || !port) return fail("invalid url");
  std::string hostText = *host;
  if (hostText.size() > 2 && hostText.front() == '[' && hostText.back() == ']')
    hostText = hostText.substr(1, hostText.size() - 2);
  const unsigned long portNumber = std::strtoul(port->c_str(), nullptr, 10);
  if (portNumber == 0 || portNumber > 65535) return fail("invalid url");
  std::string extra;
  if (queryText) extra += "?" + *queryText;
  if (fragment) extra += "#" + *fragment;

  UrlComponents out;
  out.scheme = *utf8ToUtf16(*scheme);
  out.secure = *scheme == "https";
  out.host = utf8ToUtf16(hostText).value_or(u"");
  out.port = static_cast<std::uint16_t>(portNumber);
  out.userName = utf8ToUtf16(user.value_or("")).value_or(u"");
  out.password = utf8ToUtf16(password.value_or("")).value_or(u"");
  out.path = utf8ToUtf16(path.value_or("")).value_or(u"");
  out.extraInfo = utf8ToUtf16(extra).value_or(u"");
  components = std::move(out);
  return true;
}

}  // namespace murmurquill::platform::http
