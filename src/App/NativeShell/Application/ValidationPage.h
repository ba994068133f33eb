#pragma once
// The page of the validation run and its peer: what the run writes into "Page/index.html", the
// virtual host it serves that folder under, and, since no browser engine runs here, the peer that
// plays the page in the browser layer: it loads the mapped file and, when the file holds the
// page's inline script, posts that script's string message from the page's address.

#include <memory>
#include <string>
#include <string_view>

namespace murmurquill {

namespace platform::webview {
class IWebViewPage;
}  // namespace platform::webview

// Reserved under ".invalid", so the name never resolves on any network.
inline constexpr std::u16string_view validationPageHost = u"validation.murmurquill.invalid";
inline constexpr std::u16string_view validationPageAddress = u"https://validation.murmurquill.invalid/index.html";

// The whole page, one line of UTF-8 without a line end.
std::string validationPageText();

// The peer for `uri`: null unless it is an https address on the validation host.
std::shared_ptr<platform::webview::IWebViewPage> validationPagePeerFor(const std::u16string& uri);

}  // namespace murmurquill
