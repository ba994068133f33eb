/*
 * Turns the installer's arguments into an accepted form or a refusal with its reason, and derives
 * the name that keeps instances apart. The parser reports a bad argument as error text, not as an
 * exception. For the maintenance form it checks the argument count, the process ids, the two paths
 * and the event name in that order, and the first failure decides the message. The accepted root
 * is then hashed into a key, which becomes the tail of the mutex name. Nothing is kept between
 * calls.
 */
#include "installer/Core/InstallerCommandLine.h"

#include <stdexcept>

#include "platform/core/Utf.h"

namespace murmurquill::installer {
namespace {

constexpr std::string_view kMaintenanceSwitch = "--maintenance";
constexpr std::string_view kEventPrefix = "Local\\MurmurQuill.MaintenanceUi.";
constexpr std::size_t kEventNameLimit = 128;

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The form stays at its default, normal, so a caller must look at accepted() before acting on
// form.
InstallerCommandLine refused(std::string why) {
  InstallerCommandLine line;
  line.error = std::move(why);
  return line;
}

}  // namespace

std::uint32_t parseProcessIdArgument(std::string_view text) {
  if (text.empty()) throw std::runtime_error("Invalid maintenance process");
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') throw std::runtime_error("Invalid maintenance process");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so value cannot wrap: with 1844674407370955161 read and a
    // 6 next, the limit is 1844674407370955160 and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) throw std::out_of_range("process id out of range");
    value = value * 10 + digit;
  }
  if (value > UINT32_MAX) throw std::runtime_error("Invalid maintenance process");
  return static_cast<std::uint32_t>(value);
}

bool isAbsoluteInstallerPath(std::string_view path) {
  // "C:\MQ" passes here, while "C:MQ" has no separator in third place, falls through and fails the
  // last rule.
  if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && isSeparator(path[2])) return true;
  // The length test keeps path[2] in range; two separators with nothing after them skip this
  // branch and fail the last rule.
  if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1])) {
    // "\\server\share", "\\?\C:\..." and "\\.\device": a name must follow the two separators.
    return !isSeparator(path[2]);
  }
  // The native root of this platform: one forward slash and a name.
  return path.size() >= 2 && path[0] == '/' && !isSeparator(path[1]);
}

InstallerCommandLine parseInstallerCommandLine(const std::vector<std::string>& arguments) {
  InstallerCommandLine line;
  if (arguments.empty()) return line;
  // Help counts only when it stands alone: "--help x" is refused below as an unknown argument.
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    line.form = InstallerForm::help;
    return line;
  }
  if (arguments[0] != kMaintenanceSwitch) {
    return refused("unknown argument \"" + arguments[0] + "\"; the only form with arguments is " +
                   std::string(kMaintenanceSwitch) + " with five further arguments");
  }
  if (arguments.size() != 6) {
    return refused(std::string(kMaintenanceSwitch) + " takes exactly five further arguments, not " +
                   std::to_string(arguments.size() - 1));
  }
  MaintenanceArguments m;
  m.installRoot = arguments[1];
  m.setupPath = arguments[2];
  // std::out_of_range is a logic_error, not a runtime_error, so the handler takes std::exception
  // to cover both refusals of the id parser.
  try {
    m.applicationProcessId = parseProcessIdArgument(arguments[3]);
    m.launcherProcessId = parseProcessIdArgument(arguments[4]);
  } catch (const std::exception&) {
    return refused("process ids must be decimal numbers from 0 to 4294967295");
  }
  m.uiEventName = arguments[5];
  if (!isAbsoluteInstallerPath(m.installRoot)) return refused("the installation root must be an absolute path");
  if (!isAbsoluteInstallerPath(m.setupPath)) return refused("the setup program path must be an absolute path");
  if (!m.uiEventName.empty() && (!m.uiEventName.starts_with(kEventPrefix) || m.uiEventName.size() > kEventNameLimit)) {
    return refused("the event name must begin with \"" + std::string(kEventPrefix) +
                   "\" and have at most 128 characters");
  }
  // Form and arguments are set only after the last check, so a refused line carries no half-filled
  // maintenance arguments.
  line.form = InstallerForm::maintenance;
  line.maintenance = std::move(m);
  return line;
}

std::uint64_t installerInstanceKey(const std::optional<MaintenanceArguments>& maintenance) {
  if (!maintenance) return 0;
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&](std::uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  const auto wide = platform::utf8ToUtf16(maintenance->installRoot);
  if (wide) {
    for (const char16_t unit : *wide) {
      // Low byte first on any host, so the key does not depend on the machine's byte order: "A"
      // mixes 0x41, then 0x00.
      mix(static_cast<std::uint8_t>(unit & 0xFF));
      mix(static_cast<std::uint8_t>(unit >> 8));
    }
  } else {
    // Not UTF-8 (a file name of raw bytes): hash the bytes themselves, still one key per root.
    for (const char c : maintenance->installRoot) mix(static_cast<std::uint8_t>(c));
  }
  // Bit 0 makes the key odd and so never 0, the value of a normal installation; a hash ending in
  // 14 gives a key ending in 15.
  return hash | 1u;
}

std::string installerInstanceMutexName(std::string_view userId,
                                       const std::optional<MaintenanceArguments>& maintenance) {
  std::string name = "Global\\MurmurQuill.Installation.";
  name += userId;
  // The key stands in for the root because a Windows object name may hold no backslash after its
  // "Global\" prefix.
  if (maintenance) name += ".Maintenance." + std::to_string(installerInstanceKey(maintenance));
  return name;
}

std::string installerUsage() {
  return "Usage: murmurquill-setup\n"
         "       murmurquill-setup --maintenance <installRoot> <setupPath> <appPid> <launcherPid> <uiEventName>\n"
         "\n"
         "Without arguments, downloads the full Murmur Quill setup, checks it, installs it for this user\n"
         "and starts Murmur Quill, showing each step. One installer runs per user; a second start brings\n"
         "the running one forward.\n"
         "\n"
         "--maintenance   the installation step of a launcher self-upgrade: the installation root and the\n"
         "                setup program as absolute paths, the application's and the launcher's process\n"
         "                ids (decimal, 0 allowed) and the maintenance event name (empty, or beginning\n"
         "                with \"Local\\MurmurQuill.MaintenanceUi.\", at most 128 characters).\n"
         "--help          this text.\n"
         "\n"
         "Exit code 0 when Murmur Quill is installed and ready (or another installer took over), else 1.\n";
}

}  // namespace murmurquill::installer
