/*
 * Turns the "event" items of a note's server JSON into card rows, and a row the user confirmed
 * into a calendar event with a receipt. Listing reads the server state but prefers the item kept
 * in a stored hand-off, so a row shows what was handed over. Preparing writes nothing; recording
 * then saves the receipt whose payload holds the item, and a "handed_off" result makes the next
 * listing and the next preparation see it. Both ends share one time format, so the text a timed
 * row shows can be confirmed unchanged.
 */
#include "ViewModels/RootWindow/Main/Notes/NoteCalendarItems.h"

#include <stdexcept>

#include "Services/Notes/NotesProtocol.h"
#include "Services/Notes/NotesStore.h"
#include "platform/core/Clock.h"
#include "platform/tz/LocalTimes.h"

namespace murmurquill::notes {
namespace {

using Json = nlohmann::json;
namespace tz = platform::tz;

// A missing or null key gives an empty string, while a value of another type throws the JSON
// library's type error, which the listing catches per item.
std::string stringOr(const Json& item, const char* key) {
  const auto found = item.find(key);
  if (found == item.end() || found->is_null()) return {};
  return found->get<std::string>();
}

bool allDayOf(const Json& item) {
  const auto found = item.find("allDay");
  return found != item.end() && found->get<bool>();
}

// Throws when "item_id" or "title" is missing or not a string, or "allDay" is not a boolean; the
// listing then drops the item. Only the time has its own handler.
NoteCalendarItem itemForDisplay(const Json& item, const std::string& timeZone) {
  NoteCalendarItem shown;
  shown.itemId = item.at("item_id").get<std::string>();
  shown.title = item.at("title").get<std::string>();
  shown.location = stringOr(item, "location");
  shown.allDay = allDayOf(item);
  shown.handedOff = itemAlreadyAdded(item);
  try {
    shown.when = calendarItemWhenText(item, timeZone);
  } catch (const std::exception&) {
    // The note's zone is unknown here or the time is malformed: the item still shows, without
    // its time, and the user picks one when adding it.
    shown.when.clear();
  }
  return shown;
}

std::chrono::sys_seconds nowSeconds() {
  return std::chrono::sys_seconds{std::chrono::seconds{platform::systemTimeMs() / 1000}};
}

}  // namespace

// "dateTime" wins over the date and time fields. It carries its own offset, so the zone only
// matters on this path: 15:30:59+02:00 is 13:30:59 UTC, cut to 13:30, shown as 14:30 in Berlin in
// winter.
std::string calendarItemWhenText(const Json& item, std::string_view timeZone) {
  const std::string dateTime = stringOr(item, "dateTime");
  if (!dateTime.empty()) {
    const auto instant = tz::parseOffsetTime(dateTime);
    if (!instant) return {};
    const auto minute = std::chrono::floor<std::chrono::minutes>(*instant);
    return tz::formatDateMinute(tz::utcToLocal(std::string(timeZone), tz::SysSeconds{minute}));
  }
  if (allDayOf(item)) return stringOr(item, "dateOnly");
  // The space is added even when a part is missing, so a date alone gives "2025-03-01 " and
  // neither gives " ".
  return stringOr(item, "dateOnly") + " " + stringOr(item, "timeOnly");
}

// Accepts JSON of any shape without throwing. A result such as "cancelled" counts as not added, so
// the item can be offered again.
bool itemAlreadyAdded(const Json& item) {
  if (!item.is_object()) return false;
  const auto addition = item.find("addition");
  if (addition == item.end() || !addition->is_object()) return false;
  const auto result = addition->find("result");
  if (result == addition->end() || !result->is_string()) return false;
  const auto& text = result->get_ref<const std::string&>();
  return text == "added" || text == "handed_off";
}

std::vector<NoteCalendarItem> listCalendarItems(NotesStore& store, const StoredNote& note) {
  std::vector<NoteCalendarItem> items;
  if (note.server.empty()) return items;
  Json server;
  try {
    server = Json::parse(note.server);
  } catch (const Json::exception&) {
    return items;
  }
  const auto list = server.find("items");
  if (!server.is_object() || list == server.end() || !list->is_array()) return items;
  for (const Json& element : *list) {
    try {
      if (!element.is_object() || element.value("kind", Json()) != "event") continue;
      const std::string itemId = element.at("item_id").get<std::string>();
      Json shown = element;
      // The hand-off is a receipt payload, whose "item" replaces the server's element entirely,
      // including the title, place and time the user edited.
      if (const auto handoff = store.loadHandoff(note.id, itemId)) shown = Json::parse(*handoff).at("item");
      items.push_back(itemForDisplay(shown, note.tz));
    } catch (const Json::exception&) {
      // This item cannot be read: the note's other items still show.
    }
  }
  return items;
}

// An empty result means there is nothing to hand off: the note or event is gone, or it was handed
// off already. Bad user input throws instead, and is checked only after those cases.
std::optional<CalendarEvent> prepareCalendarEvent(NotesStore& store, const std::string& noteId,
                                                  const std::string& itemId, std::string title, std::string location,
                                                  const std::string& when) {
  const std::optional<StoredNote> note = store.findNote(noteId);
  if (!note || note->deleted || note->server.empty()) return std::nullopt;
  if (store.loadHandoff(noteId, itemId)) return std::nullopt;
  const Json server = Json::parse(note->server);
  const Json* found = nullptr;
  for (const Json& element : server.at("items")) {
    if (element.at("item_id") == itemId && element.at("kind") == "event") {
      found = &element;
      break;
    }
  }
  if (!found || itemAlreadyAdded(*found)) return std::nullopt;
  Json item = *found;
  if (title.empty()) throw std::invalid_argument("title");

  CalendarEvent event;
  if (const auto duration = item.find("durationMinutes"); duration != item.end()) {
    event.durationMinutes = duration->get<int>();
  }
  if (const auto alert = item.find("alertMinutesBefore"); alert != item.end()) {
    const int minutes = alert->get<int>();
    // A negative value means no alert, so the field stays unset.
    if (minutes >= 0) event.alertMinutesBefore = minutes;
  }
  if (allDayOf(item)) {
    const auto day = tz::parseDate(when);
    if (!day) throw std::invalid_argument("date");
    event.start = *day;
    item["dateOnly"] = tz::formatDate(*day);
  } else {
    const auto local = tz::parseDateMinute(when);
    if (!local) throw std::invalid_argument("time");
    // Throws for a local time the zone skips or repeats, so no instant is guessed. In Berlin
    // 2025-03-01 14:30 becomes 13:30 UTC.
    const auto start = tz::localToUtc(note->tz, tz::LocalSeconds{*local});
    event.start = start;
    item["dateTime"] = tz::formatUtcStamp(start);
    item["dateOnly"] = "";
    item["timeOnly"] = "";
  }
  // The item copies both texts before they are moved into the event below.
  item["title"] = title;
  item["location"] = location;
  event.itemId = itemId;
  event.title = std::move(title);
  event.location = std::move(location);
  event.timeZone = note->tz;
  event.noteId = noteId;
  // Each preparation gets a new identifier, which ties together the item's "addition", the payload
  // and the stored receipt.
  event.operationId = newIdentifier();
  event.baseRevision = server.at("revision").get<int>();
  event.item = std::move(item);
  return event;
}

void recordCalendarReceipt(NotesStore& store, CalendarEvent event, const std::string& result) {
  // nlohmann's objects keep their keys sorted, which is the order the backend reads them in.
  event.item["addition"] = Json{{"operation_id", event.operationId},
                                {"result", result},
                                {"target", "ics"},
                                {"updated_at", tz::formatUtcStamp(nowSeconds())}};
  const Json payload{{"base_revision", event.baseRevision}, {"item", event.item}, {"operation_id", event.operationId}};
  // The item id is passed only for "handed_off"; with an empty one no hand-off is found for the
  // item, so a cancelled attempt can be repeated.
  store.saveReceipt({event.noteId, event.operationId, payload.dump(), result == "handed_off" ? event.itemId : ""});
}

}  // namespace murmurquill::notes
