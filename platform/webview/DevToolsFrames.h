#pragma once
// The browser's debugging pipe as bytes: messages are JSON texts, each ended by a NUL byte.
// Splitting and reading them is kept apart from the process so that it can be checked (and
// fuzzed) on its own: what arrives here is written by another program.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace murmurquill::platform::webview {

// Collects bytes and hands back whole messages. A message longer than the limit breaks the
// stream for good (the rest of it cannot be told apart from the next message).
class DevToolsFrameReader {
 public:
  explicit DevToolsFrameReader(std::size_t maximumMessageBytes = defaultMaximumMessageBytes)
      : maximum_(maximumMessageBytes) {}

  // Screenshots at twice the widget's size come to a few megabytes of Base64.
  static constexpr std::size_t defaultMaximumMessageBytes = 64u * 1024u * 1024u;

  // The messages completed by `bytes`, in order; none once the stream is broken.
  std::vector<std::string> feed(std::string_view bytes);
  bool broken() const noexcept { return broken_; }

 private:
  std::size_t maximum_;
  std::string partial_;
  bool broken_ = false;
};

// One message read from the pipe.
struct DevToolsMessage {
  enum class Kind { response, event };
  Kind kind = Kind::event;
  std::int64_t id = 0;    // responses
  bool ok = false;        // responses: a result, not an error
  nlohmann::json result;  // responses: the result object, or the error object
  std::string method;     // events
  nlohmann::json params;  // events: an object
  std::string sessionId;  // empty for the browser's own messages
};

// Nothing for text that is not one of the two message shapes: a response has an integer "id"
// and an object "result" or "error"; an event has a string "method" and an object "params"
// (absent: empty). "sessionId", when present, is a string.
std::optional<DevToolsMessage> parseDevToolsMessage(std::string_view text);

// The text of an error object ({"code", "message"}) for a log line or a failure.
std::string devToolsErrorText(const nlohmann::json& error);

}  // namespace murmurquill::platform::webview
