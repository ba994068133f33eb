/*
 * Assembles diagnostic lines in one string that the append helpers extend in place, then moves the
 * finished line to the installed sink or, without one, writes it to standard error. The log folder
 * lookup and the UTF-8 cut are independent of that path.
 */
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"

#include <charconv>
#include <iostream>
#include <stdexcept>
#include <syncstream>

#include "platform/core/Clock.h"
#include "platform/core/KnownFolders.h"

namespace murmurquill {

std::atomic<std::shared_ptr<IRecordingDiagnosticSink>> recordingDiagnosticSink;

std::filesystem::path applicationLogDirectory() {
  const auto roaming = platform::knownFolderPath(platform::KnownFolder::roamingAppData);
  if (!roaming) throw std::runtime_error("Unable to resolve application log directory");
  return *roaming / "MurmurQuill" / "Logs";
}

namespace detail {

std::string beginRecordingDiagnosticLine() {
  std::string line = "[MurmurQuill recording] time_ms=";
  appendDiagnosticSigned(line, platform::systemTimeMs());
  line.push_back(' ');
  return line;
}

void appendDiagnosticText(std::string& line, std::string_view text) { line.append(text); }

void appendDiagnosticSigned(std::string& line, std::int64_t value) {
  // The longest 64-bit value takes 20 characters, sign included, so the conversion always fits.
  // to_chars writes no terminator; result.ptr marks the end.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  line.append(buffer, result.ptr);
}

void appendDiagnosticUnsigned(std::string& line, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  line.append(buffer, result.ptr);
}

void deliverRecordingDiagnosticLine(std::string line) {
  const auto sink = recordingDiagnosticSink.load();
  if (sink) {
    sink->write(std::move(line));
    return;
  }
  // Collects the text and passes it to std::cerr in one piece when destroyed on return.
  std::osyncstream out(std::cerr);
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace detail

std::size_t utf8SafeCutLength(std::string_view text, std::size_t maxBytes) noexcept {
  if (text.size() <= maxBytes) return text.size();
  auto isContinuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0u) == 0x80u; };
  // text[maxBytes] is the first byte cut off; if it continues a sequence, find that sequence's lead.
  std::size_t cut = maxBytes;
  std::size_t back = 0;
  // Three steps back are enough, as a UTF-8 sequence has at most four bytes. The first index is
  // valid because maxBytes is below text.size() here.
  while (cut > 0 && back < 3 && isContinuation(cut)) {
    --cut;
    ++back;
  }
  if (back == 0) return maxBytes;
  const auto lead = static_cast<unsigned char>(text[cut]);
  // For bytes 61 E2 82 AC and maxBytes 3, the walk goes from AC back to E2 at index 1; its length
  // 3 ends at 4, past the cap, so the result is 1.
  const std::size_t sequenceLength = lead >= 0xF0u ? 4 : lead >= 0xE0u ? 3 : lead >= 0xC0u ? 2 : 1;
  // Only a real lead byte whose sequence reaches past the cap is dropped; anything else is not
  // UTF-8 to protect, and is cut as bytes.
  if (sequenceLength > 1 && cut + sequenceLength > maxBytes) return cut;
  return maxBytes;
}

}  // namespace murmurquill
