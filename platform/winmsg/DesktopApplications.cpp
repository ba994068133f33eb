/*
 * Matches a window class or an executable to a desktop entry, and draws that entry's icon from the
 * icon theme. The parsed entries sit in one process-wide index, which currentEntries rebuilds
 * through readFolder when the list of folders or their times differs from the stored one.
 * desktopApplicationFor holds the index's mutex for the whole search and returns a copy, so
 * desktopApplicationIcon can look for the picture and draw it without the lock. A separate atomic
 * flag, off at first, is checked before the index is touched.
 */
#include "platform/winmsg/DesktopApplications.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/core/AsciiCase.h"
#include "platform/core/Utf.h"
#include "platform/fs/DesktopEntries.h"
#include "platform/winmsg/IconTheme.h"

namespace murmurquill::platform::winmsg {

namespace {

namespace fs = std::filesystem;

struct Entry {
  DesktopApplication application;
  std::string windowClass;  // lower-cased StartupWMClass
  std::string program;      // TryExec or Exec's first argument, as written
};

// The two vectors belong together: folders records the state from which entries was read, and both
// are replaced under the mutex. A reference into entries is valid only while the mutex is held.
struct Index {
  std::mutex mutex;
  std::vector<std::pair<fs::path, std::int64_t>> folders;  // "applications" folders and their times
  std::vector<Entry> entries;                              // earlier folders first
};

Index& index() {
  static Index i;
  return i;
}

std::atomic<bool>& enabledFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// An unset variable reads as an empty string, so callers treat unset and empty alike.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Nanoseconds, so 2 s and 5 ns give 2000000005; -1 when stat fails. A folder created after it was
// missing therefore shows up as a change.
std::int64_t modificationTime(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::optional<std::string> readEntryText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is asked for: memory stays bounded however large the file is, and
  // an oversized text still arrives longer than the limit.
  std::string text(platform::fs::maxDesktopEntryBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

void readFolder(const fs::path& folder, std::set<std::string>& ids, std::vector<Entry>& out) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // Direct children have depth 0, so "a/b/c/d/e.desktop" at depth 4 is still read, while
    // anything at depth 5 is skipped and not descended into.
    if (it.depth() > 4) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::path& file = it->path();
    std::error_code typeError;
    if (file.extension() != ".desktop" || !it->is_regular_file(typeError)) continue;
    // The id of ".../applications/a/b.desktop" is "a-b"; an earlier folder's entry of that id wins.
    std::string id = fs::relative(file, folder, typeError).replace_extension().generic_string();
    for (char& c : id) c = c == '/' ? '-' : c;
    // The id is claimed before the file is parsed, so a hidden or unreadable entry in an earlier
    // folder also masks a later folder's entry of that id. Moving this below the checks would
    // bring such entries back.
    if (typeError || !ids.insert(id).second) continue;
    const auto text = readEntryText(file);
    const auto entry = text ? platform::fs::parseDesktopEntry(*text) : std::nullopt;
    if (!entry || entry->isTrue("Hidden")) continue;
    const std::string* type = entry->find("Type");
    if (!type || *type != "Application") continue;
    Entry e;
    e.application.id = id;
    if (const auto* name = entry->find("Name")) e.application.name = *name;
    if (const auto* icon = entry->find("Icon")) e.application.iconName = *icon;
    if (const auto* wm = entry->find("StartupWMClass")) e.windowClass = asciiLower(*wm);
    // TryExec is taken as it stands, while Exec is a command line that must first be split. If
    // that fails the program stays empty, and the entry can still be found by window class or id.
    if (const auto* tryExec = entry->find("TryExec")) {
      e.program = *tryExec;
    } else if (const auto* exec = entry->find("Exec")) {
      if (const auto arguments = platform::fs::execArguments(*exec); arguments && !arguments->empty()) {
        e.program = arguments->front();
      }
    }
    out.push_back(std::move(e));
  }
}

// The entries, read again when a folder changed. Called with the index's mutex held.
const std::vector<Entry>& currentEntries(Index& i) {
  // The times are taken before the folders are read. A change during the reading leaves the older
  // time stored, so the next look-up sees a difference and reads again.
  std::vector<std::pair<fs::path, std::int64_t>> folders;
  for (const auto& data : desktopDataFolders()) {
    const fs::path applications = data / "applications";
    folders.emplace_back(applications, modificationTime(applications));
  }
  // Paths are compared along with times, so a changed data folder variable also causes a new
  // reading.
  if (folders == i.folders) return i.entries;
  std::set<std::string> ids;
  std::vector<Entry> entries;
  for (const auto& [folder, time] : folders) {
    if (time >= 0) readFolder(folder, ids, entries);
  }
  i.folders = std::move(folders);
  i.entries = std::move(entries);
  return i.entries;
}

// The program an entry names, as a path: absolute as written, else found through PATH.
std::optional<fs::path> resolveProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.front() == '/') return fs::path(program);
  if (program.find('/') != std::string::npos) return std::nullopt;
  const std::string path = environment("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    // The end of the string acts as a last colon. For "/usr/bin:/bin" the pieces are 0 to 8 and 9
    // to 13, then start becomes 14 and the loop ends; empty pieces are skipped below.
    const std::size_t colon = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, colon - start)) / program;
    std::error_code ec;
    if (colon > start && fs::is_regular_file(candidate, ec)) return candidate;
    start = colon + 1;
  }
  return std::nullopt;
}

// Compares the files themselves, not the spelling of their paths, so a symbolic link equals its
// target. A failed comparison, as with a missing file, counts as different.
bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

std::string iconThemeName() {
  if (const std::string chosen = environment("MURMURQUILL_ICON_THEME"); !chosen.empty()) return chosen;
  std::string config = environment("XDG_CONFIG_HOME");
  if (config.empty() && !environment("HOME").empty()) config = environment("HOME") + "/.config";
  if (!config.empty()) {
    if (const auto text = readEntryText(fs::path(config) / "gtk-3.0" / "settings.ini")) {
      if (const auto groups = platform::fs::parseKeyFile(*text)) {
        for (const auto& group : *groups) {
          if (const auto* theme = group.keys.find("gtk-icon-theme-name")) return *theme;
        }
      }
    }
  }
  return "hicolor";
}

}  // namespace

void setDesktopApplicationsEnabled(bool enabled) { enabledFlag().store(enabled); }
bool desktopApplicationsEnabled() { return enabledFlag().load(); }

std::vector<fs::path> desktopDataFolders() {
  std::vector<fs::path> folders;
  std::string home = environment("XDG_DATA_HOME");
  if (home.empty() && !environment("HOME").empty()) home = environment("HOME") + "/.local/share";
  if (!home.empty() && home.front() == '/') folders.emplace_back(home);
  std::string dirs = environment("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
    const std::string folder = dirs.substr(start, colon - start);
    // Relative entries mean nothing here: the format wants absolute ones.
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
    start = colon + 1;
  }
  return folders;
}

std::optional<DesktopApplication> desktopApplicationFor(std::u16string_view executablePath,
                                                        std::u16string_view windowClass) {
  if (!desktopApplicationsEnabled()) return std::nullopt;
  const std::string wm = asciiLower(utf16ToUtf8(windowClass).value_or(std::string()));
  const std::string executable = utf16ToUtf8(executablePath).value_or(std::string());
  auto& i = index();
  std::lock_guard lock(i.mutex);
  const auto& entries = currentEntries(i);
  // Two passes, so that a StartupWMClass match in a later folder still beats an id match in an
  // earlier one. A class that is empty or cannot be converted skips both.
  if (!wm.empty()) {
    for (const auto& e : entries) {
      if (e.windowClass == wm) return e.application;
    }
    for (const auto& e : entries) {
      if (asciiLower(e.application.id) == wm) return e.application;
    }
  }
  // A relative executable ends the search here, before the file name pass as well.
  if (executable.empty() || executable.front() != '/') return std::nullopt;
  const fs::path file(executable);
  for (const auto& e : entries) {
    if (const auto program = resolveProgram(e.program); program && sameFile(*program, file)) return e.application;
  }
  const std::string fileName = file.filename().string();
  // Runs after the exact pass has failed for every entry, so a mere name match cannot win over the
  // real file: "/usr/local/bin/view" finds an entry for "/opt/viewer/bin/view" this way.
  for (const auto& e : entries) {
    if (!e.program.empty() && fs::path(e.program).filename() == fileName) return e.application;
  }
  return std::nullopt;
}

std::optional<IconImage> desktopApplicationIcon(std::u16string_view executablePath, std::u16string_view windowClass,
                                                std::int32_t size) {
  const auto application = desktopApplicationFor(executablePath, windowClass);
  if (!application || application->iconName.empty()) return std::nullopt;
  std::vector<fs::path> bases;
  std::vector<fs::path> pixmaps;
  // The order of bases is the order handed to the search: the home folder's ".icons" comes ahead
  // of the data folders.
  if (const std::string home = environment("HOME"); !home.empty()) bases.emplace_back(fs::path(home) / ".icons");
  for (const auto& data : desktopDataFolders()) {
    bases.push_back(data / "icons");
    pixmaps.push_back(data / "pixmaps");
  }
  const auto file = findIconFile(application->iconName, size, iconThemeName(), bases, pixmaps);
  if (!file) return std::nullopt;
  return drawIconFile(*file, size);
}

}  // namespace murmurquill::platform::winmsg
