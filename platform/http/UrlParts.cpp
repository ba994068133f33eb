/*
 * Splits an http or https URL into its components with libcurl's URL parser. `crackUrl` converts
 * the UTF-16 input to UTF-8, lets libcurl parse it, checks scheme, host and port, and widens the
 * parts back. The caller's structure is assigned only after all checks passed, so a refused URL
 * leaves it as it was.
 */
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/core/Utf.h"
#include "platform/http/HttpClient.h"

namespace murmurquill::platform::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// One part of the parsed URL as libcurl hands it out (to be freed with curl_free), or null when
// the URL has none.
struct CurlText {
  char* text = nullptr;
  CurlText(CURLU* url, CURLUPart which, unsigned flags = 0) {
    // Null marks an absent part; `view` then gives an empty text, which is how a URL without user
    // or password ends up with empty fields.
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK) text = nullptr;
  }
  ~CurlText() { curl_free(text); }
  CurlText(const CurlText&) = delete;
  CurlText& operator=(const CurlText&) = delete;
  explicit operator bool() const { return text != nullptr; }
  std::string_view view() const { return text ? std::string_view(text) : std::string_view(); }
};

// Each part goes from libcurl's text straight to the caller's UTF-16, without a copy between.
std::u16string widened(std::string_view text) { return utf8ToUtf16(text).value_or(u""); }

}  // namespace

bool crackUrl(std::u16string_view url, UrlComponents& components) {
  auto narrow = utf16ToUtf8(url);
  if (!narrow || narrow->empty()) return false;
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  // Unknown schemes are let through the parser and refused by the scheme check below. The path
  // keeps its dot segments: "/a/../b" is not shortened to "/b".
  if (curl_url_set(parsed.get(), CURLUPART_URL, narrow->c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return false;
  }
  const CurlText scheme(parsed.get(), CURLUPART_SCHEME);
  if (!scheme || (scheme.view() != "http" && scheme.view() != "https")) return false;
  const CurlText host(parsed.get(), CURLUPART_HOST);
  // A URL that names no port gets its scheme's default here, 443 for https, so `port` is filled
  // either way.
  const CurlText port(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || !port) return false;
  const unsigned long portNumber = std::strtoul(port.text, nullptr, 10);
  if (portNumber == 0 || portNumber > 65535) return false;
  std::string_view hostText = host.view();
  // An IPv6 host comes bracketed: "[::1]" becomes "::1". The view points into `host`, which has to
  // stay alive until it is widened.
  if (hostText.size() > 2 && hostText.front() == '[' && hostText.back() == ']')
    hostText = hostText.substr(1, hostText.size() - 2);

  UrlComponents out;
  out.scheme = widened(scheme.view());
  out.secure = scheme.view() == "https";
  out.host = widened(hostText);
  out.port = static_cast<std::uint16_t>(portNumber);
  out.userName = widened(CurlText(parsed.get(), CURLUPART_USER).view());
  out.password = widened(CurlText(parsed.get(), CURLUPART_PASSWORD).view());
  out.path = widened(CurlText(parsed.get(), CURLUPART_PATH).view());
  if (const CurlText query(parsed.get(), CURLUPART_QUERY); query) out.extraInfo = u"?" + widened(query.view());
  if (const CurlText fragment(parsed.get(), CURLUPART_FRAGMENT); fragment)
    out.extraInfo += u"#" + widened(fragment.view());
  components = std::move(out);
  return true;
}

}  // namespace murmurquill::platform::http
