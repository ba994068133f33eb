/*
 * Checks the calendar export from the text it produces down to the files it leaves on disk. Most
 * tests copy one sample event, change a single property and then compare the text, the thrown
 * message or the file that remains. The hand-off tests point TMPDIR at a scratch folder and let a
 * scripted opener answer for the shell, so the outcome of each hand-off is chosen by the test.
 * Permissions are read through POSIX `stat`.
 */
#include "Services/Notes/CalendarExport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/process/LocalFileOpener.h"

namespace murmurquill::notes {
namespace {

using namespace std::chrono;
using platform::process::LocalFileOpenResult;
using platform::process::ScopedLocalFileOpenScript;

// Written in the 8-4-4-4-12 form because it becomes the temporary file's name, and the cleaning
// rule recognises only names of that form.
constexpr char kOperation[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The baseline event has every optional part filled in, so a test can clear one part and prove
// that its lines disappear. It starts at 13:30 UTC and lasts 30 minutes, which puts DTEND at 14:00
// UTC.
CalendarEvent teamSync() {
  CalendarEvent event;
  event.itemId = "a1";
  event.title = "Team sync, weekly";
  event.location = "Room 4";
  event.timeZone = "Europe/Berlin";
  event.start = sys_seconds{sys_days{2025y / March / 1} + 13h + 30min};
  event.durationMinutes = 30;
  event.alertMinutesBefore = 10;
  event.noteId = "n1";
  event.operationId = kOperation;
  return event;
}

// A fixed stamp keeps DTSTAMP predictable: 08:00:05 on 27 February 2025 is written as
// 20250227T080005Z.
const sys_seconds kStamp{sys_days{2025y / February / 27} + 8h + 5s};

// Splits at CR LF only and does not join folded lines, so a caller sees the lines as they are
// stored. A lone LF would stay inside its line.
std::vector<std::string> physicalLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
    lines.push_back(text.substr(from, at - from));
  }
  // `from` stands just behind the last CR LF here, so an unterminated tail makes it smaller than
  // the text's size.
  EXPECT_EQ(from, text.size()) << "the text ends with CR LF";
  return lines;
}

TEST(CalendarExport, TheExampleEventGivesItsTextByteForByte) {
  const std::string expected =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Murmur Quill//Notes//EN\r\nBEGIN:VEVENT\r\n"
      "UID:a1@murmurquill\r\nDTSTAMP:20250227T080005Z\r\nDTSTART:20250301T133000Z\r\nDTEND:20250301T140000Z\r\n"
      "SUMMARY:Team sync\\, weekly\r\nLOCATION:Room 4\r\nX-MURMURQUILL-TZID:Europe/Berlin\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT10M\r\nDESCRIPTION:Team sync\\, weekly\r\nEND:VALARM\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  EXPECT_EQ(buildICalendar(teamSync(), kStamp), expected);
  // The header lines take 17, 13 and 35 octets and "BEGIN:VEVENT" with its line end takes 14, so
  // the event's first property starts at octet 79.
  EXPECT_EQ(expected.find("BEGIN:VEVENT\r\n") + 14, 79u);
}

// Parts are searched as substrings, so this test proves presence and absence but not order; the
// byte-for-byte test covers the order.
TEST(CalendarExport, OptionalPartsFollowTheEvent) {
  struct Case {
    const char* name;
    std::function<void(CalendarEvent&)> change;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The break case traces the escaping: CR LF becomes one \n, the semicolon and the backslash each
  // gain a backslash, and the tab stays as it is.
  const Case cases[] = {
      {"no duration", [](CalendarEvent& e) { e.durationMinutes = 0; }, {"DTSTART:20250301T133000Z"}, {"DTEND"}},
      {"all day",
       [](CalendarEvent& e) {
         // Assigning a calendar day switches the variant to its all-day alternative. The duration
         // of 90 is set on purpose, to show that a day without a time gets no DTEND even then.
         e.start = 2025y / March / 1;
         e.durationMinutes = 90;
       },
       {"DTSTART;VALUE=DATE:20250301"},
       {"DTEND", "DTSTART:"}},
      {"reminder at the start", [](CalendarEvent& e) { e.alertMinutesBefore = 0; }, {"TRIGGER:-PT0M"}, {}},
      {"negative reminder", [](CalendarEvent& e) { e.alertMinutesBefore = -5; }, {}, {"VALARM", "TRIGGER"}},
      {"no reminder", [](CalendarEvent& e) { e.alertMinutesBefore.reset(); }, {}, {"VALARM"}},
      {"no zone", [](CalendarEvent& e) { e.timeZone.clear(); }, {}, {"X-MURMURQUILL-TZID"}},
      {"no location", [](CalendarEvent& e) { e.location.clear(); }, {}, {"LOCATION"}},
      {"location with a break and a tab",
       [](CalendarEvent& e) { e.location = "Hall\r\nB;\t2\\3"; },
       {"LOCATION:Hall\\nB\\;\t2\\\\3\r\n"},
       {}},
      {"colons and quotes stay",
       [](CalendarEvent& e) { e.title = "Call: \"Ana\""; },
       {"SUMMARY:Call: \"Ana\"\r\n"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one case's change from reaching the next.
    CalendarEvent event = teamSync();
    c.change(event);
    const std::string text = buildICalendar(event, kStamp);
    for (const auto& part : c.present) EXPECT_NE(text.find(part), std::string::npos) << part;
    for (const auto& part : c.absent) EXPECT_EQ(text.find(part), std::string::npos) << part;
  }
}

TEST(CalendarExport, RefusedEventsSayWhy) {
  struct Case {
    const char* name;
    std::function<void(CalendarEvent&)> change;
    std::string message;
  };
  // 30 February can be held by `year_month_day` but is not a valid date, so it reaches the
  // builder's own check. The NUL case passes its length of 3, because the literal would otherwise
  // end at the NUL.
  const Case cases[] = {
      {"no item id", [](CalendarEvent& e) { e.itemId.clear(); }, "Missing calendar details"},
      {"no title", [](CalendarEvent& e) { e.title.clear(); }, "Missing calendar details"},
      {"negative duration", [](CalendarEvent& e) { e.durationMinutes = -1; }, "Missing calendar details"},
      {"invalid day", [](CalendarEvent& e) { e.start = 2025y / February / 30; }, "Invalid calendar date"},
      {"form feed", [](CalendarEvent& e) { e.location = "a\fb"; }, "Invalid calendar text"},
      {"delete byte", [](CalendarEvent& e) { e.title = "a\x7f"; }, "Invalid calendar text"},
      {"NUL", [](CalendarEvent& e) { e.title = std::string("a\0b", 3); }, "Invalid calendar text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CalendarEvent event = teamSync();
    c.change(event);
    try {
      buildICalendar(event, kStamp);
      // Reached only when nothing was thrown; without it an accepted event would pass the case
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// Unfolds the SUMMARY line again and compares it with the title, so a byte lost or added at a fold
// shows up along with a line that is too long.
TEST(CalendarExport, LongLinesFoldAt75OctetsNeverInsideACharacter) {
  struct Case {
    const char* name;
    std::string title;
  };
  // "SUMMARY:" leaves 67 octets on the first line. Neither two-byte nor four-byte characters fill
  // 67 exactly, so a cut made at octet 75 regardless of characters would split one.
  const Case cases[] = {
      {"ascii", std::string(100, 'x')},
      {"two-byte letters",
       [] {
         std::string s;
         for (int i = 0; i < 60; ++i) s += "\xc3\xa9";
         return s;
       }()},
      {"four-byte emoji",
       [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\xf0\x9f\x98\x80";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CalendarEvent event = teamSync();
    event.title = c.title;
    const auto lines = physicalLines(buildICalendar(event, kStamp));
    std::string summary;
    bool inSummary = false;
    for (const auto& line : lines) {
      EXPECT_LE(line.size(), 75u);
      if (line.rfind("SUMMARY:", 0) == 0) {
        inSummary = true;
        summary = line;
      } else if (inSummary && !line.empty() && line[0] == ' ') {
        // UTF-8 continuation bytes have the top bits 10: 0xA9 masked with 0xC0 gives 0x80, while
        // the lead byte 0xC3 gives 0xC0. Index 1 is the first byte after the fold's space.
        ASSERT_NE(static_cast<unsigned char>(line[1]) & 0xC0, 0x80) << "a continuation begins with a lead byte";
        // Only the one space that the fold added is dropped; further spaces would belong to the
        // title.
        summary += line.substr(1);
      } else {
        // The alarm's DESCRIPTION carries the same title and is folded too, so its continuation
        // lines must not be added to the summary.
        inSummary = false;
      }
    }
    EXPECT_EQ(summary, "SUMMARY:" + c.title);
  }
  std::string ascii;
  appendFoldedLine(ascii, "SUMMARY:" + std::string(100, 'x'));
  // The first line holds 8 + 67 = 75 octets; the remaining 33 letters follow the fold's space.
  EXPECT_EQ(ascii, "SUMMARY:" + std::string(67, 'x') + "\r\n " + std::string(33, 'x') + "\r\n");
  std::string broken;
  // Eighty continuation bytes contain no character start, so there is no place where the line may
  // be cut.
  EXPECT_THROW(appendFoldedLine(broken, std::string(80, '\x80')), std::invalid_argument);
}

TEST(CalendarExport, SavedFilesHoldTheTextAsWritten) {
  platform::testing::TempFolder folder;
  const auto path = folder.path() / "event.ics";
  std::ofstream(path) << "an older, longer file that must not show through at the end of the new one";
  writeIcsFile(path, teamSync());
  const std::string text = platform::testing::readFileBytes(path);
  EXPECT_EQ(text.rfind("BEGIN:VCALENDAR\r\n", 0), 0u) << "no byte order mark";
  // "END:VCALENDAR" with its CR LF is 15 octets long. The stamp cannot be passed to
  // `writeIcsFile`, so only the fixed beginning and end are compared.
  EXPECT_EQ(text.substr(text.size() - 15), "END:VCALENDAR\r\n");
  CalendarEvent refused = teamSync();
  refused.title.clear();
  const auto other = folder.path() / "refused.ics";
  EXPECT_THROW(writeIcsFile(other, refused), std::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(other));
  // A missing parent folder is not created; the failure reaches the caller as a stream error.
  EXPECT_THROW(writeIcsFile(folder.path() / "missing" / "x.ics", teamSync()), std::ios_base::failure);
}

// Members are initialised in the order of their declaration, so `root` must stay before `tmpdir`,
// which reads its path. Destruction runs the other way and ends the variable's scope before the
// folder's.
struct TempDirectory {
  platform::testing::TempFolder root;
  platform::ScopedEnvironmentVariable tmpdir{"TMPDIR", root.path().string()};
  std::filesystem::path calendar() const { return root.path() / kCalendarFolderName; }
};

TEST(CalendarExport, OpenedFilesArePrivateAndStayForTheCalendar) {
  TempDirectory temp;
  std::string seen;
  // The file is read inside the opener, which proves that its content is complete at the moment it
  // is handed over.
  ScopedLocalFileOpenScript opener([&](const std::filesystem::path& file) {
    seen = platform::testing::readFileBytes(file);
    return LocalFileOpenResult::opened;
  });
  EXPECT_EQ(openIcsFile(teamSync(), kOperation), 0);
  const auto file = temp.calendar() / (std::string(kOperation) + ".ics");
  EXPECT_EQ(opener.opened(), std::vector<std::filesystem::path>{file});
  EXPECT_NE(seen.find("SUMMARY:Team sync\\, weekly\r\n"), std::string::npos);
  // A calendar application may read the file after the open call has returned, so success must not
  // remove it.
  ASSERT_TRUE(std::filesystem::exists(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits; 0600 lets the owner read and write and gives nobody else
  // access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(temp.calendar().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(CalendarExport, AFailedHandOffLeavesNoFile) {
  TempDirectory temp;
  const auto file = temp.calendar() / (std::string(kOperation) + ".ics");
  for (const auto& [answer, result] :
       {std::pair{LocalFileOpenResult::noAssociation, 1}, std::pair{LocalFileOpenResult::failed, 2}}) {
    ScopedLocalFileOpenScript opener([answer = answer](const std::filesystem::path&) { return answer; });
    EXPECT_EQ(openIcsFile(teamSync(), kOperation), result);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  // This opener would report success, so the missing file and the empty list of opened files show
  // that a refused event stops before the hand-off.
  ScopedLocalFileOpenScript opener([](const std::filesystem::path&) { return LocalFileOpenResult::opened; });
  CalendarEvent refused = teamSync();
  refused.location = "a\x01";
  EXPECT_THROW(openIcsFile(refused, kOperation), std::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(opener.opened().empty());
}

// A link to a folder elsewhere stands where the calendar folder belongs. The call must throw, and
// nothing may be written through the link.
TEST(CalendarExport, AFolderThatIsNotOursIsRefused) {
  TempDirectory temp;
  platform::testing::TempFolder elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), temp.calendar());
  ScopedLocalFileOpenScript opener([](const std::filesystem::path&) { return LocalFileOpenResult::opened; });
  EXPECT_THROW(openIcsFile(teamSync(), kOperation), std::filesystem::filesystem_error);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST(CalendarExport, CleaningRemovesOnlyDayOldGuidNamedRegularIcsFiles) {
  platform::testing::TempFolder folder;
  const auto now = std::filesystem::file_time_type::clock::now();
  struct Case {
    std::string name;
    std::filesystem::file_time_type::duration age;
    bool directory;
    bool removed;
  };
  // Each kept entry breaks one condition: age, the extension's case, the ending, the GUID form
  // ("g" is no hexadecimal digit) or being a regular file. The upper-case GUID is removed, so the
  // case of its digits does not matter.
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e.ics", 48h, false, true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E.ics", 25h, false, true},
      {"1f8fad5b-d9cb-469f-a165-70867728950e.ics", 1h, false, false},
      {"2f8fad5b-d9cb-469f-a165-70867728950e.ICS", 48h, false, false},
      {"2f8fad5b-d9cb-469f-a165-70867728950e.ics.bak", 48h, false, false},
      {"notes.ics", 48h, false, false},
      {"3f8fad5b-d9cb-469f-a165-70867728950g.ics", 48h, false, false},
      {"4f8fad5b-d9cb-469f-a165-70867728950e.ics", 48h, true, false},
  };
  for (const auto& c : cases) {
    const auto path = folder.path() / c.name;
    if (c.directory) {
      std::filesystem::create_directory(path);
    } else {
      std::ofstream(path) << "x";
    }
    // Set after the entry is made, because creating it stamps the current time. Ages count from
    // the same `now` that the cleaning gets.
    std::filesystem::last_write_time(path, now - c.age);
  }
  cleanCalendarFolder(folder.path(), now);
  for (const auto& c : cases) EXPECT_EQ(!std::filesystem::exists(folder.path() / c.name), c.removed) << c.name;
  cleanCalendarFolder(folder.path() / "missing", now);  // an unreadable folder is skipped
}

}  // namespace
}  // namespace murmurquill::notes
