/*
 * Runs NotesStore against a real database file and checks the functions that compare note
 * documents and recognise image digests. The store is driven through its public methods, while raw
 * SQL through the NotesFile plants states directly and counts rows in tables such as
 * create_requests, handoffs and note_editor. Many tests turn on a note's op, the id of its unsent
 * change: a local edit or deletion gives a new one, and a server state applied under the matching
 * op empties it. Tests that need two accounts, or a file prepared before opening, make their own
 * NotesFile and stores; the others share a fixture.
 */
#include "Services/Notes/NotesStore.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "Services/Notes/NoteDocument.h"
#include "Services/Notes/NotesTestSupport.h"
#include "platform/core/LocaleFormat.h"

namespace murmurquill::notes {
namespace {

using testing::NotesFile;
using testing::note;

// Returns the message of the exception that f throws, or an empty string when it throws nothing.
// Comparing the result with a fixed text therefore fails both for a wrong message and for a call
// that wrongly succeeds. Something thrown that is not a std::exception passes through.
template <class F>
std::string failureOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Member order matters here: store is built from file.path(), so file must be declared first.
// Destruction runs in reverse, so the store closes its database before file goes.
class NotesStoreTest : public ::testing::Test {
 protected:
  NotesFile file;
  NotesStore store{file.path(), "account-a"};

  // Returns the row as read back from the store, not the note passed in, so its op is the one the
  // database holds and can serve as the expected op later. The result is dereferenced unchecked,
  // so the creation must have succeeded.
  StoredNote created(const std::string& id, std::u16string body = u"body") {
    store.createNote(note(id, u"title", std::move(body)));
    return *store.findNote(id);
  }
};

TEST(NotesStoreOpening, EmptyAccountIsRefusedBeforeTheFileIsMade) {
  NotesFile file;
  try {
    NotesStore store(file.path(), "");
    ADD_FAILURE() << "opened";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Notes requires an account");
  }
  // The account has to be checked before the database is opened, because opening it would leave a
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(file.path()));
}

// Opening must upgrade a four-column drafts table without losing its row. The second opening shows
// that the step can be repeated: SQLite refuses to add a column whose name already exists, so the
// store has to notice that the column is there.
TEST(NotesStoreOpening, OldDraftsTableGainsTheDocumentColumnOnce) {
  NotesFile file;
  file.exec(
      "CREATE TABLE drafts(account TEXT PRIMARY KEY, title TEXT NOT NULL,body TEXT NOT NULL,rich TEXT NOT NULL);"
      "INSERT INTO drafts VALUES('a','T','B','{\\rtf1}');");
  { NotesStore first(file.path(), "a"); }
  {
    NotesStore again(file.path(), "a");
    const StoredNote draft = again.loadDraft();
    EXPECT_EQ(draft.title, u"T");
    EXPECT_EQ(draft.rich, u"{\\rtf1}");
    // A row written before the column existed reads as having no document.
    EXPECT_EQ(draft.document, "");
  }
  EXPECT_EQ(file.scalar("SELECT count(*) FROM pragma_table_info('drafts') WHERE name='document'"), "1");
  // WAL mode is recorded in the database file itself, so it can still be seen after the stores
  // have closed.
  EXPECT_EQ(file.scalar("SELECT journal_mode FROM pragma_journal_mode"), "wal");
}

// Both stores are open on the same file at once, so the separation has to come from the account in
// each row and not from the connection.
TEST(NotesStoreOpening, TwoAccountsInOneFileNeverSeeEachOther) {
  NotesFile file;
  NotesStore a(file.path(), "a");
  NotesStore b(file.path(), "b");
  a.createNote(note("n1", u"A", u"of a"));
  a.saveDraft(note("", u"draft", u"of a"));
  a.saveImage(std::string(64, 'a'), "png");
  a.markIntroSeen("1.0");
  EXPECT_TRUE(b.listNotes().empty());
  EXPECT_FALSE(b.findNote("n1"));
  // A missing draft is a default StoredNote, not an empty optional as with findNote.
  EXPECT_EQ(b.loadDraft(), StoredNote{});
  EXPECT_FALSE(b.loadImage(std::string(64, 'a')));
  EXPECT_FALSE(b.introSeen("1.0"));
  // The same id is used in both accounts. This works only if uniqueness covers account and id
  // together; the removal below must likewise match both.
  b.createNote(note("n1", u"B", u"of b"));
  EXPECT_EQ(a.findNote("n1")->title, u"A");
  EXPECT_EQ(b.findNote("n1")->title, u"B");
  b.removeNote("n1");
  EXPECT_TRUE(a.findNote("n1"));
}

// Three receipts make only two hand-offs, since op-3 names no item. Removing n1 takes the hand-off
// of i1 and leaves that of i2, which then goes with its receipt op-2.
TEST_F(NotesStoreTest, DeletingRowsRemovesTheirDependants) {
  created("n1");
  created("n2");
  store.pendingCreation(*store.findNote("n1"));
  file.exec("INSERT INTO copy_origins VALUES('account-a','n1','n0');");
  store.saveReceipt({"n1", "op-1", R"({"item":{"item_id":"i1"}})", "i1"});
  store.saveReceipt({"n2", "op-2", "{}", "i2"});
  store.saveReceipt({"n2", "op-3", "{}", ""});
  ASSERT_EQ(file.count("handoffs"), 2);

  store.removeNote("n1");
  EXPECT_EQ(file.count("create_requests"), 0);
  EXPECT_EQ(file.count("copy_origins"), 0);
  EXPECT_EQ(file.count("handoffs"), 1);
  EXPECT_EQ(file.count("receipts"), 3);  // receipts outlive their note until reported

  store.deleteReceipt("op-2");
  EXPECT_EQ(file.count("handoffs"), 0);
  // The receipt of the removed note is still handed out, and first, as it is the oldest.
  EXPECT_EQ(store.nextReceipt({})->op, "op-1");
}

TEST_F(NotesStoreTest, AcknowledgingAServerStateDropsTheCreateRequest) {
  StoredNote n = created("n1");
  store.pendingCreation(n);
  store.setPendingRevision("n1", "");
  EXPECT_EQ(file.count("create_requests"), 1) << "an empty server state is no acknowledgement";
  store.setPendingRevision("n1", R"({"revision":1})");
  EXPECT_EQ(file.count("create_requests"), 0);
}

// The columns are compared with 1, not tested for non-zero, so a stray 2 reads as false. The
// second half also shows that findNote returns tombstones, so callers must look at the deleted
// flag themselves.
TEST_F(NotesStoreTest, FlagsReadAsTrueOnlyForOne) {
  created("n1");
  file.exec("UPDATE notes SET deleted=2, copy=2 WHERE id='n1'");
  EXPECT_FALSE(store.findNote("n1")->deleted);
  EXPECT_FALSE(store.findNote("n1")->copy);
  file.exec("UPDATE notes SET deleted=1, copy=1 WHERE id='n1'");
  EXPECT_TRUE(store.findNote("n1")->deleted);
  EXPECT_TRUE(store.findNote("n1")->copy);
}

TEST_F(NotesStoreTest, TextsThatAreNotUtf16AreRefusedUnwritten) {
  // 0xD800 is a high surrogate, which is valid only when a low surrogate follows. Here it stands
  // alone as a title, at the end of a draft body and as a whole body.
  const std::u16string lone(1, static_cast<char16_t>(0xD800));
  EXPECT_EQ(failureOf([&] { store.createNote(note("n1", lone, u"body")); }), "Invalid note text");
  EXPECT_EQ(failureOf([&] { store.saveDraft(note("", u"t", u"b" + lone)); }), "Invalid note text");
  created("n2");
  EXPECT_EQ(failureOf([&] { store.updateNote(note("n2", u"t", lone)); }), "Invalid note text");
  EXPECT_FALSE(store.findNote("n1"));
  // The refused update left the earlier body in place.
  EXPECT_EQ(store.findNote("n2")->body, u"body");
  // A supplementary character is valid and round-trips unit for unit.
  created("n3", u"\U0001F600 x");
  // U+1F600 takes two UTF-16 units, D83D and DE00, so the check has to accept a proper pair while
  // refusing half of one.
  EXPECT_EQ(store.findNote("n3")->body, u"\U0001F600 x");
}

// Rows sort by their edit time where one is set, otherwise by creation time: older was created on
// 1 May, before the 2 May notes, but its edit on 8 May puts it ahead of them. Day labels follow
// the local zone, two hours ahead of UTC here, so 22:30Z on 9 May counts as today.
TEST_F(NotesStoreTest, ListIsNewestFirstWithLocalDayAndTimeLabels) {
  // Now: 2024-05-10T12:00:00Z, 14:00 in Berlin.
  platform::ScopedLocaleOverride pin(
      {.locale = "de_DE", .timeZone = "Europe/Berlin", .nowUnixMilliseconds = 1715342400000LL});
  for (const char* id : {"today", "yesterday", "older", "tomorrow", "same-a", "same-b", "gone"}) created(id);
  file.exec(
      "UPDATE notes SET created='2024-05-09T22:30:00.000Z' WHERE id='today';"      // 00:30 local today
      "UPDATE notes SET created='2024-05-09T21:59:00.000Z' WHERE id='yesterday';"  // 23:59 local yesterday
      "UPDATE notes SET created='2024-05-01T08:00:00.000Z', edited='2024-05-08T07:05:42.000Z' WHERE id='older';"
      "UPDATE notes SET created='2024-05-11T10:00:00.000Z' WHERE id='tomorrow';"
      "UPDATE notes SET created='2024-05-02T10:00:00.000Z' WHERE id IN ('same-a','same-b');");
  store.deleteNote("gone");
  const auto notes = store.listNotes();
  std::vector<std::string> order;
  for (const auto& n : notes) order.push_back(n.id);
  EXPECT_EQ(order, (std::vector<std::string>{"tomorrow", "today", "yesterday", "older", "same-b", "same-a"}));
  struct Case {
    std::size_t index;
    std::u16string date;  // empty: the locale's "MMM d, yyyy" of `day`
    platform::CivilTime day;
    std::u16string time;
  };
  // A future day gets a plain date, not a word. The label of older comes from its edit at
  // 07:05:42Z, shown as 09:05 on 8 May, and not from its creation.
  const Case cases[] = {{0, u"", {2024, 5, 11}, u"12:00"},
                        {1, u"today", {}, u"00:30"},
                        {2, u"yesterday", {}, u"23:59"},
                        {3, u"", {2024, 5, 8}, u"09:05"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(order[c.index]);
    // The expected date is built with the same formatter, because the month's name depends on the
    // locale.
    EXPECT_EQ(notes[c.index].dateLabel, c.date.empty() ? *platform::formatDate(c.day, "MMM d, yyyy") : c.date);
    EXPECT_EQ(notes[c.index].timeLabel, c.time);
  }
}

TEST_F(NotesStoreTest, LocalChangesMoveRowsBetweenTheirStates) {
  // Never sent: a delete removes it outright.
  created("fresh");
  store.deleteNote("fresh");
  EXPECT_FALSE(store.findNote("fresh"));

  // Sent once (a create request exists): a delete keeps a tombstone with a new change id.
  const StoredNote sent = created("sent");
  store.pendingCreation(sent);
  store.deleteNote("sent");
  const auto tombstone = store.findNote("sent");
  ASSERT_TRUE(tombstone);
  EXPECT_TRUE(tombstone->deleted);
  // The new op keeps a late answer to the earlier change from being applied over the deletion,
  // since applyServerNote acts only when the expected op matches the stored one.
  EXPECT_NE(tombstone->op, sent.op);
  // A tombstone and an unknown id are refused with the same text, and the tombstone's content
  // stays as it was.
  EXPECT_EQ(failureOf([&] { store.updateNote(note("sent", u"x", u"y")); }), "Note is unavailable");
  EXPECT_EQ(store.findNote("sent")->body, u"body");
  EXPECT_EQ(failureOf([&] { store.updateNote(note("missing", u"x", u"y")); }), "Note is unavailable");

  // An update with an empty server state keeps the stored one.
  created("synced");
  StoredNote server = note("synced", u"title", u"body");
  server.server = R"({"revision":3})";
  // Applying under the note's current op stores the server state and empties op, so the note
  // starts the next step without a pending change.
  store.applyServerNote(server, store.findNote("synced")->op);
  store.updateNote(note("synced", u"new", u"text"));
  const auto edited = store.findNote("synced");
  EXPECT_EQ(edited->server, R"({"revision":3})");
  EXPECT_FALSE(edited->op.empty());
  EXPECT_EQ(edited->op.size(), 32u);

  // Creating under an existing id fails and keeps the draft.
  store.saveDraft(note("", u"draft", u"kept"));
  EXPECT_EQ(failureOf([&] { store.createNote(note("synced", u"t", u"b")); }), "Could not access Notes data");
  // A successful createNote also clears the draft. The two belong together: if the insert fails,
  // the draft must survive or the user's text would be lost.
  EXPECT_EQ(store.loadDraft().body, u"kept");
  store.createNote(note("new", u"t", u"b"));
  EXPECT_EQ(store.loadDraft(), StoredNote{});
}

// saveEditorState compares the two notes it is given and keeps a row only for a real difference.
// When there is none it also removes an earlier row, as the third call shows by taking the count
// from 1 back to 0.
TEST_F(NotesStoreTest, EditorStateIsKeptOnlyWhileItDiffers) {
  const StoredNote stored = created("n1");
  StoredNote edited = stored;
  edited.rich = u"{\\rtf1 other}";
  store.saveEditorState(edited, stored);
  EXPECT_EQ(file.count("note_editor"), 0) << "rich text alone is no change";
  edited.body = u"changed";
  store.saveEditorState(edited, stored);
  EXPECT_EQ(file.count("note_editor"), 1);
  edited.body = stored.body;
  edited.document = R"({"formatting":[],"images":[],"version":1})";
  store.saveEditorState(edited, stored);
  EXPECT_EQ(file.count("note_editor"), 0) << "an empty document equals none";
}

// Restoring consumes the editor row in both outcomes. If the note still exists it is updated, gets
// a new op and is returned; if it has gone, the text becomes a new note and the result is empty,
// so callers must not read an empty result as nothing having been saved.
TEST_F(NotesStoreTest, RestoringTheEditorUpdatesItsNoteOrKeepsACopy) {
  EXPECT_FALSE(store.restoreEditor());

  const StoredNote stored = created("n1");
  StoredNote edited = stored;
  edited.body = u"edited";
  store.saveEditorState(edited, stored);
  const auto restored = store.restoreEditor();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->body, u"edited");
  EXPECT_NE(restored->op, stored.op);
  EXPECT_EQ(file.count("note_editor"), 0);

  // Its note went meanwhile: the edit survives as a copy of it.
  const StoredNote other = created("n2");
  StoredNote lost = other;
  lost.body = u"unsaved words";
  store.saveEditorState(lost, other);
  // Removing a note leaves its editor row alone, which is what makes the rescue below possible.
  store.removeNote("n2");
  EXPECT_FALSE(store.restoreEditor());
  const auto copies = store.listNotes();
  const auto copy = std::find_if(copies.begin(), copies.end(), [](const StoredNote& n) { return n.copy; });
  ASSERT_NE(copy, copies.end());
  EXPECT_EQ(copy->body, u"unsaved words");
  EXPECT_EQ(copy->id.size(), 32u);
  EXPECT_EQ(store.copiedFrom(copy->id), "n2");
  // For a note that is no copy, copiedFrom returns the id it was given.
  EXPECT_EQ(store.copiedFrom("n1"), "n1");
  EXPECT_EQ(file.count("note_editor"), 0);
}

TEST_F(NotesStoreTest, ImagesKeepTheirFirstBytesAndArePrunedWhenUnreferenced) {
  const std::string kept(64, '1'), tombstoned(64, '2'), receipted(64, '3'), drafted(64, '4'), empty(64, '5');
  store.saveImage(kept, "first");
  store.saveImage(kept, "second");
  // The first bytes stored under a digest win; saving again under it changes nothing.
  EXPECT_EQ(store.loadImage(kept), "first");
  store.saveImage(empty, "");
  // An image of zero bytes is distinct from a missing one, so callers must test the optional and
  // not its length.
  EXPECT_EQ(store.loadImage(empty), "");
  EXPECT_FALSE(store.loadImage(std::string(64, '9')));
  for (const auto& d : {tombstoned, receipted, drafted}) store.saveImage(d, "bytes");

  store.createNote(note("n1", u"t", u"[Image]", R"({"images":[{"digest":")" + kept + R"(","start":0}]})"));
  created("n2");
  StoredNote server = note("n2", u"title", u"body");
  // This digest appears only in the server state, not in the note's own document. The deletion
  // below leaves a tombstone, and pruning has to read the server state of tombstones too.
  server.server = R"({"rich_document":{"images":[{"digest":")" + tombstoned + R"("}]}})";
  store.applyServerNote(server, store.findNote("n2")->op);
  store.deleteNote("n2");
  store.saveReceipt({"n1", "op", R"({"digest":")" + receipted + R"("})", ""});
  store.saveDraft(note("", u"", u"", R"({"images":[{"digest":")" + drafted + R"("}]})"));

  store.pruneImages();
  EXPECT_TRUE(store.loadImage(kept));
  EXPECT_TRUE(store.loadImage(tombstoned));
  EXPECT_TRUE(store.loadImage(drafted));
  // A mention in a receipt's payload does not keep an image, unlike one in a note, a draft or a
  // server state.
  EXPECT_FALSE(store.loadImage(receipted));
  EXPECT_FALSE(store.loadImage(empty));
}

// Each limit is tested at its last accepted value and one step beyond: 500 runs, 20 anchors, 2048
// characters in a link and 48 MiB of images.
TEST_F(NotesStoreTest, DocumentLimitsHoldAtTheirBoundaries) {
  using Json = nlohmann::json;
  const auto runs = [](std::size_t count) {
    Json doc{{"formatting", Json::array()}, {"images", Json::array()}, {"version", 1}};
    for (std::size_t i = 0; i < count; ++i) doc["formatting"].push_back({{"start", i}, {"length", 1}, {"bold", true}});
    return doc.dump();
  };
  const auto anchors = [](std::vector<std::string> digests) {
    Json doc{{"formatting", Json::array()}, {"images", Json::array()}, {"version", 1}};
    for (std::size_t i = 0; i < digests.size(); ++i) doc["images"].push_back({{"digest", digests[i]}, {"start", i}});
    return doc.dump();
  };
  // Builds a document with a single linked run and no version, which the limit check does not
  // need.
  const auto link = [](std::string target) {
    return Json{{"formatting", {{{"start", 0}, {"length", 1}, {"link", target}}}}, {"images", Json::array()}}.dump();
  };
  const std::string big(64, 'b'), small(64, 'c');
  // One byte below kMaxImageBytes here plus the single byte of small gives exactly the limit.
  store.saveImage(big, std::string(kMaxImageBytes - 1, 'x'));
  store.saveImage(small, "y");

  struct Case {
    std::string name;
    std::string document;
    bool within;
  };
  // Anchors are counted even when they repeat a digest, but image bytes count once per digest, and
  // a digest without stored bytes adds nothing. The link limit counts characters, not bytes: 8 for
  // the scheme plus 2040 three-byte characters is 2048 characters in 6128 bytes.
  const Case cases[] = {
      {"empty", "", true},
      {"500 runs", runs(500), true},
      {"501 runs", runs(501), false},
      {"20 anchors", anchors(std::vector<std::string>(20, std::string(64, 'f'))), true},
      {"21 anchors", anchors(std::vector<std::string>(21, std::string(64, 'f'))), false},
      {"2048 three-byte characters",
       link("https://" +
            [] {
              std::string s;
              for (int i = 0; i < 2040; ++i) s += "\xE2\x82\xAC";
              return s;
            }()),
       true},
      {"2048 ASCII characters", link(std::string(2048, 'a')), true},
      {"2049 ASCII characters", link(std::string(2049, 'a')), false},
      {"exactly 48 MiB", anchors({big, small}), true},
      {"an anchor without stored bytes, the same image twice", anchors({big, small, big, std::string(64, 'd')}), true},
      {"without formatting", R"({"images":[]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store.documentWithinLimits(c.document), c.within);
  }
  store.saveImage(std::string(64, 'd'), "z");  // one byte more than 48 MiB
  // The digest that added nothing before now has a byte stored, so the same kind of document goes
  // over the limit. The answer depends on the stored images as well as on the text.
  EXPECT_FALSE(store.documentWithinLimits(anchors({big, small, std::string(64, 'd')})));
  // Malformed input throws instead of returning false, so callers have to handle both.
  EXPECT_THROW(store.documentWithinLimits("{"), nlohmann::json::parse_error);
  EXPECT_THROW(store.documentWithinLimits(R"({"formatting":[],"images":[{"start":0}]})"), nlohmann::json::exception);
}

TEST(NoteDocument, ComparisonFormIgnoresWhatCarriesNoMeaning) {
  struct Case {
    std::string name;
    std::string a;
    std::string b;
    bool same;
  };
  // False and null attributes are dropped, but the run holding them stays, so a run without
  // attributes still differs from no runs. With neither runs nor anchors a document equals the
  // empty string, whatever its version member; otherwise version counts. Order matters within the
  // lists but not among an object's keys, and 5 equals 5.0.
  const Case cases[] = {
      {"empty and no runs or anchors", "", R"({"formatting":[],"images":[],"version":1})", true},
      {"false bold and no bold", R"({"formatting":[{"start":0,"length":2,"bold":false,"italic":true}],"images":[]})",
       R"({"images":[],"formatting":[{"italic":true,"length":2,"start":0}]})", true},
      {"null link and no link", R"({"formatting":[{"start":0,"length":2,"link":null,"bold":true}],"images":[]})",
       R"({"formatting":[{"start":0,"length":2,"bold":true}],"images":[]})", true},
      {"an attribute-free run still counts", R"({"formatting":[{"start":0,"length":2,"italic":false}],"images":[]})",
       "", false},
      {"version differs", R"({"formatting":[{"start":0,"length":1,"bold":true}],"images":[],"version":1})",
       R"({"formatting":[{"start":0,"length":1,"bold":true}],"images":[],"version":2})", false},
      {"runs reordered",
       R"({"formatting":[{"start":0,"length":1,"bold":true},{"start":1,"length":1,"bold":true}],"images":[]})",
       R"({"formatting":[{"start":1,"length":1,"bold":true},{"start":0,"length":1,"bold":true}],"images":[]})", false},
      {"integer and float start", R"({"formatting":[{"start":5,"length":1,"bold":true}],"images":[]})",
       R"({"formatting":[{"start":5.0,"length":1,"bold":true}],"images":[]})", true},
      {"server document without formatting", R"({"images":[],"version":1})", "", true},
      {"server document without images", R"({"formatting":[{"start":0,"length":1,"bold":true}]})",
       R"({"formatting":[{"start":0,"length":1,"bold":true}],"images":[]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sameDocument(c.a, c.b), c.same);
  }
  // The empty text normalises to JSON null, not to an empty object.
  EXPECT_TRUE(normalizedDocument("").is_null());
  try {
    normalizedDocument(R"({"formatting":[{"start":0,"length":1,"underline":"yes"}],"images":[]})");
    ADD_FAILURE() << "accepted";
  } catch (const nlohmann::json::type_error& e) {
    EXPECT_TRUE(std::string(e.what()).find("type must be boolean, but is ") != std::string::npos) << e.what();
  }
  EXPECT_THROW(normalizedDocument("not json"), nlohmann::json::parse_error);
}

TEST(NoteDocument, DigestsAreSixtyFourLowerCaseHexDigits) {
  EXPECT_TRUE(isImageDigest(std::string(64, 'a')));
  EXPECT_TRUE(isImageDigest("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  // The slash comes just before 0 in ASCII and g just after f, so these cases catch a range check
  // that is off by one. The others are one digit short, one too long, upper case and empty.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                 std::string(63, 'a') + "/", std::string(63, 'a') + "g", std::string()}) {
    EXPECT_FALSE(isImageDigest(bad)) << bad;
  }
}

TEST_F(NotesStoreTest, ServerStatesApplyOnlyUnderTheExpectedChange) {
  StoredNote local = created("n1", u"local body");
  local.rich = u"{\\rtf1 local}";
  // rebaseNote writes the rich text but leaves the op usable: local.op is still accepted as the
  // expected change further down.
  store.rebaseNote(local);
  store.pendingCreation(local);

  StoredNote server = note("n1", u"server title", u"server body");
  server.server = R"({"revision":2})";
  server.created = "2024-01-01T00:00:00Z";
  server.tz = "Asia/Tokyo";
  // With a different op stored, the call changes nothing and reports no error; the content and the
  // create request both stay.
  store.applyServerNote(server, "some-other-op");
  EXPECT_EQ(store.findNote("n1")->body, u"local body") << "a newer local change stays";
  EXPECT_EQ(file.count("create_requests"), 1);

  // Only the title changes: the rich text survives.
  StoredNote titleOnly = server;
  titleOnly.body = u"local body";
  // The matching op lets the server state in. Rich text belongs to a body, so it is kept while the
  // body is equal and cleared once the body differs.
  store.applyServerNote(titleOnly, local.op);
  auto after = store.findNote("n1");
  EXPECT_EQ(after->title, u"server title");
  EXPECT_EQ(after->rich, u"{\\rtf1 local}");
  EXPECT_EQ(after->op, "");
  EXPECT_EQ(file.count("create_requests"), 0);
  EXPECT_NE(after->tz, "Asia/Tokyo") << "the local zone is kept";

  // A body change clears it; an unknown note is inserted in step.
  store.applyServerNote(server, "");
  EXPECT_EQ(store.findNote("n1")->rich, u"");
  StoredNote fresh = server;
  fresh.id = "n2";
  // For an id the store does not hold there is no local change to protect, so the expected op is
  // not compared.
  store.applyServerNote(fresh, "whatever");
  const auto inserted = store.findNote("n2");
  EXPECT_EQ(inserted->op, "");
  EXPECT_EQ(inserted->tz, "Asia/Tokyo");
  EXPECT_EQ(inserted->created, "2024-01-01T00:00:00Z");
}

TEST_F(NotesStoreTest, BookkeepingHandsOutPendingWorkOldestFirst) {
  const StoredNote first = created("n1");
  created("n2");
  store.deleteNote("n2");  // never sent: gone
  created("n3");
  store.pendingCreation(*store.findNote("n3"));
  store.deleteNote("n3");  // sent: tombstone, still pending
  EXPECT_EQ(store.nextPendingNote({})->id, "n1");
  // The skip set lets a caller pass over notes it has already tried without changing their stored
  // state.
  EXPECT_EQ(store.nextPendingNote({"n1"})->id, "n3");
  EXPECT_TRUE(store.nextPendingNote({"n1"})->deleted);
  EXPECT_FALSE(store.nextPendingNote({"n1", "n3"}));

  // The first creation request is pinned.
  StoredNote changed = first;
  changed.title = u"later";
  changed.op = "later-op";
  store.pendingCreation(first);
  // Once a creation request is stored, pendingCreation returns it and ignores the newer note
  // passed in, so a repeated request carries the same op and title. Only after deleteCreateRequest
  // does the next call take the current content.
  EXPECT_EQ(store.pendingCreation(changed).title, u"title");
  EXPECT_EQ(store.pendingCreation(changed).op, first.op);
  store.deleteCreateRequest("n1");
  EXPECT_EQ(store.pendingCreation(changed).title, u"later");
}

// The op of the copy passed in names the local change it was taken from. If n1 no longer holds
// that op, nothing is written; if it does, one call makes the copy and gives n1 the server's
// content.
TEST_F(NotesStoreTest, ConflictCopyIsMadeOnlyWhileTheChangeIsPending) {
  const StoredNote local = created("n1", u"my words");
  StoredNote server = note("n1", u"theirs", u"their words");
  server.server = R"({"revision":5})";

  StoredNote copy = local;
  copy.id = "copy-1";
  copy.title = u"Copy of title";
  copy.op = "stale";
  EXPECT_FALSE(store.keepConflictCopy(copy, server));
  EXPECT_FALSE(store.findNote("copy-1"));
  EXPECT_EQ(store.findNote("n1")->body, u"my words");

  copy.op = local.op;
  EXPECT_TRUE(store.keepConflictCopy(copy, server));
  const auto kept = store.findNote("copy-1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, u"my words");
  EXPECT_EQ(kept->title, u"Copy of title");
  EXPECT_TRUE(kept->copy);
  // The copy is itself an unsent new note: it has a pending op and no server state.
  EXPECT_FALSE(kept->op.empty());
  EXPECT_EQ(kept->server, "");
  EXPECT_EQ(store.copiedFrom("copy-1"), "n1");
  EXPECT_EQ(store.findNote("n1")->body, u"their words");
  EXPECT_EQ(store.findNote("n1")->op, "");
}

// hasItemReceipt reads the item id from each payload, not from the receipt's item field. A payload
// that is not JSON is passed over, as the search for i2 shows, but an item_id that is not a string
// throws.
TEST_F(NotesStoreTest, ReceiptsAndHandoffs) {
  store.saveReceipt({"n1", "op-1", R"({"item":{"item_id":"i1"}})", "i1"});
  store.saveReceipt({"n1", "op-2", R"({"item":{}})", ""});
  store.saveReceipt({"n1", "op-3", "not json", ""});
  EXPECT_TRUE(store.hasItemReceipt("n1", "i1"));
  EXPECT_TRUE(store.hasItemReceipt("n1", "")) << "an item without id matches the empty id";
  EXPECT_FALSE(store.hasItemReceipt("n1", "i2"));
  EXPECT_FALSE(store.hasItemReceipt("n2", "i1"));
  EXPECT_EQ(store.loadHandoff("n1", "i1"), R"({"item":{"item_id":"i1"}})");
  EXPECT_FALSE(store.loadHandoff("n1", "i2"));

  // Saving again moves it last and keeps its hand-off.
  store.saveReceipt({"n1", "op-1", R"({"item":{"item_id":"i1"},"base_revision":4})", ""});
  EXPECT_EQ(store.nextReceipt({})->op, "op-2");
  // Saving under an existing op replaces the payload and the item. The hand-off made by the first
  // save stays with that op until deleteReceipt removes both.
  EXPECT_EQ(store.nextReceipt({"op-2", "op-3"})->payload, R"({"item":{"item_id":"i1"},"base_revision":4})");
  EXPECT_TRUE(store.loadHandoff("n1", "i1"));
  EXPECT_EQ(store.nextReceipt({"op-2", "op-3"})->item, "");
  store.deleteReceipt("op-1");
  EXPECT_FALSE(store.loadHandoff("n1", "i1"));
  store.saveReceipt({"n1", "op-4", R"({"item":{"item_id":7}})", ""});
  EXPECT_THROW(store.hasItemReceipt("n1", "x"), nlohmann::json::type_error);
}

}  // namespace
}  // namespace murmurquill::notes
