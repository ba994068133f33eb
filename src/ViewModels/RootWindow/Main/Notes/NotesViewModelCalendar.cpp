/*
 * Hands a suggested event to the calendar application or to a file the person chooses. Both routes
 * build the event in `prepareHandOff`, report the request, do the file work, and end in
 * `finishHandOff`, which reports the result, records the receipt and synchronises. A refused event
 * skips all of that and returns just its message. The result travels between the steps as a plain
 * string, so the words used by the helpers and by `finishHandOff` must stay the same.
 */
#include <stdexcept>

#include "Services/Analytics/Metrics/Metrics.h"
#include "ViewModels/RootWindow/Main/Notes/NotesViewModel.h"
#include "platform/core/Clock.h"
#include "platform/dialogs/FileDialogs.h"
#include "platform/core/Utf.h"
#include "platform/tz/LocalTimes.h"

namespace murmurquill::notes {
namespace {

// Builds the properties the request and result events share; the operation id is what ties the two
// together.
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

// Opening in the calendar application; every failure of the export or the file is "failed".
std::string openHandOff(const CalendarEvent& event) {
  // The same operation id goes to the file opener and into the metrics.
  try {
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

// Saving where the person chose; a cancel is "cancelled", every failure "failed".
std::string saveHandOff(const CalendarEvent& event, const platform::dialogs::FileDialogOutcome& outcome) {
  // No path means nothing was written; a negative HRESULT marks an error in the dialog, anything
  // else the person backing out.
  if (!outcome.path) return outcome.hresult < 0 ? "failed" : "cancelled";
  try {
    writeIcsFile(*outcome.path, event);
    return "handed_off";
  } catch (const std::exception&) {
    return "failed";
  }
}

// Adapts a plain function to the work item interface that the executor's `post` takes.
class FunctionWorkItem final : public ISerialWorkItem {
 public:
  explicit FunctionWorkItem(std::function<void()> run) : run_(std::move(run)) {}
  void run() override { run_(); }

 private:
  std::function<void()> run_;
};

}  // namespace

std::vector<NoteCalendarItem> NotesViewModel::calendarItems(const StoredNote& note) {
  return listCalendarItems(store, note);
}

std::u16string NotesViewModel::scheduleLabel(std::string_view when) const { return noteScheduleLabel(localizer, when); }

std::u16string noteScheduleLabel(const IStringLocalizer& localizer, std::string_view when) {
  if (when.empty()) return {};
  // Text that is not valid UTF-8 becomes empty, so the label then shows the phrase without a date.
  const std::u16string shown = platform::utf8ToUtf16(when).value_or(u"");
  std::u16string text = localizer.localize("Notes_CalendarSchedule");
  const auto at = text.find(u"{0}");
  // A translation without the placeholder still shows the date, on its own. Otherwise the three
  // characters of the first "{0}" are replaced: "On {0}" with "5 May" gives "On 5 May".
  if (at == std::u16string::npos) return shown;
  return text.replace(at, 3, shown);
}

std::variant<CalendarEvent, CalendarActionResult> NotesViewModel::prepareHandOff(const std::string& noteId,
                                                                                 const std::string& itemId,
                                                                                 const std::string& title,
                                                                                 const std::string& location,
                                                                                 const std::string& when) {
  const auto fail = [&](const char* key) { return CalendarActionResult{false, localizer.localize(key)}; };
  // An item whose dismissal is under way must not be exported as well, so this is checked before
  // any event is built.
  if (synchronization && synchronization->isDismissing(noteId, itemId)) return fail("Notes_CalendarFailed");
  try {
    std::optional<CalendarEvent> event = prepareCalendarEvent(store, noteId, itemId, title, location, when);
    if (!event) return fail("Notes_CalendarFailed");
    return std::move(*event);
  } catch (const std::invalid_argument&) {
    return fail("Notes_MissingDateTime");
  } catch (const platform::tz::NonexistentLocalTime&) {
    return fail("Notes_MissingDateTime");
  } catch (const platform::tz::AmbiguousLocalTime&) {
    return fail("Notes_MissingDateTime");
  } catch (const std::exception&) {
    return fail("Notes_CalendarFailed");
  }
}

// The metric goes out before the receipt is written. If tracking throws, no receipt is kept and
// the answer is a failure, even when the file was already handed over.
CalendarActionResult NotesViewModel::finishHandOff(const CalendarEvent& event, const std::string& result,
                                                   std::chrono::steady_clock::time_point started) {
  const auto fail = [&](const char* key) { return CalendarActionResult{false, localizer.localize(key)}; };
  try {
    MetricEvent outcome = externalActionEvent("note_external_action_result", event);
    outcome.properties["result"] = result;
    // The time runs from the start of the request, so for a saved file it includes how long the
    // chooser stayed open.
    outcome.properties["duration_ms"] = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - started).count());
    if (result == "failed") outcome.properties["error_code"] = std::string("ics_handoff_failed");
    metrics.track(std::move(outcome));
    // The inner block gives a failed receipt or synchronisation its own message. It returns at
    // once, so that message wins over the ones chosen from `result` below.
    try {
      recordCalendarReceipt(store, event, result);
      if (synchronization) synchronization->synchronize();
    } catch (const std::exception&) {
      return fail("Notes_SaveFailed");
    }
  } catch (const std::exception&) {
    return fail("Notes_CalendarFailed");
  }
  if (result == "unsupported") return fail("Notes_NoCalendar");
  if (result == "failed") return fail("Notes_CalendarFailed");
  // "cancelled" reaches this line too and answers false with an empty message, since backing out
  // is not an error to explain.
  return {result == "handed_off", {}};
}

CalendarActionResult NotesViewModel::addCalendarItem(const std::string& noteId, const std::string& itemId,
                                                     const std::string& title, const std::string& location,
                                                     const std::string& when) {
  const auto started = platform::steadyNow();
  auto prepared = prepareHandOff(noteId, itemId, title, location, when);
  // A refusal leaves before the request event, so the metrics hold no request without a result for
  // it.
  if (auto* refused = std::get_if<CalendarActionResult>(&prepared)) return *refused;
  // Refers into `prepared`, which must stay alive and unchanged until the hand-off is finished.
  const auto& event = std::get<CalendarEvent>(prepared);
  metrics.track(externalActionEvent("note_external_action_requested", event));
  return finishHandOff(event, openHandOff(event), started);
}

void NotesViewModel::saveCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                                      const std::string& location, const std::string& when,
                                      std::function<void(const CalendarActionResult&)> done) {
  const auto started = platform::steadyNow();
  auto prepared = prepareHandOff(noteId, itemId, title, location, when);
  // The callbacks hold this weakly; it expires with the view model, which is how a late answer
  // learns that `this` is gone.
  std::weak_ptr<char> alive = alive_;
  if (auto* refused = std::get_if<CalendarActionResult>(&prepared)) {
    // The answer still comes later, as a chosen file's does: the caller has one path to handle.
    executor_->post(std::make_unique<FunctionWorkItem>([alive, done, result = *refused] {
      if (!alive.expired()) done(result);
    }));
    return;
  }
  // Shared because the event must outlive this call, and copies of the dialog's callback can then
  // use the same one.
  auto event = std::make_shared<CalendarEvent>(std::move(std::get<CalendarEvent>(prepared)));
  metrics.track(externalActionEvent("note_external_action_requested", *event));
  platform::dialogs::FileDialogRequest request;
  request.kind = platform::dialogs::FileDialogKind::save;
  request.types = {{u"iCalendar (*.ics)", u"*.ics"}};
  request.defaultExtension = u"ics";
  request.proposedName = u"event.ics";
  // Held weakly so an open chooser does not keep the executor alive. If the executor has gone, the
  // answer is dropped and `done` is not called.
  std::weak_ptr<ISerialExecutor> executor = executor_;
  platform::dialogs::startFileDialog(
      request,
      [executor](std::function<void()> answer) {
        if (auto live = executor.lock()) live->post(std::make_unique<FunctionWorkItem>(std::move(answer)));
      },
      [this, alive, done, event, started](const platform::dialogs::FileDialogOutcome& outcome) {
        // The view model (and its store) may have gone while the person chose.
        if (alive.expired()) return;
        // Runs on the executor's thread, the same one that destroys the view model, so `this`
        // cannot vanish between the check above and this call. The file is written here, not while
        // the chooser is open.
        done(finishHandOff(*event, saveHandOff(*event, outcome), started));
      });
}

}  // namespace murmurquill::notes
