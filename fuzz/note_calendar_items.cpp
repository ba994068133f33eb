// A note's suggested calendar events as the backend sends them: each item's schedule read in the
// note's zone and in an unknown one, the hand-off mark, and the item turned into an iCalendar text
// with its title and location as sent, as the calendar hand-off does.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "Services/Notes/CalendarExport.h"
#include "ViewModels/RootWindow/Main/Notes/NoteCalendarItems.h"

namespace {

using murmurquill::notes::CalendarEvent;

void readItem(const nlohmann::json& item) {
  for (const char* zone : {"Europe/Berlin", "", "Mars/Olympus"}) {
    try {
      (void)murmurquill::notes::calendarItemWhenText(item, zone);
    } catch (const std::exception&) {
    }
  }
  (void)murmurquill::notes::itemAlreadyAdded(item);
  if (!item.is_object()) return;
  CalendarEvent event;
  event.itemId = item.value("item_id", std::string("x"));
  event.title = item.value("title", std::string("x"));
  event.location = item.value("location", std::string());
  event.timeZone = item.value("tz", std::string());
  event.durationMinutes = item.value("durationMinutes", 0);
  if (item.contains("alertMinutesBefore")) event.alertMinutesBefore = item.value("alertMinutesBefore", 0);
  event.start = std::chrono::sys_seconds{std::chrono::seconds{item.value("start", std::int64_t{0}) % 253402300799}};
  const std::string text = murmurquill::notes::buildICalendar(event, std::chrono::sys_seconds{});
  // Every physical line stays within 75 octets.
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
    if (at - from > 75) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
  if (state.is_discarded()) return 0;
  const nlohmann::json* items = &state;
  if (state.is_object() && state.contains("items")) items = &state["items"];
  if (!items->is_array()) return 0;
  for (const auto& item : *items) {
    try {
      readItem(item);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
