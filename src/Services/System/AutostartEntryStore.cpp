#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Services/System/LoginEntryStore.h"
#include "Services/System/WindowsLoginStartupService.h"
#include "platform/core/KnownFolders.h"
#include "platform/fs/DesktopEntries.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill {

namespace {

namespace fs = std::filesystem;
using namespace loginStartup;

constexpr std::string_view entryFileName = "MurmurQuill.desktop";

[[noreturn]] void raiseFileError(std::string_view step, const fs::path& path, std::error_code ec) {
  throw fs::filesystem_error(std::string(step), path, ec);
}

// The file's text; nothing when no file is there. A file too large to be an entry is damage.
std::optional<std::string> readEntryFile(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (ec) raiseFileError("Looking up the autostart entry", path, ec);
  if (status.type() != fs::file_type::regular) throw std::runtime_error("Conflicting startup entry");
  std::ifstream in(path, std::ios::binary);
  if (!in) raiseFileError("Reading the autostart entry", path, std::make_error_code(std::errc::permission_denied));
  std::string text(platform::fs::maxDesktopEntryBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The launcher's arguments in `entry`'s Exec line; nothing when the entry runs anything else.
// The session does not start an entry it hides, nor one GNOME's session manager has switched off.
constexpr std::string_view gnomeEnabledKey = "X-GNOME-Autostart-enabled";

bool switchedOff(const platform::fs::DesktopEntry& entry) {
  const std::string* enabled = entry.find(gnomeEnabledKey);
  return entry.isTrue("Hidden") || (enabled && *enabled == "false");
}

// A line that sets `key`, with blanks allowed before the "=".
bool setsKey(const std::string& line, std::string_view key) {
  const auto equals = line.find('=');
  return line.rfind(key, 0) == 0 && equals != std::string::npos &&
         line.substr(0, equals).find_first_not_of(" \t", key.size()) == std::string::npos;
}

bool startsLauncher(const platform::fs::DesktopEntry& entry, const fs::path& launcher, bool allowBare) {
  const std::string* exec = entry.find("Exec");
  if (!exec) return false;
  const auto arguments = platform::fs::execArguments(*exec);
  if (!arguments || arguments->empty() || (*arguments)[0] != launcher.string()) return false;
  return (arguments->size() == 1 && allowBare) || (arguments->size() == 2 && (*arguments)[1] == launchSwitch);
}

class AutostartEntryStore final : public ILoginEntryStore {
 public:
  explicit AutostartEntryStore(fs::path folder) : folder_(std::move(folder)), entry_(folder_ / entryFileName) {}

  void checkConflictingRegistrations(const fs::path& launcher) const override {
    std::error_code ec;
    fs::directory_iterator it(folder_, ec);
    if (ec == std::errc::no_such_file_or_directory) return;
    if (ec) raiseFileError("Listing the autostart entries", folder_, ec);
    for (const auto& file : it) {
      const fs::path& path = file.path();
      if (path.filename() == entryFileName || path.extension() != ".desktop") continue;
      std::error_code typeError;
      if (!file.is_regular_file(typeError)) continue;
      std::optional<std::string> text;
      try {
        text = readEntryFile(path);
      } catch (const std::exception&) {
        continue;  // another program's entry that cannot be read is not ours to judge
      }
      const auto entry = text ? platform::fs::parseDesktopEntry(*text) : std::nullopt;
      if (entry && !switchedOff(*entry) && startsLauncher(*entry, launcher, true)) {
        throw std::runtime_error("Conflicting launcher registration");
      }
    }
  }

  LoginEntryRegistration readRegistration(const fs::path& launcher) const override {
    // Every operation reads first: a writer killed halfway left its temporary beside the entry.
    platform::fs::removeAbandonedReplaceTemporaries(entry_);
    LoginEntryRegistration result;
    const auto text = readEntryFile(entry_);
    if (!text) return result;
    const auto entry = platform::fs::parseDesktopEntry(*text);
    if (!entry) throw std::runtime_error("Conflicting startup entry");
    for (const std::string_view key : {std::string_view("Hidden"), gnomeEnabledKey}) {
      const std::string* value = entry->find(key);
      if (value && *value != "true" && *value != "false") throw std::runtime_error("Unknown startup approval");
    }
    result.approved = !switchedOff(*entry);
    if (!entry->find("Exec")) {
      // A hiding entry of our name without a command: the user's (or a policy's) "off".
      if (result.approved) throw std::runtime_error("Conflicting startup entry");
      return result;
    }
    const std::string* type = entry->find("Type");
    if (!type || *type != "Application" || !startsLauncher(*entry, launcher, false)) {
      throw std::runtime_error("Conflicting startup entry");
    }
    result.registered = true;
    return result;
  }

  void writeEntry(const fs::path& launcher) const override {
    const auto exec = platform::fs::execValueFor({launcher.string(), std::string(launchSwitch)});
    if (!exec) throw std::runtime_error("Run command too long");
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) raiseFileError("Creating the autostart folder", folder_, ec);
    const std::string text = "[Desktop Entry]\nType=Application\nName=MurmurQuill\nExec=" + *exec +
                             "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    if (const auto e = platform::fs::replaceFileDurably(entry_, text); e != platform::win32::success) {
      throw std::runtime_error("Writing the autostart entry failed with system error " + std::to_string(e));
    }
  }

  void deleteEntry() const override {
    std::error_code ec;
    if (!fs::remove(entry_, ec)) {
      raiseFileError("Deleting the autostart entry", entry_,
                     ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    }
  }

  // The approval is the entry's own `Hidden` and `X-GNOME-Autostart-enabled` keys: an entry that
  // hides ours is deleted, so the next write puts back one that runs, and our entry loses the keys
  // that switch it off.
  void deleteApproval() const override {
    const auto text = readEntryFile(entry_);
    if (!text) return;
    const auto entry = platform::fs::parseDesktopEntry(*text);
    if (!entry || !switchedOff(*entry)) return;
    if (!entry->find("Exec")) {
      deleteEntry();
      return;
    }
    std::string kept;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      if (setsKey(line, "Hidden") || setsKey(line, gnomeEnabledKey)) continue;
      kept += line + "\n";
    }
    if (const auto e = platform::fs::replaceFileDurably(entry_, kept); e != platform::win32::success) {
      throw std::runtime_error("Writing the autostart entry failed with system error " + std::to_string(e));
    }
  }

 private:
  const fs::path folder_;
  const fs::path entry_;
};

}  // namespace

std::shared_ptr<const ILoginEntryStore> autostartEntryStore(fs::path folder) {
  return std::make_shared<AutostartEntryStore>(std::move(folder));
}

fs::path userAutostartFolder() {
  const auto config = platform::knownFolderPath(platform::KnownFolder::roamingAppData);
  return config ? *config / "autostart" : fs::path();
}

}  // namespace murmurquill
