// What the headless browser writes on its debugging pipe, as the widget's web view reads it: any
// bytes, in any chunking, split into NUL-ended messages no longer than the limit, each read as a
// response, an event or nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/webview/DevToolsFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill::platform::webview;
  if (size == 0) return 0;
  // The first byte chooses the chunk size, so that messages split across reads are covered.
  const std::size_t chunk = static_cast<std::size_t>(data[0] % 64) + 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr std::size_t limit = 4096;
  DevToolsFrameReader reader(limit);
  std::string joined;
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    for (const auto& message : reader.feed(input.substr(at, chunk))) {
      if (message.size() > limit || message.find('\0') != std::string::npos) std::abort();
      joined += message;
      joined.push_back('\0');
      const auto parsed = parseDevToolsMessage(message);
      if (!parsed) continue;
      if (parsed->kind == DevToolsMessage::Kind::response) {
        if (!parsed->result.is_object()) std::abort();
      } else {
        if (!parsed->params.is_object()) std::abort();
      }
      (void)devToolsErrorText(parsed->result);
    }
  }
  // Until the stream breaks, the messages are exactly the input's NUL-ended pieces.
  if (!reader.broken() && input.substr(0, joined.size()) != joined) std::abort();
  return 0;
}
