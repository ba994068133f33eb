#pragma once
// The online installer's command line: no arguments for a normal installation, or
// "--maintenance <installRoot> <setupPath> <appPid> <launcherPid> <uiEventName>" for the
// installation step of a launcher self-upgrade; "--help" prints the usage.
//
// 1. Process ids are decimal digits only (no sign, blank or prefix), 0 to 4294967295.
// 2. Roots and setup paths must be absolute: a drive letter, a colon and a separator; two
//    separators and a server or device name; or, on this platform, the file system's own root.
//    Drive-relative paths, a single backslash and bare names are refused.
// 3. The event name is empty or begins with "Local\MurmurQuill.MaintenanceUi." and has at most
//    128 characters.
// 4. Each instance has a key: 0 for a normal installation; for the maintenance form the 64-bit
//    FNV-1a hash of the root's UTF-16 code units (little-endian bytes, as typed) with bit 0 set.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::installer {

struct MaintenanceArguments {
  std::string installRoot;
  std::string setupPath;
  std::uint32_t applicationProcessId = 0;
  std::uint32_t launcherProcessId = 0;
  std::string uiEventName;
  friend bool operator==(const MaintenanceArguments&, const MaintenanceArguments&) = default;
};

enum class InstallerForm { normal, maintenance, help };

struct InstallerCommandLine {
  InstallerForm form = InstallerForm::normal;
  std::optional<MaintenanceArguments> maintenance;
  std::string error;  // why the command line was refused; empty when it was accepted
  bool accepted() const { return error.empty(); }
};

// `arguments` excludes the program name.
InstallerCommandLine parseInstallerCommandLine(const std::vector<std::string>& arguments);

// Throws std::runtime_error "Invalid maintenance process" for a refused text, std::out_of_range
// for a number beyond 64 bits.
std::uint32_t parseProcessIdArgument(std::string_view text);
bool isAbsoluteInstallerPath(std::string_view path);

std::uint64_t installerInstanceKey(const std::optional<MaintenanceArguments>& maintenance);
// "Global\MurmurQuill.Installation.<user>" and, for the maintenance form,
// ".Maintenance.<key in decimal>".
std::string installerInstanceMutexName(std::string_view userId, const std::optional<MaintenanceArguments>& maintenance);

std::string installerUsage();

}  // namespace murmurquill::installer
