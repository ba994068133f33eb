#include "ViewModels/RootWindow/Main/Notes/NotesViewModel.h"

#include <gtest/gtest.h>

#include <chrono>

#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/HistoryService.h"
#include "Services/Notes/NotesTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/core/LocaleFormat.h"
#include "platform/dialogs/FileDialogs.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/process/LocalFileOpener.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill::notes {
namespace {

using testing::ManualExecutor;
using testing::NotesFile;
using testing::note;

constexpr const char* kAccount = "user_1";

// Gives back the key as its own text, so an expectation can name Notes_TooLong and the like
// without depending on a translation.
class KeyLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override {
    if (key == "Notes_EditCopy") return u"Copy of {0}";
    return std::u16string(key.begin(), key.end());
  }
};

// Ticks when the test says; counts its starts and stops.
class ManualTimer final : public IRepeatingTimer {
 public:
  // Held by the test and the timer together. The view model owns the timer and destroys it, yet
  // the test can still read here whether it was stopped.
  struct State {
    std::function<void()> tick;
    std::chrono::milliseconds interval{};
    bool running = false;
  };
  explicit ManualTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Destroying the timer counts as stopping it, so the shared state shows running as false even if
  // its owner never called stop().
  ~ManualTimer() override { stop(); }
  void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
    state_->interval = interval;
    state_->tick = std::move(tick);
    state_->running = true;
  }
  void stop() noexcept override {
    state_->running = false;
    // Dropping the callback releases whatever it captured, and leaves an empty function by which a
    // test can tell that no tick is possible any more.
    state_->tick = nullptr;
  }

 private:
  std::shared_ptr<State> state_;
};

// U+1F600 lies outside the Basic Multilingual Plane and takes two UTF-16 units, so emoji(60) has a
// size() of 120 but holds 60 code points. That difference is what the length tests rely on.
std::u16string emoji(std::size_t count) {
  std::u16string text;
  for (std::size_t i = 0; i < count; ++i) text += u"\U0001F600";
  return text;
}

// Holds everything a view model needs, but builds none itself: a test calls open() when its
// preparations are done, for instance after it has filled the notes file.
class NotesViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tokens.useSubject(kAccount);
    HistoryServiceOptions options;
    options.accountId = kAccount;
    service = std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token(), options);
  }
  void TearDown() override {
    model.reset();
    service.reset();
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(murmurquill::testing::bound));
  }
  NotesViewModel& open() {
    // The timer is handed over for good, while its state stays with the fixture. The store path
    // comes from the fixture too, so a store opened on it earlier in the test shares its contents.
    model = std::make_unique<NotesViewModel>(file.path(), kAccount, *service, metrics, localizer, executor,
                                             std::make_unique<ManualTimer>(timer));
    return *model;
  }
  void settle() {
    // Work finishes through the executor, so it has to be run here; merely waiting would not help.
    // A missing view model counts as settled. A failed ASSERT leaves only this function, and the
    // test goes on.
    ASSERT_TRUE(executor->runUntil([&] { return !model || !model->synchronization->busy(); }));
  }
  std::vector<MetricEvent> events(const std::string& name) const {
    std::vector<MetricEvent> found;
    for (auto& e : metrics.events()) {
      if (e.name == name) found.push_back(e);
    }
    return found;
  }
  std::size_t pulls() const {
    std::size_t count = 0;
    // Each comparison adds 0 or 1. The path must match exactly, so requests for a single note such
    // as /api/v1/notes/known are not counted as pulls.
    for (const auto& r : standin.requests()) count += r.method == "GET" && r.path == "/api/v1/notes";
    return count;
  }

  std::shared_ptr<ManualTimer::State> timer = std::make_shared<ManualTimer::State>();
  NotesFile file;
  standins::BackendRestStandin standin;
  murmurquill::testing::ScriptedTokenProvider tokens;
  murmurquill::testing::RecordingMetrics metrics;
  KeyLocalizer localizer;
  std::stop_source stop;
  std::unique_ptr<HistoryService> service;
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  std::unique_ptr<NotesViewModel> model;
};

// Checks both sides of each limit with text where UTF-16 units and code points differ. A title of
// 60 emoji has 120 units and is accepted, while 61 emoji are refused. A body above 6000 code
// points is still valid and only draws a notice; above 10000 it is refused.
TEST_F(NotesViewModelTest, LengthLimitsCountCodePoints) {
  NotesViewModel& vm = open();
  struct Case {
    std::string name;
    std::u16string title;
    std::u16string body;
    bool valid;
    // Independent of valid: 6001 characters give a notice on a note that can be saved, and a blank
    // body gives none on a note that cannot.
    std::u16string notice;
  };
  const Case cases[] = {
      {"60 emoji title", emoji(60), u"x", true, u""},
      {"61 emoji title", emoji(61), u"x", false, u"Notes_TooLong"},
      {"6000 body", u"", std::u16string(6000, u'a'), true, u""},
      {"6001 body", u"", std::u16string(6001, u'a'), true, u"Notes_Long"},
      {"10000 emoji body", u"", emoji(10000), true, u"Notes_Long"},
      {"10001 body", u"", std::u16string(10001, u'a'), false, u"Notes_TooLong"},
      {"blank body", u"Title", u"  \n\t ", false, u""},
      {"empty body", u"Title", u"", false, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty id marks the draft as a note that has not been stored yet.
    const StoredNote draft = note("", c.title, c.body);
    EXPECT_EQ(vm.canSave(draft), c.valid);
    EXPECT_EQ(vm.contentNotice(draft), c.notice);
    // canSave only answers the question; saveNote has to refuse the same drafts by itself.
    // ADD_FAILURE catches a save that returns normally, since the catch block would then never
    // run.
    if (!c.valid) {
      try {
        vm.saveNote(draft, {});
        ADD_FAILURE() << "saved";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid note length");
      }
    }
  }
  std::string runs = R"({"formatting":[)";
  // The first run goes without a comma, which keeps the array valid JSON. With 501 runs over a
  // one-character body, the refusal can only come from the amount of formatting and not from the
  // text length.
  for (int i = 0; i < 501; ++i) runs += (i ? "," : "") + std::string(R"({"start":0,"length":1,"bold":true})");
  runs += R"(],"images":[],"version":1})";
  const StoredNote rich = note("", u"", u"x", runs);
  EXPECT_FALSE(vm.canSave(rich));
  EXPECT_EQ(vm.contentNotice(rich), u"Notes_RichContentLimit");
  // Valid drafts were only queried and never saved, so an empty store shows that no refused save
  // wrote anything before it threw.
  EXPECT_TRUE(vm.store.listNotes().empty());
}

// Follows one note through a create, a save without a change and a real edit. The second argument
// of saveNote is the note as it was before editing: empty it leads to the operation "create", and
// with the stored note to "edit".
TEST_F(NotesViewModelTest, SavesReportCreateAndEditAndAnUnchangedSaveIsSilent) {
  NotesViewModel& vm = open();
  vm.saveNote(note("", u"Title", u"Body"), {});
  settle();
  auto saved = events("note_saved");
  ASSERT_EQ(saved.size(), 1u);
  // The draft had no id, so the one given to it on saving is learnt from the event and used for
  // every later lookup.
  const std::string id = std::get<std::string>(saved[0].properties.at("note_id"));
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(std::get<std::string>(saved[0].properties.at("operation")), "create");
  EXPECT_EQ(std::get<std::string>(saved[0].properties.at("operation_id")).size(), 32u);
  EXPECT_EQ(std::get<std::string>(saved[0].properties.at("input_source")), "editor");
  EXPECT_EQ(std::get<bool>(saved[0].properties.at("sync_pending")), true);
  EXPECT_EQ(std::get<std::string>(saved[0].properties.at("status")), "success");
  EXPECT_EQ(std::get<std::string>(saved[0].properties.at("platform")), "windows");
  EXPECT_TRUE(standin.notes().note(id, kAccount)) << "a save asks for a sync";

  // Copied after the sync has settled, so it holds what the store kept then and can serve as the
  // starting point of both later saves.
  const StoredNote stored = *vm.store.findNote(id);
  const std::size_t requestsBefore = standin.requests().size();
  StoredNote same = stored;
  // Formatting and images spelled out as empty lists do not make this plain note a changed one.
  // Such a save must leave no event, no request and no pending operation.
  same.document = R"({"formatting":[],"images":[],"version":1})";
  vm.saveNote(same, stored);
  settle();
  EXPECT_EQ(events("note_saved").size(), 1u);
  EXPECT_EQ(standin.requests().size(), requestsBefore);
  EXPECT_EQ(vm.store.findNote(id)->op, "");

  StoredNote changed = stored;
  changed.body = u"Body two";
  vm.saveNote(changed, stored);
  settle();
  saved = events("note_saved");
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(std::get<std::string>(saved[1].properties.at("operation")), "edit");
}

// A note the backend never received can simply go, so sync_pending is false. One the backend knows
// stays pending until the backend has accepted the deletion.
TEST_F(NotesViewModelTest, DeletionsReportWhetherTheServerStillHasToLearnOfThem) {
  NotesViewModel& vm = open();
  // Written straight to the store, past the view model, so no sync is requested and the backend
  // does not hear of the note before it is deleted.
  vm.store.createNote(note("local", u"", u"never sent"));
  vm.deleteNote("local");
  settle();
  vm.store.createNote(note("known", u"", u"sent"));
  // Puts the note on the backend first; without this, its deletion would be as purely local as the
  // one above.
  vm.synchronization->synchronize();
  settle();
  // Scripted before the delete, because the delete itself sets off the request that is to meet the
  // 503. The refusal keeps the deletion in the store, where its operation can be compared below.
  standin.answerNextOn("/api/v1/notes/known", standins::ScriptedResponse::json(503, "{}"));
  vm.deleteNote("known");
  settle();
  const auto deleted = events("note_deleted");
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(std::get<bool>(deleted[0].properties.at("sync_pending")), false);
  EXPECT_EQ(std::get<std::string>(deleted[0].properties.at("operation_id")).size(), 36u);
  EXPECT_EQ(std::get<bool>(deleted[1].properties.at("sync_pending")), true);
  // The event carries the id of the stored operation, so the report and the change still waiting
  // to be sent can be matched.
  EXPECT_EQ(std::get<std::string>(deleted[1].properties.at("operation_id")), vm.store.findNote("known")->op);
  EXPECT_EQ(std::get<std::string>(deleted[1].properties.at("platform")), "windows");
}

// Both notes have can_refresh set; only the status differs. "failed" leads to a request, "done"
// does not, and an id that is not in the store is passed over without an exception.
TEST_F(NotesViewModelTest, OrganisationIsRetriedOnlyWhereTheServerAllowsIt) {
  NotesViewModel& vm = open();
  StoredNote failed = note("failed", u"", u"x");
  failed.server = R"({"revision":4,"can_refresh":true,"organization_status":"failed"})";
  vm.store.applyServerNote(failed, "");
  StoredNote fine = note("fine", u"", u"x");
  fine.server = R"({"revision":2,"can_refresh":true,"organization_status":"done"})";
  vm.store.applyServerNote(fine, "");
  vm.retryOrganization("fine");
  vm.retryOrganization("missing");
  vm.retryOrganization("failed");
  ASSERT_TRUE(standin.waitForRequests(1, murmurquill::testing::bound));
  std::vector<std::string> organized;
  for (const auto& r : standin.requests()) {
    if (r.path.ends_with("/organize")) organized.push_back(r.path);
  }
  // The whole list is compared, so an organize request for another note, or a second one for this
  // note, fails the test as well.
  EXPECT_EQ(organized, std::vector<std::string>{"/api/v1/notes/failed/organize"});
}

// An edit that was still in the editor when the program ended must not be lost: the next view
// model on the same file takes it over as a normal save.
TEST_F(NotesViewModelTest, EditLeftFromAnEarlierRunIsAppliedAtStart) {
  {
    // The inner scope closes this store before the view model opens the same file, as would be the
    // case between two runs.
    NotesStore earlier(file.path(), kAccount);
    earlier.createNote(note("n1", u"Title", u"Body"));
    StoredNote edited = *earlier.findNote("n1");
    edited.body = u"left in the editor";
    // Stores the edited text together with the note it started from. The note itself keeps the
    // body "Body" until the next start.
    earlier.saveEditorState(edited, *earlier.findNote("n1"));
  }
  NotesViewModel& vm = open();
  EXPECT_EQ(vm.store.findNote("n1")->body, u"left in the editor");
  // No settle() is needed: the edit is applied and reported before the constructor returns.
  const auto saved = events("note_saved");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(std::get<std::string>(saved[0].properties.at("operation")), "edit");
}

// Covers the timer from construction to destruction: started with a 15 second interval, one pull
// for each tick that finds the engine idle, and stopped with its view model.
TEST_F(NotesViewModelTest, TimerSynchronisesOnlyWhileTheViewModelLives) {
  open();
  EXPECT_EQ(pulls(), 0u) << "the constructor sends nothing";
  ASSERT_TRUE(timer->running);
  EXPECT_EQ(timer->interval, std::chrono::seconds(15));
  for (std::size_t tick = 1; tick <= 2; ++tick) {
    timer->tick();
    // The store is empty, so each run sends just its pull, and the total number of requests equals
    // the number of ticks so far.
    ASSERT_TRUE(standin.waitForRequests(tick, murmurquill::testing::bound));
    settle();
    EXPECT_EQ(pulls(), tick);
  }
  // A tick while a run is on its way starts nothing of its own.
  timer->tick();
  // The executor has not run since the first of the two ticks, so that run is still open. Two
  // earlier pulls plus one make the expected 3.
  timer->tick();
  settle();
  EXPECT_EQ(pulls(), 3u);
  // Destroying the view model destroys the timer it owns, and the timer's destructor then clears
  // the state checked below.
  model.reset();
  EXPECT_FALSE(timer->running);
  EXPECT_FALSE(timer->tick);
}

TEST(NotesViewModelRules, SearchIgnoresCaseAccentsAndOuterBlanks) {
  // The locale is fixed so that comparing without case and accents does not depend on the settings
  // of the machine running the test.
  platform::ScopedLocaleOverride pin({.locale = "en_US", .timeZone = {}, .nowUnixMilliseconds = {}});
  const StoredNote n = note("n", u"Errands", u"meet at the cafe");
  // The blanks around the query are dropped and é matches a plain e, so this finds "cafe" in the
  // body. The next query finds its word in the title.
  EXPECT_TRUE(noteMatchesSearch(n, u"  Caf\u00e9 "));
  EXPECT_TRUE(noteMatchesSearch(n, u"ERRAND"));
  // Nothing is left of this query after trimming, and an empty search matches the note instead of
  // hiding it.
  EXPECT_TRUE(noteMatchesSearch(n, u" \t"));
  EXPECT_FALSE(noteMatchesSearch(n, u"tea"));
}

// The title goes in front, followed by CRLF, unless the first line of the body already is the
// title. "Groceries" with "Milk\nEggs" becomes three lines, while a body starting with "Groceries"
// is shared unchanged. Line ends inside the body stay as they are, and an empty title adds no
// blank line.
TEST(NotesViewModelRules, ShareTextLeavesOutATitleTheBodyRepeats) {
  EXPECT_EQ(noteShareText(note("n", u"Groceries", u"Groceries\nMilk")), u"Groceries\nMilk");
  EXPECT_EQ(noteShareText(note("n", u"Groceries", u"Milk\nEggs")), u"Groceries\r\nMilk\nEggs");
  EXPECT_EQ(noteShareText(note("n", u"", u"Milk")), u"Milk");
  EXPECT_EQ(noteShareText(note("n", u"Groceries", u"Groceries\r\nMilk")), u"Groceries\r\nMilk");
}

// Checks the three flags derived from a note's server data, text and document. The first, whether
// a retry is offered, needs can_refresh, the status "failed" and no pending operation. The second
// is set here by an item of kind "event", and an item without a kind is tolerated. The third is
// set by an event item, a checklist line or an image. A checklist mark counts on any line but must
// be followed by a blank.
TEST(NotesViewModelRules, OrganisationStatusReadsMissingMembersAsAbsent) {
  struct Case {
    std::string name;
    std::string server;
    std::string op;
    std::u16string body;
    std::string document;
    NoteOrganization expected;
  };
  const Case cases[] = {
      {"failed and refreshable",
       R"({"can_refresh":true,"organization_status":"failed","items":[]})",
       "",
       u"x",
       "",
       {true, false, false}},
      {"pending change never retries",
       R"({"can_refresh":true,"organization_status":"failed"})",
       "op",
       u"x",
       "",
       {false, false, false}},
      {"no items at all", R"({"can_refresh":false})", "", u"x", "", {false, false, false}},
      {"item without kind",
       R"({"items":[{"item_id":"a"},{"item_id":"b","kind":"event"}]})",
       "",
       u"x",
       "",
       {false, true, true}},
      {"checklist on a later line", "", "", u"Plan\n\u2611 done", "", {false, false, true}},
      {"checklist needs its blank", "", "", u"\u2610done", "", {false, false, false}},
      {"images", "", "", u"[Image]", R"({"formatting":[],"images":[{"digest":"d","start":0}]})", {false, false, true}},
      {"empty images", "", "", u"x", R"({"formatting":[],"images":[]})", {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredNote n = note("n", u"", c.body, c.document);
    n.server = c.server;
    n.op = c.op;
    EXPECT_EQ(organizationStatus(n), c.expected);
  }
  StoredNote broken = note("n", u"", u"x");
  // Absent members are read leniently, but text that is not JSON is an error the caller gets to
  // see, not a note without organisation.
  broken.server = "{";
  EXPECT_THROW(organizationStatus(broken), nlohmann::json::parse_error);
}

// A note whose organisation suggested events, pulled from the backend stand-in; hand-offs go to a
// scripted opener and dialog, and temporary files to a folder of the test's own.
class NotesCalendarTest : public NotesViewModelTest {
 protected:
  void SetUp() override {
    // The base comes first: it creates the service that open() passes to the view model.
    NotesViewModelTest::SetUp();
    // The note starts on the backend and is pulled, so its suggestions arrive the way real ones
    // do. It has one timed event, a1, and one all-day event, a2, which carries a date without a
    // time.
    standin.notes().editOnServer(
        "n1",
        R"({"title":"Plans","body":"Team sync on Saturday","capture_timezone":"Europe/Berlin","items":[)"
        R"({"item_id":"a1","kind":"event","title":"Team sync","dateTime":"2025-03-01T13:30:00Z","durationMinutes":30},)"
        R"({"item_id":"a2","kind":"event","title":"Trip","allDay":true,"dateOnly":"2025-03-08"}]})",
        kAccount);
    open();
    model->synchronization->synchronize();
    settle();
    ASSERT_TRUE(model->store.findNote("n1"));
  }
  // Reads the note from the store on each call, so it reflects a hand-off or dismissal made a
  // moment ago. It needs n1 to be there, which SetUp asserts.
  std::vector<NoteCalendarItem> items() { return model->calendarItems(*model->store.findNote("n1")); }
  // Opens the event in the calendar application, or saves it through the chooser, whose answer
  // comes through the executor.
  CalendarActionResult handOff(bool saveToFile, const std::string& when) {
    // The two routes differ in how they answer: adding returns its result directly, saving calls
    // back later. Returning one result for both lets a single table cover them.
    if (!saveToFile) return model->addCalendarItem("n1", "a1", "Team sync", "", when);
    std::optional<CalendarActionResult> answer;
    model->saveCalendarItem("n1", "a1", "Team sync", "", when, [&](const CalendarActionResult& r) { answer = r; });
    EXPECT_FALSE(answer) << "the answer comes later, not from inside the call";
    EXPECT_TRUE(executor->runUntil([&] { return answer.has_value(); }));
    // If no answer came, the marker text makes the comparison in the test fail, where reading the
    // empty optional would be undefined.
    return answer.value_or(CalendarActionResult{false, u"<no answer>"});
  }
  std::string property(const MetricEvent& event, const std::string& key) const {
    const auto found = event.properties.find(key);
    if (found == event.properties.end()) return "<none>";
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    return std::to_string(std::get<std::int64_t>(found->second));
  }

  platform::testing::TempFolder temp;
  // Must be declared after temp, whose path it uses. Members are destroyed in reverse, so the
  // variable is restored before the folder is removed.
  platform::ScopedEnvironmentVariable tmpdir{"TMPDIR", temp.path().string()};
  platform::ManualClock clock{1740643205000};
  // Declared after the clock it refers to, so that the override ends while the clock still exists.
  platform::ScopedClockOverride pinned{clock};
};

// Follows a successful hand-off through all it touches: the calendar file, the item shown, the two
// events and the receipt sent to the backend.
TEST_F(NotesCalendarTest, AddingHandsTheEventToTheCalendarAndReportsIt) {
  NotesViewModel& vm = *model;
  // The suggestion says 13:30 UTC and the note was captured in Berlin, an hour ahead on 1 March,
  // so the person sees 14:30.
  EXPECT_EQ(items()[0], (NoteCalendarItem{"a1", "Team sync", "", "2025-03-01 14:30", false, false}));
  std::string opened;
  platform::process::ScopedLocalFileOpenScript opener([&](const std::filesystem::path& file) {
    // Read inside the callback, while the file is certain to exist; the view model may remove it
    // after the opener returns.
    opened = platform::testing::readFileBytes(file);
    // The clock moves only here, so the 1250 ms reported as duration_ms is exactly the time spent
    // in the opener.
    clock.advance(std::chrono::milliseconds(1250));
    return platform::process::LocalFileOpenResult::opened;
  });
  EXPECT_EQ(vm.addCalendarItem("n1", "a1", "Team sync", "Room 4", "2025-03-01 14:30"),
            (CalendarActionResult{true, u""}));
  // The local 14:30 is written as 13:30 UTC again, and the end follows from the item's 30 minutes.
  // The call passes no duration itself.
  EXPECT_NE(opened.find("DTSTART:20250301T133000Z\r\nDTEND:20250301T140000Z\r\n"), std::string::npos);
  EXPECT_NE(opened.find("X-MURMURQUILL-TZID:Europe/Berlin\r\n"), std::string::npos);
  EXPECT_TRUE(items()[0].handedOff) << "shown as added at once";

  const auto requested = events("note_external_action_requested");
  const auto results = events("note_external_action_result");
  ASSERT_EQ(requested.size(), 1u);
  ASSERT_EQ(results.size(), 1u);
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"note_id", "n1"},
                                                                                   {"item_id", "a1"},
                                                                                   {"platform", "windows"},
                                                                                   {"action_kind", "event"},
                                                                                   {"action", "add"},
                                                                                   {"target", "ics"}}) {
    EXPECT_EQ(property(requested[0], key), value) << key;
    EXPECT_EQ(property(results[0], key), value) << key;
  }
  // One id joins the request, its result and, further down, the addition sent to the backend.
  EXPECT_EQ(property(results[0], "operation_id"), property(requested[0], "operation_id"));
  EXPECT_EQ(property(results[0], "result"), "handed_off");
  EXPECT_EQ(property(results[0], "duration_ms"), "1250");
  EXPECT_EQ(property(results[0], "error_code"), "<none>");

  // Everything above was true before the sync ran. Only now does the addition travel to the
  // backend, which has to happen before its receipt can leave the store.
  settle();
  const auto additions = standin.notes().additions(kAccount);
  ASSERT_EQ(additions.size(), 1u);
  const auto body = nlohmann::json::parse(additions[0]);
  EXPECT_EQ(body["operation_id"], property(requested[0], "operation_id"));
  EXPECT_EQ(body["item"]["addition"]["result"], "handed_off");
  EXPECT_EQ(body["item"]["location"], "Room 4");
  EXPECT_FALSE(vm.store.nextReceipt({})) << "the backend has it";

  // Handed off: a second attempt opens and reports nothing.
  EXPECT_EQ(vm.addCalendarItem("n1", "a1", "Team sync", "", "2025-03-01 14:30"),
            (CalendarActionResult{false, u"Notes_CalendarFailed"}));
  EXPECT_EQ(opener.opened().size(), 1u);
  EXPECT_EQ(events("note_external_action_requested").size(), 1u);
}

// Runs each way a hand-off can end on the same item. Outcomes reached after a hand-off was
// attempted give one requested and one result event. Times that cannot be used are refused earlier
// and report nothing.
TEST_F(NotesCalendarTest, EveryOutcomeHasItsMessageAndReport) {
  using platform::dialogs::FileDialogAnswer;
  using platform::process::LocalFileOpenResult;
  const auto saved = temp.path() / "saved.ics";
  struct Case {
    const char* name;
    bool saveToFile;
    LocalFileOpenResult opener;
    FileDialogAnswer person;
    std::string when;
    CalendarActionResult expected;
    std::string result;  // empty: nothing reported
  };
  // The saved case has to be last: it marks a1 as handed off, and later attempts on it would be
  // refused. Both clock change cases use Berlin time: 02:30 on 30 March 2025 is skipped, as 02:00
  // becomes 03:00, and 02:30 on 26 October occurs twice, at 00:30 and 01:30 UTC. Neither names one
  // moment, so both are treated like a missing date.
  const Case cases[] = {
      {"no calendar application",
       false,
       LocalFileOpenResult::noAssociation,
       {},
       "2025-03-01 14:30",
       {false, u"Notes_NoCalendar"},
       "unsupported"},
      {"opener failed",
       false,
       LocalFileOpenResult::failed,
       {},
       "2025-03-01 14:30",
       {false, u"Notes_CalendarFailed"},
       "failed"},
      {"save cancelled", true, {}, FileDialogAnswer::cancelled(), "2025-03-01 14:30", {false, u""}, "cancelled"},
      {"dialog failed",
       true,
       {},
       FileDialogAnswer::failed(platform::dialogs::fileDialogFailed),
       "2025-03-01 14:30",
       {false, u"Notes_CalendarFailed"},
       "failed"},
      {"clocks go forward",
       false,
       LocalFileOpenResult::opened,
       {},
       "2025-03-30 02:30",
       {false, u"Notes_MissingDateTime"},
       ""},
      {"clocks go back",
       false,
       LocalFileOpenResult::opened,
       {},
       "2025-10-26 02:30",
       {false, u"Notes_MissingDateTime"},
       ""},
      {"no date", false, LocalFileOpenResult::opened, {}, "", {false, u"Notes_MissingDateTime"}, ""},
      {"saved", true, {}, FileDialogAnswer::chosen(saved), "2025-03-01 14:30", {true, u""}, "handed_off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded metrics pile up over the cases, so each case looks only at what was added since
    // these counts.
    const std::size_t before = events("note_external_action_result").size();
    const std::size_t askedBefore = events("note_external_action_requested").size();
    // Both scripts last for one pass of the loop, so each case meets only its own answers.
    platform::process::ScopedLocalFileOpenScript opener([&](const std::filesystem::path&) { return c.opener; });
    platform::dialogs::ScopedFileDialogScript person(
        [&](const platform::dialogs::FileDialogRequest&) { return c.person; });
    EXPECT_EQ(handOff(c.saveToFile, c.when), c.expected);
    const auto results = events("note_external_action_result");
    ASSERT_EQ(results.size() - before, c.result.empty() ? 0u : 1u);
    EXPECT_EQ(events("note_external_action_requested").size() - askedBefore, results.size() - before);
    if (!c.result.empty()) {
      EXPECT_EQ(property(results.back(), "result"), c.result);
      // Only a real failure carries an error code. A missing calendar application and a cancelled
      // dialog are told apart by their result alone.
      EXPECT_EQ(property(results.back(), "error_code"), c.result == "failed" ? "ics_handoff_failed" : "<none>");
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp.path() / kCalendarFolderName) ||
                !std::filesystem::exists(temp.path() / kCalendarFolderName))
        << "a failed hand-off leaves no temporary file";
    // Lets a sync started by this case finish, so that it cannot run into the next one.
    settle();
  }
  EXPECT_NE(platform::testing::readFileBytes(saved).find("SUMMARY:Team sync\r\n"), std::string::npos);
  EXPECT_TRUE(items()[0].handedOff);
  EXPECT_EQ(model->scheduleLabel(""), u"");
  EXPECT_EQ(model->scheduleLabel("2025-03-01 14:30"), u"2025-03-01 14:30") << "the key holds no {0} here";
}

TEST_F(NotesCalendarTest, AnItemBeingDismissedCannotBeAdded) {
  // This opener would succeed if asked, so an empty list of opened files proves that the item was
  // refused before the hand-off.
  platform::process::ScopedLocalFileOpenScript opener(
      [](const std::filesystem::path&) { return platform::process::LocalFileOpenResult::opened; });
  class Ignore final : public INoteSuggestionDismissalCallback {
   public:
    void complete(bool) override {}
  };
  // Without a settle() after it, the dismissal stays under way, which is the state the test is
  // about. The assertion below makes sure of it.
  model->synchronization->dismissSuggestion("n1", "a2", std::make_unique<Ignore>());
  ASSERT_TRUE(model->synchronization->isDismissing("n1", "a2"));
  EXPECT_EQ(model->addCalendarItem("n1", "a2", "Trip", "", "2025-03-08"),
            (CalendarActionResult{false, u"Notes_CalendarFailed"}));
  EXPECT_TRUE(opener.opened().empty());
  EXPECT_TRUE(events("note_external_action_requested").empty());
  // Once the dismissal has gone through, a2 is no longer offered and only a1 is left.
  settle();
  const auto left = items();
  ASSERT_EQ(left.size(), 1u) << "the dismissal went through the engine";
  EXPECT_EQ(left[0].itemId, "a1");
}

TEST_F(NotesCalendarTest, SavingProposesAnIcsFileAndAnAnswerAfterTheViewModelWentIsDropped) {
  using namespace platform::dialogs;
  const auto saved = temp.path() / "trip";
  // The script chooses at once, but the answer is delivered through the executor. The test closes
  // the page in that gap.
  ScopedFileDialogScript person([&](const FileDialogRequest&) { return FileDialogAnswer::chosen(saved); });
  bool answered = false;
  model->saveCalendarItem("n1", "a1", "Team sync", "", "2025-03-01 14:30",
                          [&](const CalendarActionResult&) { answered = true; });
  ASSERT_EQ(person.requests().size(), 1u);
  // The request is made inside the call, so it can be inspected before the executor has run.
  const FileDialogRequest request = person.requests().front();
  EXPECT_EQ(request.kind, FileDialogKind::save);
  EXPECT_EQ(request.types, (std::vector<FileType>{{u"iCalendar (*.ics)", u"*.ics"}}));
  EXPECT_EQ(request.defaultExtension, u"ics");
  EXPECT_EQ(request.proposedName, u"event.ics");
  // The page closes while the person chooses: its view model and store go, the answer with them.
  model.reset();
  EXPECT_TRUE(executor->runUntil([] { return true; }));  // what was queued runs
  // The callback refers to a local variable and must not be called for a page that has closed. The
  // file is likewise written only when the answer is handled, so none appears.
  EXPECT_FALSE(answered);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "trip.ics")) << "nothing written for a page that is gone";
}

}  // namespace
}  // namespace murmurquill::notes
