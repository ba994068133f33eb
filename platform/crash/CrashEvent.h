#pragma once
// One crash or error event of the crash-report client: a JSON object in the service's event
// format, with builders for the members the system fills (exception, mechanism, stack frames
// from instruction addresses, debug images of the loaded modules).
//
// The event is a value: copying copies the whole object. Member access goes through `json()`;
// include <nlohmann/json.hpp> in the .cpp that touches members.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace murmurquill::platform::crash {

// A random version-4 UUID as 36 lowercase characters in 8-4-4-4-12 groups.
std::string newUuid();

struct ExceptionInfo {
  std::string type;
  std::optional<std::string> value;
  std::string mechanismType;
  bool handled = true;
  std::optional<std::uint64_t> threadId;
  // Instruction addresses, innermost first; the event lists them outermost first as the
  // service expects. Empty: no stack trace.
  std::vector<std::uint64_t> frames;
};

class CrashEvent {
 public:
  // An empty object ({}).
  CrashEvent();
  explicit CrashEvent(const nlohmann::json& value);
  ~CrashEvent();
  CrashEvent(const CrashEvent&);
  CrashEvent& operator=(const CrashEvent&);
  CrashEvent(CrashEvent&&) noexcept;
  CrashEvent& operator=(CrashEvent&&) noexcept;

  // A new event with a fresh "event_id", "timestamp" (seconds since 1970, fractional) and
  // "platform" "native"; no level.
  static CrashEvent create();

  nlohmann::json& json();
  const nlohmann::json& json() const;

  std::string eventId() const;
  void setLevel(std::string_view level);
  // Appends one value to "exception.values".
  void addException(const ExceptionInfo& exception);
  // Fills "debug_meta.images" with the modules loaded in this process.
  void attachLoadedImages();
  // Compact JSON text.
  std::string serialize() const;

 private:
  std::unique_ptr<nlohmann::json> value_;
};

// The instruction addresses of the calling thread, innermost first, without this function's own
// frame; at most `maxFrames`.
std::vector<std::uint64_t> captureCurrentStack(std::size_t maxFrames = 128);

// The frames object of a stack trace: {"frames":[{"instruction_addr":"0x…"},…]} outermost first.
nlohmann::json stacktraceFromAddresses(std::span<const std::uint64_t> innermostFirst);

// The modules loaded in this process as "debug_meta.images" entries (type "elf", image_addr,
// image_size, code_file, and code_id / debug_id from the GNU build id when there is one).
nlohmann::json loadedImages();

}  // namespace murmurquill::platform::crash
