/*
 * Tests the calendar functions against a real notes store on a test file, with the platform clock
 * pinned. Each test puts a note in through the store as a server state, then lists its items,
 * prepares an event from confirmed text or records a receipt. The last test runs the whole path,
 * from a cancelled attempt to a hand-off that changes the listing and blocks a further
 * preparation.
 */
#include "ViewModels/RootWindow/Main/Notes/NoteCalendarItems.h"

#include <gtest/gtest.h>

#include "Services/Notes/NotesStore.h"
#include "Services/Notes/NotesTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/tz/LocalTimes.h"

namespace murmurquill::notes {
namespace {

using namespace std::chrono;
using Json = nlohmann::json;

// 2025-02-27T08:00:05Z.
constexpr std::int64_t kNowMs = 1740643205000;

class CalendarItemsTest : public ::testing::Test {
 protected:
  // A note as the backend last sent it, with these items, in `zone`.
  StoredNote serverNote(const std::string& items, const std::string& zone = "Europe/Berlin") {
    StoredNote n = testing::note("n1", u"Plans", u"Team sync on Saturday");
    n.tz = zone;
    n.created = "2025-02-27T08:00:00Z";
    // The items go in as raw JSON text, so a test can pass malformed elements. Revision 4 is what
    // the prepared event must carry as its base revision.
    n.server = R"({"note_id":"n1","revision":4,"items":)" + items + "}";
    // The note is read back from the store, so the tests work on the record as stored, not on the
    // local one.
    store.applyServerNote(n, "");
    return *store.findNote("n1");
  }

  // The order of these members matters: the store opens the file's path and the override uses the
  // clock, so each must be built after, and destroyed before, what it depends on.
  testing::NotesFile file;
  NotesStore store{file.path(), "user_1"};
  platform::ManualClock clock{kNowMs};
  platform::ScopedClockOverride pinned{clock};
};

// Each case gives only the fields that decide the time and the flags. The expected text keeps the
// trailing or lone space that joining an absent date or time leaves.
TEST_F(CalendarItemsTest, ItemsShowTheirTimeInTheNotesZone) {
  struct Case {
    const char* name;
    std::string item;
    std::string when;
    bool allDay;
    bool handedOff;
  };
  const Case cases[] = {
      {"utc time", R"({"dateTime":"2025-03-01T13:30:00Z"})", "2025-03-01 14:30", false, false},
      {"explicit offset", R"({"dateTime":"2025-03-01T15:30:59+02:00"})", "2025-03-01 14:30", false, false},
      {"unparsable time", R"({"dateTime":"soon"})", "", false, false},
      {"all day", R"({"allDay":true,"dateOnly":"2025-03-01","timeOnly":"09:00"})", "2025-03-01", true, false},
      {"date and time", R"({"dateOnly":"2025-03-01","timeOnly":"09:00"})", "2025-03-01 09:00", false, false},
      {"date without time", R"({"dateOnly":"2025-03-01"})", "2025-03-01 ", false, false},
      {"handed off", R"({"dateOnly":"2025-03-01","addition":{"result":"handed_off"}})", "2025-03-01 ", false, true},
      {"added by the backend", R"({"addition":{"result":"added"}})", " ", false, true},
      {"cancelled earlier", R"({"addition":{"result":"cancelled"}})", " ", false, false},
      {"addition not an object", R"({"addition":"handed_off"})", " ", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json item = Json::parse(c.item);
    // The id, kind and title are the same for all cases, so they are added here and a case cannot
    // be dropped for lacking them.
    item["item_id"] = "a1";
    item["kind"] = "event";
    item["title"] = "Team sync";
    // The added task has no title, yet causes no trouble: its kind is checked before its other
    // fields are read.
    const StoredNote n = serverNote(Json::array({item, {{"item_id", "t1"}, {"kind", "task"}}}).dump());
    const auto items = listCalendarItems(store, n);
    ASSERT_EQ(items.size(), 1u) << "only events are calendar items";
    EXPECT_EQ(items[0], (NoteCalendarItem{"a1", "Team sync", "", c.when, c.allDay, c.handedOff}));
  }
}

// Four of the six elements are dropped for different reasons: no title, no id, not an object, and
// a flag of the wrong type. The first and last must survive around them, in their order.
TEST_F(CalendarItemsTest, AnUnreadableItemDoesNotHideTheOthers) {
  const std::string items =
      R"([{"item_id":"a1","kind":"event","title":"Timed","dateTime":"2025-03-01T13:30:00Z"},)"
      R"({"item_id":"a2","kind":"event"},)"
      R"({"kind":"event","title":"No id"},)"
      R"("not an object",)"
      R"({"item_id":"a3","kind":"event","title":"Bad flag","allDay":"yes"},)"
      R"({"item_id":"a4","kind":"event","title":"Kept","location":"Room 4","dateOnly":"2025-03-02"}])";
  // Neither name is a known zone. The first row loses its time because converting an instant needs
  // the zone, while the last keeps its date because plain date text is shown without conversion.
  for (const std::string zone : {"", "Mars/Olympus"}) {
    SCOPED_TRACE(zone);
    const auto shown = listCalendarItems(store, serverNote(items, zone));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], (NoteCalendarItem{"a1", "Timed", "", "", false, false})) << "shown without its time";
    EXPECT_EQ(shown[1], (NoteCalendarItem{"a4", "Kept", "Room 4", "2025-03-02 ", false, false}));
    // The card code's own reading still tells the caller why.
    EXPECT_THROW(calendarItemWhenText(Json::parse(R"({"dateTime":"2025-03-01T13:30:00Z"})"), zone),
                 platform::tz::ZoneNotFound);
  }
  StoredNote broken = serverNote("[]");
  // In turn: no state, a parse error, no "items", "items" that is not an array, and a state that
  // is not an object. Each must give an empty list without throwing.
  for (const std::string server : {"", "not json", R"({"revision":1})", R"({"items":{}})", "[1]"}) {
    // Changing the local copy is enough, since the listing reads the server state from the note it
    // is given and asks the store only for hand-offs.
    broken.server = server;
    EXPECT_TRUE(listCalendarItems(store, broken).empty()) << server;
  }
}

// Covers a timed and an all-day event, then the three ways of refusing: an invalid argument, a
// zone error and an empty result.
TEST_F(CalendarItemsTest, PreparingTurnsTheConfirmedTextIntoAnEvent) {
  serverNote(R"([{"item_id":"a1","kind":"event","title":"Team sync","dateTime":"2025-03-01T13:30:00Z",)"
             R"("durationMinutes":30,"alertMinutesBefore":10},)"
             R"({"item_id":"d1","kind":"event","title":"Trip","allDay":true,"dateOnly":"2025-03-01",)"
             R"("alertMinutesBefore":-1}])");
  const auto timed = prepareCalendarEvent(store, "n1", "a1", "Team sync, weekly", "Room 4", "2025-03-01 14:30");
  ASSERT_TRUE(timed);
  // 14:30 in Berlin on 1 March is one hour ahead of UTC, hence 13:30.
  EXPECT_EQ(std::get<sys_seconds>(timed->start), sys_days{2025y / March / 1} + 13h + 30min);
  EXPECT_EQ(timed->durationMinutes, 30);
  EXPECT_EQ(timed->alertMinutesBefore, 10);
  EXPECT_EQ(timed->timeZone, "Europe/Berlin");
  EXPECT_EQ(timed->baseRevision, 4);
  EXPECT_EQ(timed->operationId.size(), 36u);
  EXPECT_EQ(timed->item["dateTime"], "2025-03-01T13:30:00Z");
  // Once an instant is set, the separate date and time texts are emptied, so the item does not
  // state its time twice.
  EXPECT_EQ(timed->item["dateOnly"], "");
  EXPECT_EQ(timed->item["timeOnly"], "");
  EXPECT_EQ(timed->item["title"], "Team sync, weekly");
  EXPECT_EQ(timed->item["location"], "Room 4");
  EXPECT_NE(buildICalendar(*timed, sys_seconds{}).find("DTSTART:20250301T133000Z\r\n"), std::string::npos);

  // The user confirms 2 March although the item suggests 1 March, which shows that the confirmed
  // day is used and written back into the item.
  const auto allDay = prepareCalendarEvent(store, "n1", "d1", "Trip", "", "2025-03-02");
  ASSERT_TRUE(allDay);
  EXPECT_EQ(std::get<year_month_day>(allDay->start), 2025y / March / 2);
  EXPECT_EQ(allDay->item["dateOnly"], "2025-03-02");
  // The stored value is -1, which must leave the alert unset.
  EXPECT_FALSE(allDay->alertMinutesBefore);

  struct Refusal {
    const char* name;
    std::string item;
    std::string title;
    std::string when;
    std::string message;
  };
  // The items exist and can be prepared, so each refusal comes from the text alone. The same text
  // can be right for one kind and wrong for the other: a date with a time fails for the all-day
  // item, a bare date for the timed one.
  const Refusal refusals[] = {
      {"no title", "a1", "", "2025-03-01 14:30", "title"},
      {"no such day", "d1", "Trip", "2025-02-30", "date"},
      {"time for an all-day event", "d1", "Trip", "2025-03-01 10:00", "date"},
      {"trailing characters", "a1", "Team sync", "2025-03-01 14:30x", "time"},
      {"no time", "a1", "Team sync", "2025-03-01", "time"},
      {"nothing", "a1", "Team sync", "", "time"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    // Caught by hand because the message has to be compared: it names the field that was refused.
    // Reaching the failure line means nothing was thrown.
    try {
      prepareCalendarEvent(store, "n1", r.item, r.title, "", r.when);
      ADD_FAILURE() << "prepared";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), r.message);
    }
  }
  // Berlin skips 02:00-03:00 on 2025-03-30 and has 02:00-03:00 twice on 2025-10-26.
  EXPECT_THROW(prepareCalendarEvent(store, "n1", "a1", "Team sync", "", "2025-03-30 02:30"),
               platform::tz::NonexistentLocalTime);
  EXPECT_THROW(prepareCalendarEvent(store, "n1", "a1", "Team sync", "", "2025-10-26 02:30"),
               platform::tz::AmbiguousLocalTime);
  // An unknown item or note is no input error, so the result is empty and nothing is thrown.
  EXPECT_FALSE(prepareCalendarEvent(store, "n1", "missing", "x", "", "2025-03-01 14:30"));
  EXPECT_FALSE(prepareCalendarEvent(store, "n2", "a1", "x", "", "2025-03-01 14:30"));
}

TEST_F(CalendarItemsTest, AReceiptRecordsTheHandOffForTheBackend) {
  const StoredNote n = serverNote(R"([{"item_id":"a1","kind":"event","title":"Team sync","location":"Hall",)"
                                  R"("dateTime":"2025-03-01T13:30:00Z"}])");
  auto event = prepareCalendarEvent(store, "n1", "a1", "Team sync", "Room 4", "2025-03-01 14:30");
  ASSERT_TRUE(event);
  // The function takes the event by value, so this one stays unchanged and its identifier can be
  // compared below.
  recordCalendarReceipt(store, *event, "cancelled");
  auto receipt = store.nextReceipt({});
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->op, event->operationId);
  // The payload is compared as exact text, which also fixes the sorted key order. "Room 4" has
  // replaced the stored "Hall", and the update time is the pinned clock's 08:00:05.
  EXPECT_EQ(receipt->payload, R"({"base_revision":4,"item":{"addition":{"operation_id":")" + event->operationId +
                                  R"(","result":"cancelled","target":"ics","updated_at":"2025-02-27T08:00:05Z"},)"
                                  R"("dateOnly":"","dateTime":"2025-03-01T13:30:00Z","item_id":"a1","kind":"event",)"
                                  R"("location":"Room 4","timeOnly":"","title":"Team sync"},"operation_id":")" +
                                  event->operationId + R"("})");
  EXPECT_FALSE(store.loadHandoff("n1", "a1")) << "a cancelled hand-off can be tried again";
  EXPECT_TRUE(prepareCalendarEvent(store, "n1", "a1", "Team sync", "", "2025-03-01 14:30"));

  // The cancelled receipt is removed first, so only the second attempt's receipt is left in the
  // store.
  store.deleteReceipt(receipt->op);
  auto second = prepareCalendarEvent(store, "n1", "a1", "Team sync", "Room 4", "2025-03-01 14:30");
  recordCalendarReceipt(store, *second, "handed_off");
  // This note was read before any hand-off and its server state still says "Hall", so "Room 4" and
  // the set flag can only come from the stored hand-off.
  const auto shown = listCalendarItems(store, n);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (NoteCalendarItem{"a1", "Team sync", "Room 4", "2025-03-01 14:30", false, true}))
      << "the row comes from the hand-off";
  EXPECT_FALSE(prepareCalendarEvent(store, "n1", "a1", "Team sync", "", "2025-03-01 14:30"))
      << "no second hand-off while the receipt is pending";
}

}  // namespace
}  // namespace murmurquill::notes
