/*
 * Finds the address of the input method's bus from the environment or from a file the daemon
 * leaves in the user's configuration directory. The file's name is built from the machine id and
 * the display, its lines are parsed, and the process it names is probed before the address is
 * returned. A step that fails yields no address, never an error.
 */
#include "platform/xdisplay/InputMethodAddress.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>

namespace murmurquill::platform::xdisplay {
namespace {

// Also strips the carriage return of a CRLF file; leading blanks stay.
std::string_view withoutLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The first file with a non-empty first line wins. An empty result makes both file name builders
// give nothing.
std::string machineIdOfThisMachine() {
  for (const char* file : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::ifstream in(file);
    std::string id;
    if (in && std::getline(in, id) && !withoutLineEnd(id).empty()) return std::string(withoutLineEnd(id));
  }
  return {};
}

}  // namespace

std::optional<InputMethodAddressFile> parseInputMethodAddressFile(std::string_view text) {
  InputMethodAddressFile file;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = withoutLineEnd(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    constexpr std::string_view addressKey = "IBUS_ADDRESS=", pidKey = "IBUS_DAEMON_PID=";
    // A later line with the same key replaces an earlier one, and lines with other keys are
    // skipped.
    if (line.substr(0, addressKey.size()) == addressKey) {
      file.address = std::string(line.substr(addressKey.size()));
    } else if (line.substr(0, pidKey.size()) == pidKey) {
      const std::string_view digits = line.substr(pidKey.size());
      long pid = 0;
      const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
      // The whole rest of the line must be a positive number; "12x" or "-5" becomes 0, which means
      // unknown. Zero and negative values must not reach kill, where they stand for process
      // groups.
      file.pid = error == std::errc() && at == digits.data() + digits.size() && pid > 0 ? pid : 0;
    }
  }
  if (file.address.empty()) return std::nullopt;
  for (const char c : file.address)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  return file;
}

// ":0.0" with id "abc" gives "abc-unix-0", and "localhost:10" gives "abc-localhost-10". The last
// colon splits host from number, and the screen after the dot is dropped.
std::optional<std::string> inputMethodAddressFileName(std::string_view display, std::string_view machineId) {
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos || machineId.empty()) return std::nullopt;
  std::string host(display.substr(0, colon));
  if (host.empty()) host = "unix";
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty()) return std::nullopt;
  for (const char c : number)
    if (c < '0' || c > '9') return std::nullopt;
  // A host name never holds a path separator; one that does names no file of ours.
  if (host.find('/') != std::string::npos || machineId.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(machineId) + "-" + host + "-" + std::string(number);
}

// The display name is kept whole: "wayland-0" with id "abc" gives "abc-unix-wayland-0". A socket
// given as a path has a slash and gives nothing.
std::optional<std::string> inputMethodWaylandAddressFileName(std::string_view display, std::string_view machineId) {
  if (display.empty() || machineId.empty() || display.find('/') != std::string_view::npos ||
      machineId.find('/') != std::string_view::npos)
    return std::nullopt;
  return std::string(machineId) + "-unix-" + std::string(display);
}

namespace {
std::optional<std::string> addressFromFile(const std::string& fileName);
}  // namespace

std::optional<std::string> inputMethodBusAddress(const char* display) {
  if (const char* address = std::getenv("IBUS_ADDRESS"); address && *address) return std::string(address);
  const std::string id = machineIdOfThisMachine();
  // A display passed in skips Wayland. Otherwise Wayland comes first, and DISPLAY is tried when
  // that gives no address.
  if (!display) {
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
      if (auto name = inputMethodWaylandAddressFileName(wayland, id))
        if (auto address = addressFromFile(*name)) return address;
    }
  }
  const char* name = display ? display : std::getenv("DISPLAY");
  if (!name || !*name) return std::nullopt;
  const auto fileName = inputMethodAddressFileName(name, id);
  if (!fileName) return std::nullopt;
  return addressFromFile(*fileName);
}

namespace {
std::optional<std::string> addressFromFile(const std::string& fileName) {
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::string(home) + "/.config";
  } else {
    return std::nullopt;
  }
  std::ifstream in(config + "/ibus/bus/" + fileName, std::ios::binary);
  if (!in) return std::nullopt;
  // The file is a few lines: more than this is no address file.
  constexpr std::streamsize limit = 64 * 1024;
  std::string content(static_cast<std::size_t>(limit), '\0');
  in.read(content.data(), limit);
  // A short file is the normal case: read then sets the fail bit, and gcount still tells how much
  // arrived. Cutting to it keeps the zero padding out of the parser.
  content.resize(static_cast<std::size_t>(in.gcount()));
  auto file = parseInputMethodAddressFile(content);
  if (!file) return std::nullopt;
  // A file left behind by a daemon that ended names a socket nobody serves.
  if (file->pid > 0 && ::kill(static_cast<pid_t>(file->pid), 0) != 0 && errno == ESRCH) return std::nullopt;
  // Also reached with an unknown process id, and when kill is denied permission, since the process
  // then exists under another user. Signal 0 probes without sending anything.
  return file->address;
}
}  // namespace

}  // namespace murmurquill::platform::xdisplay
