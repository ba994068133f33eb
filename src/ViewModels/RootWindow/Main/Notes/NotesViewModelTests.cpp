#include "ViewModels/RootWindow/Main/Notes/NotesViewModel.h"

#include <gtest/gtest.h>

#include <chrono>

#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/HistoryService.h"
#include "Services/Notes/NotesTestSupport.h"
#include "platform/core/LocaleFormat.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill::notes {
namespace {

using testing::ManualExecutor;
using testing::NotesFile;
using testing::note;

constexpr const char* kAccount = "user_1";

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
  struct State {
    std::function<void()> tick;
    std::chrono::milliseconds interval{};
    bool running = false;
  };
  explicit ManualTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~ManualTimer() override { stop(); }
  void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
    state_->interval = interval;
    state_->tick = std::move(tick);
    state_->running = true;
  }
  void stop() noexcept override {
    state_->running = false;
    state_->tick = nullptr;
  }

 private:
  std::shared_ptr<State> state_;
};

std::u16string emoji(std::size_t count) {
  std::u16string text;
  for (std::size_t i = 0; i < count; ++i) text += u"\U0001F600";
  return text;
}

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
    model = std::make_unique<NotesViewModel>(file.path(), kAccount, *service, metrics, localizer, executor,
                                             std::make_unique<ManualTimer>(timer));
    return *model;
  }
  void settle() {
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

TEST_F(NotesViewModelTest, LengthLimitsCountCodePoints) {
  NotesViewModel& vm = open();
  struct Case {
    std::string name;
    std::u16string title;
    std::u16string body;
    bool valid;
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
    const StoredNote draft = note("", c.title, c.body);
    EXPECT_EQ(vm.canSave(draft), c.valid);
    EXPECT_EQ(vm.contentNotice(draft), c.notice);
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
  for (int i = 0; i < 501; ++i) runs += (i ? "," : "") + std::string(R"({"start":0,"length":1,"bold":true})");
  runs += R"(],"images":[],"version":1})";
  const StoredNote rich = note("", u"", u"x", runs);
  EXPECT_FALSE(vm.canSave(rich));
  EXPECT_EQ(vm.contentNotice(rich), u"Notes_RichContentLimit");
  EXPECT_TRUE(vm.store.listNotes().empty());
}

TEST_F(NotesViewModelTest, SavesReportCreateAndEditAndAnUnchangedSaveIsSilent) {
  NotesViewModel& vm = open();
  vm.saveNote(note("", u"Title", u"Body"), {});
  settle();
  auto saved = events("note_saved");
  ASSERT_EQ(saved.size(), 1u);
  const std::string id = std::get<std::string>(saved[0].properties.at("note_id"));
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(std::get<std::string>(saved[0].properties.at("operation")), "create");
  EXPECT_EQ(std::get<std::string>(saved[0].properties.at("operation_id")).size(), 32u);
  EXPECT_EQ(std::get<std::string>(saved[0].properties.at("input_source")), "editor");
  EXPECT_EQ(std::get<bool>(saved[0].properties.at("sync_pending")), true);
  EXPECT_EQ(std::get<std::string>(saved[0].properties.at("status")), "success");
  EXPECT_EQ(std::get<std::string>(saved[0].properties.at("platform")), "windows");
  EXPECT_TRUE(standin.notes().note(id, kAccount)) << "a save asks for a sync";

  const StoredNote stored = *vm.store.findNote(id);
  const std::size_t requestsBefore = standin.requests().size();
  StoredNote same = stored;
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

TEST_F(NotesViewModelTest, DeletionsReportWhetherTheServerStillHasToLearnOfThem) {
  NotesViewModel& vm = open();
  vm.store.createNote(note("local", u"", u"never sent"));
  vm.deleteNote("local");
  settle();
  vm.store.createNote(note("known", u"", u"sent"));
  vm.synchronization->synchronize();
  settle();
  standin.answerNextOn("/api/v1/notes/known", standins::ScriptedResponse::json(503, "{}"));
  vm.deleteNote("known");
  settle();
  const auto deleted = events("note_deleted");
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(std::get<bool>(deleted[0].properties.at("sync_pending")), false);
  EXPECT_EQ(std::get<std::string>(deleted[0].properties.at("operation_id")).size(), 36u);
  EXPECT_EQ(std::get<bool>(deleted[1].properties.at("sync_pending")), true);
  EXPECT_EQ(std::get<std::string>(deleted[1].properties.at("operation_id")), vm.store.findNote("known")->op);
  EXPECT_EQ(std::get<std::string>(deleted[1].properties.at("platform")), "windows");
}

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
  EXPECT_EQ(organized, std::vector<std::string>{"/api/v1/notes/failed/organize"});
}

TEST_F(NotesViewModelTest, EditLeftFromAnEarlierRunIsAppliedAtStart) {
  {
    NotesStore earlier(file.path(), kAccount);
    earlier.createNote(note("n1", u"Title", u"Body"));
    StoredNote edited = *earlier.findNote("n1");
    edited.body = u"left in the editor";
    earlier.saveEditorState(edited, *earlier.findNote("n1"));
  }
  NotesViewModel& vm = open();
  EXPECT_EQ(vm.store.findNote("n1")->body, u"left in the editor");
  const auto saved = events("note_saved");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(std::get<std::string>(saved[0].properties.at("operation")), "edit");
}

TEST_F(NotesViewModelTest, TimerSynchronisesOnlyWhileTheViewModelLives) {
  open();
  EXPECT_EQ(pulls(), 0u) << "the constructor sends nothing";
  ASSERT_TRUE(timer->running);
  EXPECT_EQ(timer->interval, std::chrono::seconds(15));
  for (std::size_t tick = 1; tick <= 2; ++tick) {
    timer->tick();
    ASSERT_TRUE(standin.waitForRequests(tick, murmurquill::testing::bound));
    settle();
    EXPECT_EQ(pulls(), tick);
  }
  // A tick while a run is on its way starts nothing of its own.
  timer->tick();
  timer->tick();
  settle();
  EXPECT_EQ(pulls(), 3u);
  model.reset();
  EXPECT_FALSE(timer->running);
  EXPECT_FALSE(timer->tick);
}

TEST(NotesViewModelRules, SearchIgnoresCaseAccentsAndOuterBlanks) {
  platform::ScopedLocaleOverride pin({.locale = "en_US", .timeZone = {}, .nowUnixMilliseconds = {}});
  const StoredNote n = note("n", u"Errands", u"meet at the cafe");
  EXPECT_TRUE(noteMatchesSearch(n, u"  Caf\u00e9 "));
  EXPECT_TRUE(noteMatchesSearch(n, u"ERRAND"));
  EXPECT_TRUE(noteMatchesSearch(n, u" \t"));
  EXPECT_FALSE(noteMatchesSearch(n, u"tea"));
}

TEST(NotesViewModelRules, ShareTextLeavesOutATitleTheBodyRepeats) {
  EXPECT_EQ(noteShareText(note("n", u"Groceries", u"Groceries\nMilk")), u"Groceries\nMilk");
  EXPECT_EQ(noteShareText(note("n", u"Groceries", u"Milk\nEggs")), u"Groceries\r\nMilk\nEggs");
  EXPECT_EQ(noteShareText(note("n", u"", u"Milk")), u"Milk");
  EXPECT_EQ(noteShareText(note("n", u"Groceries", u"Groceries\r\nMilk")), u"Groceries\r\nMilk");
}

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
  broken.server = "{";
  EXPECT_THROW(organizationStatus(broken), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace murmurquill::notes
