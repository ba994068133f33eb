#pragma once
// One suggested calendar event as an iCalendar file (one VCALENDAR with one VEVENT and an optional
// VALARM), handed to the user's calendar application through a temporary file or saved where the
// user chooses.
//
// Contract
// 1. `buildICalendar` writes UTC times with "Z", TEXT values escaped, every line folded at 75
//    octets (never inside a UTF-8 sequence) and ended by CR LF. It throws std::invalid_argument:
//    "Missing calendar details" (no item id or title, negative duration), "Invalid calendar date",
//    "Invalid calendar text" (a control character), "Invalid UTF-8 in calendar text".
// 2. Files are written byte for byte (no BOM) and readable by the user only; a file that could not
//    be written completely is removed. The event's text never reaches a log.
// 3. Temporary files live in "<temp>/MurmurQuillCalendar", named "<operation id>.ics"; each new
//    temporary hand-off removes the folder's GUID-named regular ".ics" files older than a day and
//    nothing else.
// 4. `openIcsFile` and `openWithShell` answer 0 opened, 1 no application for ".ics" files, 2 any
//    other failure; on 1 and 2 the temporary file is gone.
// 5. The place a saved event goes is chosen by the caller (the notes view model asks the person
//    through the file chooser without holding the UI thread).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace murmurquill::notes {

struct CalendarEvent {
  std::string itemId;
  std::string title;
  std::string location;
  std::string timeZone;
  std::variant<std::chrono::sys_seconds, std::chrono::year_month_day> start;
  int durationMinutes = 0;
  std::optional<int> alertMinutesBefore;
  std::string noteId;
  std::string operationId;
  int baseRevision = 0;
  nlohmann::json item;
};

inline constexpr char kCalendarFolderName[] = "MurmurQuillCalendar";

std::string buildICalendar(const CalendarEvent& event, std::chrono::sys_seconds stamp);
std::string escapeCalendarText(std::string_view text);
void appendFoldedLine(std::string& output, std::string_view line);

void writeIcsFile(const std::filesystem::path& path, const CalendarEvent& event);
int openIcsFile(const CalendarEvent& event, const std::string& operationId);
int openWithShell(const std::filesystem::path& path);

// Removes the stale temporary files of rule 3 from `folder`, as of `now`.
void cleanCalendarFolder(const std::filesystem::path& folder, std::filesystem::file_time_type now);

// 8-4-4-4-12 hexadecimal digits, as an operation identifier is written.
bool isGuidText(std::string_view text) noexcept;

}  // namespace murmurquill::notes
