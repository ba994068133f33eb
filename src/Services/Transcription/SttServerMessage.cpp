#include "Services/Transcription/SttServerMessage.h"

#include <charconv>
#include <limits>
#include <map>
#include <new>

#include <nlohmann/json.hpp>

#include "Services/Transcription/TranscriptionRecords.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;

// A top-level member: present, with its text when the value was a string (or, for "id", a
// 64-bit integer, kept as its digits so that both spellings of an id read the same).
using MemberTable = std::map<std::string, std::optional<std::string>, std::less<>>;

class MemberCollector final : public nlohmann::json_sax<Json> {
 public:
  MemberTable members;

  bool null() override { return value(std::nullopt); }
  bool boolean(bool) override { return value(std::nullopt); }
  bool number_integer(number_integer_t v) override { return integer(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return value(std::nullopt);
    }
    return integer(std::to_string(v));
  }
  bool number_float(number_float_t, const string_t&) override { return value(std::nullopt); }
  bool string(string_t& v) override { return value(std::move(v)); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth == 0) return false;  // the message must be an object
    return open();
  }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth == 1) currentKey = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth = 0;
  std::string currentKey;

  bool record(std::optional<std::string> text) {
    // The first member of a repeated key wins.
    members.try_emplace(std::move(currentKey), std::move(text));
    currentKey.clear();
    return true;
  }
  bool value(std::optional<std::string> text) {
    if (depth == 0) return false;  // a bare scalar is not a message
    return depth == 1 ? record(std::move(text)) : true;
  }
  bool integer(std::string digits) {
    if (depth == 1 && currentKey == "id") return record(std::move(digits));
    return value(std::nullopt);
  }
  bool open() {
    if (depth == 1) record(std::nullopt);  // a nested value counts as present, without text
    if (++depth > maxSttMessageNesting) return false;
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
};

bool isDelimiter(char c) {
  switch (c) {
    case ',':
    case ']':
    case '}':
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return true;
    default:
      return false;
  }
}

bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

bool isNonFiniteWord(std::string_view token) {
  if (!token.empty() && token.front() == '-') token.remove_prefix(1);
  return equalsIgnoringCase(token, "nan") || equalsIgnoringCase(token, "inf") || equalsIgnoringCase(token, "infinity");
}

// Brings the two things the service may send outside strict JSON into it: non-finite numbers
// become null (their value is never read) and vertical tab and form feed become blanks. String
// contents are copied untouched; everything else is left for the JSON reader to judge.
std::string normaliseLenientTokens(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < bytes.size() && bytes[end] != '"') end += bytes[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, bytes.size());
      out.append(bytes.substr(i, end - i));
      i = end;
    } else if (c == '\v' || c == '\f') {
      out += ' ';
      ++i;
    } else if (!isDelimiter(c) && c != '{' && c != '[' && c != ':') {
      std::size_t end = i;
      while (end < bytes.size() && !isDelimiter(bytes[end]) && bytes[end] != ':' && bytes[end] != '"') ++end;
      const std::string_view token = bytes.substr(i, end - i);
      if (isNonFiniteWord(token)) {
        out += "null";
      } else {
        out.append(token);
      }
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::optional<std::string> textOf(MemberTable& members, std::string_view key) {
  const auto it = members.find(key);
  if (it == members.end()) return std::nullopt;
  return std::move(it->second);
}

std::optional<std::int64_t> idFrom(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const char* first = text->data();
  const char* last = first + text->size();
  // from_chars takes the same spelling: an optional "-" and decimal digits, nothing else.
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

SttServerMessageKind kindOf(std::string_view type) {
  if (type == "partial") return SttServerMessageKind::partial;
  if (type == "transcription") return SttServerMessageKind::transcription;
  if (type == "audio_started") return SttServerMessageKind::audioStarted;
  if (type == "audio_canceled") return SttServerMessageKind::audioCanceled;
  if (type == "processed") return SttServerMessageKind::processed;
  if (type == "history_entry_created") return SttServerMessageKind::historyEntryCreated;
  if (type == "error") return SttServerMessageKind::error;
  return SttServerMessageKind::other;
}

}  // namespace

std::optional<SttServerMessage> parseSttServerMessage(std::string_view bytes) {
  // The JSON reader would skip a byte-order mark; the service never sends one.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  MemberCollector collector;
  try {
    const std::string normalised = normaliseLenientTokens(bytes);
    if (!Json::sax_parse(normalised, &collector)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  MemberTable& members = collector.members;
  std::optional<std::string> type = textOf(members, "type");
  if (!type) return std::nullopt;

  SttServerMessage message;
  message.kind = kindOf(*type);
  message.audioId = textOf(members, "audio_id");
  message.text = textOf(members, "text");
  message.originalText = textOf(members, "original_text");
  message.mode = textOf(members, "mode");
  message.editAction = textOf(members, "edit_action");
  message.editNoOpReason = textOf(members, "edit_no_op_reason");
  message.id = idFrom(textOf(members, "id"));
  if (message.kind == SttServerMessageKind::error && !message.text) {
    message.text = textOf(members, "message");
  }
  return message;
}

SttServerMessage readSttServerMessage(std::string_view bytes) {
  std::optional<SttServerMessage> message = parseSttServerMessage(bytes);
  if (!message) throw WorkerFailure{TranscriptionFailureKind::invalidResponse};
  return std::move(*message);
}

}  // namespace murmurquill
