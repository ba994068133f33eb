#include "Services/History/HistoryHeldEntries.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace murmurquill {
namespace {

// The packed form: lengths as base-128 varints, numbers as their 8 (or 4) bytes, an optional
// field as a byte 0/1 before its value, a UTF-16 text as its length, a byte saying whether every
// unit is ASCII, then one byte a unit (ASCII) or two.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void length(std::size_t n) {
    while (n >= 0x80) {
      out_.push_back(static_cast<char>((n & 0x7f) | 0x80));
      n >>= 7;
    }
    out_.push_back(static_cast<char>(n));
  }
  void flag(bool value) { out_.push_back(value ? '\1' : '\0'); }
  template <class T>
  void raw(T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out_.append(bytes, sizeof(T));
  }
  void text(std::string_view value) {
    length(value.size());
    out_.append(value);
  }
  void text(const std::u16string& value) {
    length(value.size());
    const bool ascii = std::all_of(value.begin(), value.end(), [](char16_t c) { return c < 0x80; });
    flag(ascii);
    for (const char16_t c : value) {
      if (ascii) {
        out_.push_back(static_cast<char>(c));
      } else {
        raw(c);
      }
    }
  }
  void optionalText(const std::optional<std::string>& value) {
    flag(value.has_value());
    if (value) text(*value);
  }

 private:
  std::string& out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  std::size_t length() {
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(take(1).front());
      n |= static_cast<std::size_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return n;
    }
  }
  bool flag() { return take(1).front() != '\0'; }
  template <class T>
  T raw() {
    T value;
    std::memcpy(&value, take(sizeof(T)).data(), sizeof(T));
    return value;
  }
  std::string_view textView() { return take(length()); }
  std::string text() { return std::string(textView()); }
  std::u16string wideText() {
    const std::size_t units = length();
    const bool ascii = flag();
    std::u16string value(units, u'\0');
    if (ascii) {
      const auto bytes = take(units);
      std::transform(bytes.begin(), bytes.end(), value.begin(),
                     [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
    } else if (units != 0) {
      std::memcpy(value.data(), take(units * sizeof(char16_t)).data(), units * sizeof(char16_t));
    }
    return value;
  }
  std::optional<std::string> optionalText() {
    if (!flag()) return std::nullopt;
    return text();
  }

 private:
  std::string_view take(std::size_t n) {
    // Only this file writes the buffers: a short one is a fault of this code.
    if (n > in_.size()) throw std::logic_error("held history entry cut short");
    const auto part = in_.substr(0, n);
    in_.remove_prefix(n);
    return part;
  }
  std::string_view in_;
};

}  // namespace

HeldHistoryEntries::Held HeldHistoryEntries::pack(const HistoryItem& entry) {
  Held held;
  held.id = entry.id;
  held.audioId = entry.audioId;
  held.serverEntryId = entry.serverEntryId;
  held.createdAt = entry.createdAt;
  held.audioAvailable = entry.audioAvailable;
  held.audioExpired = entry.audioExpired;
  Writer out(held.packed);
  out.optionalText(entry.recordingArtifactId);
  out.raw(static_cast<std::int32_t>(entry.transcriptionStatus));
  out.text(entry.text);
  out.raw(entry.wordCount);
  out.text(entry.flow);
  out.text(entry.language);
  out.raw(entry.durationSeconds);
  out.text(entry.status);
  out.text(entry.source);
  out.length(entry.metadata.size());
  for (const auto& [key, value] : entry.metadata) {
    out.text(key);
    out.text(value);
  }
  out.optionalText(entry.transcriptionError);
  out.optionalText(entry.transcriptionErrorKey);
  out.flag(entry.transcriptCompletedAtUs.has_value());
  if (entry.transcriptCompletedAtUs) out.raw(*entry.transcriptCompletedAtUs);
  out.text(entry.unappliedEditText);
  held.packed.shrink_to_fit();
  return held;
}

HistoryItem HeldHistoryEntries::unpack(const Held& held) {
  HistoryItem entry;
  entry.id = held.id;
  entry.audioId = held.audioId;
  entry.serverEntryId = held.serverEntryId;
  entry.createdAt = held.createdAt;
  entry.audioAvailable = held.audioAvailable;
  entry.audioExpired = held.audioExpired;
  Reader in(held.packed);
  entry.recordingArtifactId = in.optionalText();
  entry.transcriptionStatus = static_cast<HistoryTranscriptionStatus>(in.raw<std::int32_t>());
  entry.text = in.wideText();
  entry.wordCount = in.raw<std::int64_t>();
  entry.flow = in.text();
  entry.language = in.text();
  entry.durationSeconds = in.raw<double>();
  entry.status = in.text();
  entry.source = in.text();
  const std::size_t pairs = in.length();
  entry.metadata.reserve(pairs);
  for (std::size_t n = 0; n < pairs; ++n) {
    std::string key = in.text();
    entry.metadata.emplace(std::move(key), in.text());
  }
  entry.transcriptionError = in.optionalText();
  entry.transcriptionErrorKey = in.optionalText();
  if (in.flag()) entry.transcriptCompletedAtUs = in.raw<std::int64_t>();
  entry.unappliedEditText = in.wideText();
  return entry;
}

HistoryItem HeldHistoryEntries::at(std::size_t index) const { return unpack(held_.at(index)); }

std::vector<HistoryItem> HeldHistoryEntries::first(std::size_t count) const {
  std::vector<HistoryItem> entries;
  entries.reserve(std::min(count, held_.size()));
  for (std::size_t n = 0; n < held_.size() && n < count; ++n) entries.push_back(unpack(held_[n]));
  return entries;
}

void HeldHistoryEntries::assign(const std::vector<HistoryItem>& entries) {
  std::vector<Held> held;
  held.reserve(entries.size());
  for (const auto& entry : entries) held.push_back(pack(entry));
  held_ = std::move(held);
}

void HeldHistoryEntries::set(std::size_t index, const HistoryItem& entry) { held_.at(index) = pack(entry); }
void HeldHistoryEntries::push_back(const HistoryItem& entry) { held_.push_back(pack(entry)); }

void HeldHistoryEntries::erase(std::size_t index) {
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::optional<std::string_view> HeldHistoryEntries::recordingArtifactId(std::size_t index) const {
  Reader in(held_.at(index).packed);
  if (!in.flag()) return std::nullopt;
  return in.textView();
}

HistoryTranscriptionStatus HeldHistoryEntries::transcriptionStatus(std::size_t index) const {
  Reader in(held_.at(index).packed);
  if (in.flag()) in.textView();
  return static_cast<HistoryTranscriptionStatus>(in.raw<std::int32_t>());
}

void HeldHistoryEntries::setAudioState(std::size_t index, bool available, bool expired) {
  Held& held = held_.at(index);
  held.audioAvailable = available;
  held.audioExpired = expired;
}

std::size_t HeldHistoryEntries::findById(const std::string& entryId) const {
  const auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.id == entryId; });
  return it == held_.end() ? npos : static_cast<std::size_t>(it - held_.begin());
}

std::size_t HeldHistoryEntries::findByAudioId(const std::string& audioId) const {
  const auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) {
    return h.audioId ? *h.audioId == audioId : audioId.empty();
  });
  return it == held_.end() ? npos : static_cast<std::size_t>(it - held_.begin());
}

std::size_t HeldHistoryEntries::findByServerId(std::int64_t serverEntryId) const {
  if (serverEntryId <= 0) return npos;
  const auto it =
      std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.serverEntryId == serverEntryId; });
  return it == held_.end() ? npos : static_cast<std::size_t>(it - held_.begin());
}

void HeldHistoryEntries::sortNewestFirst() {
  const auto newerFirst = [](const Held& a, const Held& b) { return a.createdAt > b.createdAt; };
  if (!std::is_sorted(held_.begin(), held_.end(), newerFirst)) std::stable_sort(held_.begin(), held_.end(), newerFirst);
}

}  // namespace murmurquill
