/*
 * Writes one calendar event as an iCalendar file and hands it to the system to open.
 * buildICalendar makes the text from escaped values and folded lines, and writeIcsFile stores it
 * at a path the caller chooses. openIcsFile instead uses a private temporary folder: it clears
 * stale files, creates a new file named by the operation id, writes it and opens it. After a
 * successful opening the file stays, and a later call removes it once it is old enough.
 */
#include "Services/Notes/CalendarExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/core/Clock.h"
#include "platform/process/LocalFileOpener.h"
#include "platform/tz/LocalTimes.h"

namespace murmurquill::notes {
namespace {

// Appended without folding, so each line here must stay within 75 bytes. It leaves VCALENDAR and
// VEVENT open; the end of buildICalendar closes them.
constexpr std::string_view kCalendarHeader =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Murmur Quill//Notes//EN\r\nBEGIN:VEVENT\r\n";
constexpr std::size_t kFoldLimit = 75;
constexpr auto kStaleAge = std::chrono::hours(24);

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The folder is ours alone: created owner-only, and refused when something else holds its name
// (another user's folder or a link planted in a shared temporary directory).
std::filesystem::path privateCalendarFolder() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / kCalendarFolderName;
  std::filesystem::create_directories(folder);
  struct stat info {};
  // lstat does not follow links, so a link with this name fails the directory test even if it
  // points to a directory.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    throw std::filesystem::filesystem_error("create_directories", folder,
                                            std::make_error_code(std::errc::permission_denied));
  }
  // create_directories leaves the mode to the umask, often 0755, so group and other access is
  // taken away here, from an older folder as well.
  if ((info.st_mode & 0077) != 0) ::chmod(folder.c_str(), 0700);
  return folder;
}

// A new owner-only file under a fresh name, so the write below lands in nothing that existed.
void createPrivateFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Throws the type that stream errors throw in writeIcsText, so callers see one kind of failure
  // for creating and writing.
  if (fd < 0) throw std::ios_base::failure("ios_base::failbit set");
  ::close(fd);
}

}  // namespace

// Accepts the 8-4-4-4-12 form without braces, in upper or lower case. Only hex digits and dashes
// pass, so the text can't contain a path separator, which openIcsFile relies on for its file name.
bool isGuidText(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Line breaks become a literal \n, and comma, semicolon and backslash get a backslash in front.
// Bytes from 0x80 up pass unchanged as parts of UTF-8 characters; control characters other than
// tab and line breaks throw.
std::string escapeCalendarText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      // CR LF counts as one break, so its LF is skipped; a lone CR is still a break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == ',' || c == ';' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t' || (c >= 0x20 && c <= 0x7E) || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      throw std::invalid_argument("Invalid calendar text");
    }
  }
  return out;
}

// Limits count bytes, not characters. The first piece holds up to 75, later ones 74 because their
// leading space counts too: 160 ASCII bytes split into 75, 74 and 11.
void appendFoldedLine(std::string& output, std::string_view line) {
  std::size_t limit = kFoldLimit;
  while (line.size() > limit) {
    // The cut moves back to the start of a character: with a three-byte character at bytes 74 to
    // 76, the first piece ends after 74 bytes.
    std::size_t cut = limit;
    while (cut > 0 && isContinuationByte(line[cut])) --cut;
    // Reached only when a whole piece would be continuation bytes. Without the throw nothing would
    // be removed from the line and the loop would not end.
    if (cut == 0) throw std::invalid_argument("Invalid UTF-8 in calendar text");
    output.append(line.substr(0, cut));
    output += "\r\n ";
    line.remove_prefix(cut);
    limit = kFoldLimit - 1;
  }
  output.append(line);
  output += "\r\n";
}

std::string buildICalendar(const CalendarEvent& event, std::chrono::sys_seconds stamp) {
  if (event.itemId.empty() || event.title.empty() || event.durationMinutes < 0) {
    throw std::invalid_argument("Missing calendar details");
  }
  std::string text(kCalendarHeader);
  appendFoldedLine(text, "UID:" + escapeCalendarText(event.itemId) + "@murmurquill");
  appendFoldedLine(text, "DTSTAMP:" + platform::tz::formatCompactUtc(stamp));
  if (const auto* timed = std::get_if<std::chrono::sys_seconds>(&event.start)) {
    appendFoldedLine(text, "DTSTART:" + platform::tz::formatCompactUtc(*timed));
    // A duration of 0 writes no DTEND. An all-day event ignores its duration altogether.
    if (event.durationMinutes > 0) {
      appendFoldedLine(text,
                       "DTEND:" + platform::tz::formatCompactUtc(*timed + std::chrono::minutes(event.durationMinutes)));
    }
  } else {
    const auto& day = std::get<std::chrono::year_month_day>(event.start);
    if (!day.ok()) throw std::invalid_argument("Invalid calendar date");
    appendFoldedLine(text, "DTSTART;VALUE=DATE:" + platform::tz::formatCompactDate(day));
  }
  appendFoldedLine(text, "SUMMARY:" + escapeCalendarText(event.title));
  if (!event.location.empty()) appendFoldedLine(text, "LOCATION:" + escapeCalendarText(event.location));
  // Informational only, since the start and end above are already written in UTC.
  if (!event.timeZone.empty()) appendFoldedLine(text, "X-MURMURQUILL-TZID:" + escapeCalendarText(event.timeZone));
  // A missing or negative value means no alarm, while 0 gives "-PT0M", an alarm at the start
  // itself.
  if (event.alertMinutesBefore && *event.alertMinutesBefore >= 0) {
    text += "BEGIN:VALARM\r\nACTION:DISPLAY\r\n";
    appendFoldedLine(text, "TRIGGER:-PT" + std::to_string(*event.alertMinutesBefore) + "M");
    appendFoldedLine(text, "DESCRIPTION:" + escapeCalendarText(event.title));
    text += "END:VALARM\r\n";
  }
  text += "END:VEVENT\r\nEND:VCALENDAR\r\n";
  return text;
}

namespace {

// The event's text stamped now, on the platform clock (tests run on manual time).
std::string icsTextNow(const CalendarEvent& event) {
  return buildICalendar(event, std::chrono::floor<std::chrono::seconds>(platform::systemTimePoint()));
}

void writeIcsText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out;
  // Set before open so that a failed open throws as well. The explicit close matters too: an error
  // while flushing would go unreported in the destructor.
  out.exceptions(std::ios::failbit | std::ios::badbit);
  out.open(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
}

}  // namespace

void writeIcsFile(const std::filesystem::path& path, const CalendarEvent& event) {
  // The text is complete before the path is opened, so a refused event does not truncate a file
  // already there.
  writeIcsText(path, icsTextNow(event));
}

// Best effort: errors end the sweep or skip an entry, but do not stop the export. Other names,
// links and subfolders are left alone.
void cleanCalendarFolder(const std::filesystem::path& folder, std::filesystem::file_time_type now) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return;
  for (const std::filesystem::directory_iterator end; it != end;) {
    const std::filesystem::path& path = it->path();
    std::error_code ignored;
    if (path.extension() == ".ics" && isGuidText(path.stem().string()) &&
        std::filesystem::is_regular_file(it->symlink_status(ignored))) {
      const auto written = std::filesystem::last_write_time(path, ignored);
      // The error check comes first because a failed time query yields a minimal time that would
      // look very old. A file exactly 24 hours old stays.
      if (!ignored && now - written > kStaleAge) std::filesystem::remove(path, ignored);
    }
    // The error_code form is used because the ++ operator would throw on a read error.
    it.increment(error);
    if (error) return;
  }
}

int openWithShell(const std::filesystem::path& path) {
  return static_cast<int>(platform::process::openLocalFile(path));
}

int openIcsFile(const CalendarEvent& event, const std::string& operationId) {
  const std::filesystem::path folder = privateCalendarFolder();
  cleanCalendarFolder(folder, std::filesystem::file_time_type::clock::now());
  // Checked before the id becomes part of a path; by then the folder has already been prepared and
  // swept.
  if (!isGuidText(operationId)) throw std::invalid_argument("Missing calendar details");
  const std::filesystem::path file = folder / (operationId + ".ics");
  try {
    // The text is built first, so a refused event leaves nothing behind.
    const std::string text = icsTextNow(event);
    createPrivateFile(file);
    writeIcsText(file, text);
  } catch (...) {
    removeQuietly(file);
    throw;
  }
  const int result = openWithShell(file);
  // Any result but 0 counts as not opened, so the file has no reader and goes at once. After 0 it
  // must stay, as the other program may read it later.
  if (result != 0) removeQuietly(file);
  return result;
}

}  // namespace murmurquill::notes
