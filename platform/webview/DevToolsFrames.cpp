/*
 * Cuts a byte stream into NUL-ended texts and reads each text as a response or an event. The
 * reader keeps an unfinished message between calls to feed, so its input may be cut at any byte.
 * Parsing keeps no state and answers malformed text with nullopt instead of throwing.
 */
#include "platform/webview/DevToolsFrames.h"

namespace murmurquill::platform::webview {

using nlohmann::json;

std::vector<std::string> DevToolsFrameReader::feed(std::string_view bytes) {
  std::vector<std::string> messages;
  while (!broken_ && !bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    const std::size_t take = end == std::string_view::npos ? bytes.size() : end;
    // The NUL is not counted, so a message of exactly the maximum passes. Checking before the
    // append keeps the stored part within the limit even when no NUL arrives.
    if (partial_.size() + take > maximum_) {
      broken_ = true;
      partial_.clear();
      partial_.shrink_to_fit();
      break;
    }
    partial_.append(bytes.substr(0, take));
    if (end == std::string_view::npos) break;
    messages.push_back(std::move(partial_));
    // A moved-from string has unspecified contents; clearing makes the next message start empty.
    partial_.clear();
    bytes.remove_prefix(end + 1);
  }
  return messages;
}

std::optional<DevToolsMessage> parseDevToolsMessage(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value, which is not an object and fails
  // the next check.
  json value = json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  DevToolsMessage message;
  if (const auto session = value.find("sessionId"); session != value.end()) {
    if (!session->is_string()) return std::nullopt;
    message.sessionId = session->get<std::string>();
  }
  // An "id" decides the kind: a message with a bad one is refused, never tried as an event, even
  // if it has a "method".
  if (const auto id = value.find("id"); id != value.end()) {
    if (!id->is_number_integer()) return std::nullopt;
    message.kind = DevToolsMessage::Kind::response;
    message.id = id->get<std::int64_t>();
    const auto result = value.find("result");
    const auto error = value.find("error");
    // An object "result" wins over "error"; on the error path ok keeps its default of false.
    if (result != value.end() && result->is_object()) {
      message.ok = true;
      message.result = std::move(*result);
    } else if (error != value.end() && error->is_object()) {
      message.result = std::move(*error);
    } else {
      return std::nullopt;
    }
    return message;
  }
  const auto method = value.find("method");
  if (method == value.end() || !method->is_string()) return std::nullopt;
  message.kind = DevToolsMessage::Kind::event;
  message.method = method->get<std::string>();
  const auto params = value.find("params");
  if (params == value.end()) {
    message.params = json::object();
  } else if (params->is_object()) {
    message.params = std::move(*params);
  } else {
    return std::nullopt;
  }
  return message;
}

std::string devToolsErrorText(const json& error) {
  if (!error.is_object()) return "browser error";
  const auto message = error.find("message");
  std::string text = message != error.end() && message->is_string() ? message->get<std::string>() : "browser error";
  const auto code = error.find("code");
  if (code != error.end() && code->is_number_integer()) text += " (" + std::to_string(code->get<std::int64_t>()) + ")";
  return text;
}

}  // namespace murmurquill::platform::webview
