#pragma once
// One-line diagnostic records shared by every service, and the process-wide sink they go to.
//
// A line is "[MurmurQuill recording] time_ms=<ms since 1970> " followed by the arguments as they
// are (text unquoted, integers in decimal, bool as 1 or 0) and a line feed. Callers write
// "stage=<snake_case> key=value ..." by convention; the arguments carry their own spaces and '='.
//
// Contract:
// 1. `writeRecordingDiagnostic` never throws and never waits for disk I/O: a failure while the
//    line is built or delivered loses the line.
// 2. It loads `recordingDiagnosticSink` once per line; the reference it takes keeps the sink
//    alive during the call, so the slot may be cleared at the same moment.
// 3. With no sink, the line goes whole to the standard error stream (never interleaved with
//    another thread's line).

#include <atomic>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace murmurquill {

class IRecordingDiagnosticSink {
 public:
  virtual ~IRecordingDiagnosticSink() = default;
  // Takes a finished line (with its line feed). Called from any thread; must not throw.
  virtual void write(std::string line) = 0;
};

// Installed and cleared only by the process entry; empty at start.
extern std::atomic<std::shared_ptr<IRecordingDiagnosticSink>> recordingDiagnosticSink;

// The per-user log folder: roaming application data, "MurmurQuill", "Logs". Creates nothing.
// Throws std::runtime_error("Unable to resolve application log directory").
std::filesystem::path applicationLogDirectory();

namespace detail {
std::string beginRecordingDiagnosticLine();
void appendDiagnosticText(std::string& line, std::string_view text);
void appendDiagnosticSigned(std::string& line, std::int64_t value);
void appendDiagnosticUnsigned(std::string& line, std::uint64_t value);
void deliverRecordingDiagnosticLine(std::string line);

inline void appendDiagnosticArgument(std::string& line, std::string_view text) { appendDiagnosticText(line, text); }
inline void appendDiagnosticArgument(std::string& line, const char* text) {
  appendDiagnosticText(line, text ? std::string_view(text) : std::string_view());
}
inline void appendDiagnosticArgument(std::string& line, const std::string& text) { appendDiagnosticText(line, text); }
inline void appendDiagnosticArgument(std::string& line, bool value) { line.push_back(value ? '1' : '0'); }
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
         !std::same_as<T, char32_t> &&
         !std::same_as<T, wchar_t>) void appendDiagnosticArgument(std::string& line, T value) {
  if constexpr (std::is_signed_v<T>) {
    appendDiagnosticSigned(line, static_cast<std::int64_t>(value));
  } else {
    appendDiagnosticUnsigned(line, static_cast<std::uint64_t>(value));
  }
}
}  // namespace detail

template <typename... Args>
void writeRecordingDiagnostic(const Args&... args) noexcept {
  try {
    std::string line = detail::beginRecordingDiagnosticLine();
    (detail::appendDiagnosticArgument(line, args), ...);
    line.push_back('\n');
    detail::deliverRecordingDiagnosticLine(std::move(line));
  } catch (...) {
    // A diagnostic line never fails the caller's work.
  }
}

// Cuts `text` to at most `maxBytes` bytes without ending inside a UTF-8 sequence: a sequence
// that would be split is dropped whole. Bytes that are not well-formed UTF-8 are cut as bytes.
std::size_t utf8SafeCutLength(std::string_view text, std::size_t maxBytes) noexcept;

}  // namespace murmurquill
