#include <stdexcept>

#include "Services/Analytics/Metrics/Metrics.h"
#include "ViewModels/RootWindow/Main/Notes/NotesViewModel.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"
#include "platform/tz/LocalTimes.h"

namespace murmurquill::notes {
namespace {

MetricEvent externalActionEvent(const char* name, const CalendarEvent& event) {
  MetricEvent metric;
  metric.name = name;
  metric.properties["note_id"] = event.noteId;
  metric.properties["item_id"] = event.itemId;
  metric.properties["operation_id"] = event.operationId;
  metric.properties["platform"] = std::string("windows");
  metric.properties["action_kind"] = std::string("event");
  metric.properties["action"] = std::string("add");
  metric.properties["target"] = std::string("ics");
  return metric;
}

// The hand-off itself; every failure of the export, the file or the dialog is "failed".
std::string handOff(const CalendarEvent& event, bool saveToFile) {
  try {
    if (saveToFile) {
      const auto path = chooseIcsSavePath();
      if (!path) return "cancelled";
      writeIcsFile(*path, event);
      return "handed_off";
    }
    switch (openIcsFile(event, event.operationId)) {
      case 0:
        return "handed_off";
      case 1:
        return "unsupported";
      default:
        return "failed";
    }
  } catch (const std::exception&) {
    return "failed";
  }
}

}  // namespace

std::vector<NoteCalendarItem> NotesViewModel::calendarItems(const StoredNote& note) {
  return listCalendarItems(store, note);
}

std::u16string NotesViewModel::scheduleLabel(std::string_view when) const {
  if (when.empty()) return {};
  const std::u16string shown = platform::utf8ToUtf16(when).value_or(u"");
  std::u16string text = localizer.localize("Notes_CalendarSchedule");
  const auto at = text.find(u"{0}");
  if (at == std::u16string::npos) return shown;
  return text.replace(at, 3, shown);
}

CalendarActionResult NotesViewModel::addCalendarItem(const std::string& noteId, const std::string& itemId,
                                                     const std::string& title, const std::string& location,
                                                     const std::string& when, bool saveToFile) {
  const auto started = platform::steadyNow();
  const auto fail = [&](const char* key) { return CalendarActionResult{false, localizer.localize(key)}; };
  if (synchronization && synchronization->isDismissing(noteId, itemId)) return fail("Notes_CalendarFailed");
  std::string result;
  try {
    const std::optional<CalendarEvent> event = prepareCalendarEvent(store, noteId, itemId, title, location, when);
    if (!event) return fail("Notes_CalendarFailed");
    metrics.track(externalActionEvent("note_external_action_requested", *event));
    result = handOff(*event, saveToFile);
    MetricEvent outcome = externalActionEvent("note_external_action_result", *event);
    outcome.properties["result"] = result;
    outcome.properties["duration_ms"] = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - started).count());
    if (result == "failed") outcome.properties["error_code"] = std::string("ics_handoff_failed");
    metrics.track(std::move(outcome));
    try {
      recordCalendarReceipt(store, *event, result);
      if (synchronization) synchronization->synchronize();
    } catch (const std::exception&) {
      return fail("Notes_SaveFailed");
    }
  } catch (const std::invalid_argument&) {
    return fail("Notes_MissingDateTime");
  } catch (const platform::tz::NonexistentLocalTime&) {
    return fail("Notes_MissingDateTime");
  } catch (const platform::tz::AmbiguousLocalTime&) {
    return fail("Notes_MissingDateTime");
  } catch (const std::exception&) {
    return fail("Notes_CalendarFailed");
  }
  if (result == "unsupported") return fail("Notes_NoCalendar");
  if (result == "failed") return fail("Notes_CalendarFailed");
  return {result == "handed_off", {}};
}

}  // namespace murmurquill::notes
