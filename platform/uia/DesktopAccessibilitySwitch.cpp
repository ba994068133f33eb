/*
 * Turns the desktop's accessibility flag on over the session bus, puts it back when the switch
 * object ends, and judges whether an application that started earlier must be restarted to be
 * seen. turnOn reads the status, sets the flag if it was off and keeps the moment in a
 * process-wide tick count, which the destructor clears. The two reach functions compare process
 * start ticks with that moment and ask the accessibility bus only about older processes. While the
 * moment is 0 they answer reachable at once, and what they cannot find out counts as reachable
 * too.
 */
#include "platform/uia/DesktopAccessibilitySwitch.h"

#include <dbus/dbus.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/process/ProcessInfo.h"
#include "platform/uia/AtspiAccessibility.h"

namespace murmurquill::platform::uia {

namespace {

constexpr const char* statusInterface = "org.a11y.Status";
constexpr const char* isEnabledName = "IsEnabled";
constexpr const char* screenReaderName = "ScreenReaderEnabled";

// One private connection for one exchange: the switch is used twice a run, and a shared
// connection would tie it to the bus library's process-wide state (AtspiAccessibility.h).
class StatusConnection {
 public:
  // The bus takes no other calls before a connection has registered. If registering fails the
  // connection is closed at once, so open() is true only for a registered one; the error text is
  // kept.
  StatusConnection(const std::string& address, std::chrono::milliseconds timeout) : timeout_(timeout) {
    dbus_error_init(&error_);
    connection_ = dbus_connection_open_private(address.c_str(), &error_);
    if (connection_ && !dbus_bus_register(connection_, &error_)) close();
  }
  ~StatusConnection() {
    close();
    dbus_error_free(&error_);
  }
  StatusConnection(const StatusConnection&) = delete;
  StatusConnection& operator=(const StatusConnection&) = delete;

  bool open() const { return connection_ != nullptr; }
  std::string failure() const { return error_.message ? error_.message : "no answer"; }

  // Empty means not known: no connection, an error, a time-out, or a reply that is not a variant
  // holding a boolean. False is a real answer, so callers must keep the two apart.
  std::optional<bool> get(const char* property) {
    DBusMessage* call = newCall("Get");
    if (!call) return std::nullopt;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &statusInterface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
    DBusMessage* reply = exchange(call);
    std::optional<bool> value;
    DBusMessageIter top;
    if (reply && dbus_message_iter_init(reply, &top) && dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_VARIANT) {
      DBusMessageIter inner;
      dbus_message_iter_recurse(&top, &inner);
      if (dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_BOOLEAN) {
        // dbus_bool_t is four bytes wide; the library would write past the end of a C++ bool.
        dbus_bool_t flag = FALSE;
        dbus_message_iter_get_basic(&inner, &flag);
        value = flag != FALSE;
      }
    }
    if (reply) dbus_message_unref(reply);
    return value;
  }

  bool set(const char* property, bool value) {
    DBusMessage* call = newCall("Set");
    if (!call) return false;
    DBusMessageIter top;
    DBusMessageIter inner;
    dbus_bool_t flag = value ? TRUE : FALSE;
    dbus_message_iter_init_append(call, &top);
    // Set takes two strings and a variant, and a variant is a container that must be opened,
    // filled and closed. The chain stops at the first step that runs out of memory.
    const bool built = dbus_message_iter_append_basic(&top, DBUS_TYPE_STRING, &statusInterface) &&
                       dbus_message_iter_append_basic(&top, DBUS_TYPE_STRING, &property) &&
                       dbus_message_iter_open_container(&top, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &inner) &&
                       dbus_message_iter_append_basic(&inner, DBUS_TYPE_BOOLEAN, &flag) &&
                       dbus_message_iter_close_container(&top, &inner);
    // exchange() has not taken the message yet, so it is released here.
    if (!built) {
      dbus_message_unref(call);
      return false;
    }
    DBusMessage* reply = exchange(call);
    if (!reply) return false;
    dbus_message_unref(reply);
    return true;
  }

 private:
  DBusMessage* newCall(const char* method) {
    if (!connection_) return nullptr;
    return dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", DBUS_INTERFACE_PROPERTIES, method);
  }
  // Takes `call`; the reply, or null on an error or no answer within the time-out.
  DBusMessage* exchange(DBusMessage* call) {
    // libdbus wants an unset error on entry, and an earlier failed exchange may have left one.
    // Freeing also resets it for reuse.
    if (dbus_error_is_set(&error_)) dbus_error_free(&error_);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(connection_, call, static_cast<int>(timeout_.count()), &error_);
    // Sending leaves the caller's reference in place, so it is dropped here with or without a
    // reply. An error reply comes back as null with error_ filled, which is why set() can take a
    // non-null reply as success.
    dbus_message_unref(call);
    return reply;
  }
  void close() {
    if (!connection_) return;
    // A private connection must be closed before its last reference goes. The null set afterwards
    // lets the destructor call this again after the constructor already did.
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
  }

  // Limits one exchange, not the object's life: reading both properties may take up to twice this.
  std::chrono::milliseconds timeout_;
  DBusError error_;
  DBusConnection* connection_ = nullptr;
};

// Both values or nothing. The second read is skipped when the first fails, so a silent bus costs
// one time-out instead of two.
std::optional<DesktopAccessibilityStatus> readStatus(StatusConnection& connection) {
  const auto enabled = connection.get(isEnabledName);
  const auto screenReader = enabled ? connection.get(screenReaderName) : std::nullopt;
  if (!enabled || !screenReader) return std::nullopt;
  return DesktopAccessibilityStatus{*enabled, *screenReader};
}

std::string sessionBusAddress() { return environmentVariable("DBUS_SESSION_BUS_ADDRESS").value_or(""); }

// The moment this process's switch turned accessibility on, in the clock ticks since boot that the
// kernel gives a process's start in; 0 while no switch of ours did.
std::atomic<std::uint64_t> turnedOnAtTicks{0};

// Boot time includes time spent suspended, as process start ticks do, so the two can be compared.
// At 100 ticks a second, 12.345 s gives 1200 + 34 = 1234. A failure gives 0, which the reach
// functions read as no switch.
std::uint64_t ticksSinceBoot() {
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
  const auto perSecond = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
  return static_cast<std::uint64_t>(now.tv_sec) * perSecond +
         static_cast<std::uint64_t>(now.tv_nsec) * perSecond / 1'000'000'000ULL;
}

// A process of this user's start, in the ticks the switch's moment is kept in.
std::optional<std::uint64_t> processStartTicks(std::uint32_t processId) {
  return process::runningProcessStartTicks(processId);
}

}  // namespace

std::optional<DesktopAccessibilityStatus> readDesktopAccessibilityStatus(std::chrono::milliseconds timeout) {
  const std::string address = sessionBusAddress();
  if (address.empty()) return std::nullopt;
  StatusConnection connection(address, timeout);
  return connection.open() ? readStatus(connection) : std::nullopt;
}

std::unique_ptr<DesktopAccessibilitySwitch> DesktopAccessibilitySwitch::turnOn(std::chrono::milliseconds timeout,
                                                                               std::string* why) {
  const auto fail = [why](std::string reason) -> std::unique_ptr<DesktopAccessibilitySwitch> {
    if (why) *why = std::move(reason);
    return nullptr;
  };
  const std::string address = sessionBusAddress();
  if (address.empty()) return fail("no_session_bus");
  StatusConnection connection(address, timeout);
  if (!connection.open()) return fail("session_bus_unreachable");
  const auto found = readStatus(connection);
  if (!found) return fail("no_accessibility_bus");
  // "ScreenReaderEnabled" is left as it is: the bus launcher keeps it as the desktop's
  // screen-reader setting, and a desktop starts its screen reader when that goes on.
  if (!found->isEnabled && !connection.set(isEnabledName, true)) return fail("refused");
  // Stored only when this call made the change and the bus accepted it. With accessibility already
  // on, the moment stays as it was.
  if (!found->isEnabled) turnedOnAtTicks.store(ticksSinceBoot());
  // The constructor is private, so make_unique cannot call it. The status passed is the one from
  // before the change, because the destructor decides by it whether to undo anything.
  return std::unique_ptr<DesktopAccessibilitySwitch>(new DesktopAccessibilitySwitch(address, *found, timeout));
}

DesktopAccessibilitySwitch::DesktopAccessibilitySwitch(std::string address, DesktopAccessibilityStatus found,
                                                       std::chrono::milliseconds timeout)
    : address_(std::move(address)), found_(found), timeout_(timeout) {}

DesktopAccessibilitySwitch::~DesktopAccessibilitySwitch() {
  if (found_.isEnabled) return;
  // Cleared before the bus is asked, so it goes even if the bus no longer answers. turnOn closed
  // its connection on return, hence a new one here.
  turnedOnAtTicks.store(0);
  StatusConnection connection(address_, timeout_);
  if (connection.open()) connection.set(isEnabledName, false);
}

EarlierApplicationReach reachOfEarlierApplication(std::uint32_t processId, std::chrono::milliseconds budget) {
  const std::uint64_t turnedOn = turnedOnAtTicks.load();
  if (turnedOn == 0 || processId == 0) return EarlierApplicationReach::reachable;
  // A start in the same tick as the switch counts as after it: such a process read the property
  // on.
  const auto started = processStartTicks(processId);
  // With the switch at tick 1234, a process started at 1233 goes on to the bus question and one
  // started at 1234 ends here, as does one whose start is unknown.
  if (!started || *started >= turnedOn) return EarlierApplicationReach::reachable;
  const auto bus = activeAtspiBus();
  if (!bus) return EarlierApplicationReach::reachable;
  switch (bus->applicationReach(processId, budget)) {
    case AtspiBus::Reach::notOnBus:
      return EarlierApplicationReach::notOnBus;
    case AtspiBus::Reach::framesOnly:
      return EarlierApplicationReach::nothingPublished;
    default:
      return EarlierApplicationReach::reachable;
  }
}

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, which a plain char can hold for bytes
  // above 127; hence the unsigned parameter.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The value of `name` in process `processId`'s environment as it started; nothing when unreadable.
std::optional<std::string> environmentOf(std::uint32_t processId, std::string_view name) {
  std::ifstream file("/proc/" + std::to_string(processId) + "/environ", std::ios::binary);
  if (!file) return std::nullopt;
  const std::string prefix = std::string(name) + "=";
  std::string entry;
  // Entries end in a zero byte, not a newline. The prefix includes the equals sign, so a longer
  // variable name with the same beginning does not match.
  while (std::getline(file, entry, '\0')) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return std::nullopt;
}

// Whether process `processId` runs a program that application id `id` names: its command name or
// its executable's file name, or for a reverse-domain id ("org.kde.kate") its last part.
bool runsProgramNamed(std::uint32_t processId, const std::string& id) {
  // `id` must come in lower case, since only the process's names are lowered here. "org.kde.kate"
  // gives the candidates "org.kde.kate" and "kate"; an id ending in a dot adds no second one.
  std::vector<std::string> names{id};
  if (const auto dot = id.rfind('.'); dot != std::string::npos && dot + 1 < id.size()) names.push_back(id.substr(dot + 1));
  const std::string base = "/proc/" + std::to_string(processId);
  std::string command;
  std::ifstream(base + "/comm") >> command;
  std::error_code error;
  // The kernel cuts the command name to 15 characters, so a longer program name can match only
  // through the executable. An unreadable link gives an empty name, which is not compared.
  const std::string executable = std::filesystem::read_symlink(base + "/exe", error).filename().string();
  for (const auto& name : names) {
    if (lowered(command) == name || (!executable.empty() && lowered(executable) == name)) return true;
  }
  return false;
}

}  // namespace

EarlierApplicationReach reachOfEarlierApplicationNamed(std::string_view applicationId,
                                                       std::chrono::milliseconds budget) {
  const std::uint64_t turnedOn = turnedOnAtTicks.load();
  const auto display = environmentVariable("WAYLAND_DISPLAY");
  if (turnedOn == 0 || applicationId.empty() || !display || display->empty()) return EarlierApplicationReach::reachable;
  const auto bus = activeAtspiBus();
  if (!bus) return EarlierApplicationReach::reachable;
  const std::string id = lowered(applicationId);
  const auto self = static_cast<std::uint32_t>(getpid());
  bool any = false;
  bool framesOnly = false;
  std::error_code error;
  // If /proc cannot be opened the loop has no rounds, `any` stays false and the answer is
  // reachable.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    std::uint32_t pid = 0;
    try {
      pid = static_cast<std::uint32_t>(std::stoul(name));
    } catch (...) {
      continue;
    }
    // The environment is read last, only for processes whose name fits. An unreadable one compares
    // unequal to the display, which is known to be set here, so that process is passed over.
    if (pid == self || !runsProgramNamed(pid, id) || environmentOf(pid, "WAYLAND_DISPLAY") != display) continue;
    const auto started = processStartTicks(pid);
    // One candidate that is new enough, or whose start is unknown, settles the answer for the
    // whole name, since the window may belong to it.
    if (!started || *started >= turnedOn) return EarlierApplicationReach::reachable;
    switch (bus->applicationReach(pid, budget)) {
      case AtspiBus::Reach::notOnBus:
        break;
      case AtspiBus::Reach::framesOnly:
        framesOnly = true;
        break;
      default:
        return EarlierApplicationReach::reachable;
    }
    any = true;
  }
  if (!any) return EarlierApplicationReach::reachable;
  // With one candidate missing from the bus and another showing bare frames, the answer is
  // nothingPublished; notOnBus needs every candidate to be missing.
  return framesOnly ? EarlierApplicationReach::nothingPublished : EarlierApplicationReach::notOnBus;
}

std::string_view earlierApplicationReachName(EarlierApplicationReach reach) {
  switch (reach) {
    case EarlierApplicationReach::notOnBus:
      return "not_on_accessibility_bus";
    case EarlierApplicationReach::nothingPublished:
      return "nothing_published";
    default:
      return "reachable";
  }
}

}  // namespace murmurquill::platform::uia
