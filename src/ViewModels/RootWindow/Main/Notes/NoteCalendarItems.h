#pragma once
// The suggested calendar events of a note (the "event" items of its server state): read for the
// note card, prepared from what the user confirmed, and the record of each hand-off that the
// synchronisation engine reports to the backend.
//
// Contract
// 1. `listCalendarItems` never lets one unreadable item spoil the rest: an item without a string
//    "item_id" or "title", or that is not an object, is left out; an item whose time cannot be
//    shown (unparsable, or a note zone the database does not know) is listed without its time.
//    A server state that cannot be read at all lists nothing.
// 2. `calendarItemWhenText` and `prepareCalendarEvent` throw as the card code and the hand-off
//    expect: std::invalid_argument "title" / "date" / "time", platform::tz::ZoneNotFound,
//    NonexistentLocalTime / AmbiguousLocalTime for a time the note's zone skips or repeats, and
//    the JSON library's errors for a malformed state.
// 3. Times are taken from the platform clock (Clock.h), so tests pin them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Services/Notes/CalendarExport.h"
#include "Services/Notes/NoteRecords.h"
#include "ViewModels/RootWindow/Main/Notes/NotesPageModel.h"

namespace murmurquill::notes {

class NotesStore;

std::vector<NoteCalendarItem> listCalendarItems(NotesStore& store, const StoredNote& note);
std::string calendarItemWhenText(const nlohmann::json& item, std::string_view timeZone);
bool itemAlreadyAdded(const nlohmann::json& item);
std::optional<CalendarEvent> prepareCalendarEvent(NotesStore& store, const std::string& noteId,
                                                  const std::string& itemId, std::string title, std::string location,
                                                  const std::string& when);
void recordCalendarReceipt(NotesStore& store, CalendarEvent event, const std::string& result);

}  // namespace murmurquill::notes
