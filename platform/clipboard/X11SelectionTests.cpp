// The CLIPBOARD selection of a real X display, in a private desktop session, against another
// client (xclip): what it copies is read whole, large text included, and what we offer back
// reaches it whole, so a copy taken aside and restored is the copy the user had.

#include "platform/clipboard/X11Selection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard/X11SelectionTestSupport.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill::platform::clipboard {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
using namespace testing;

template <typename Done>
bool waitUntilDone(Done done) {
  // The X server and other clients answer on their own: asked again in turn.
  return becomesTrue(done, serverHungLimit, 10ms);
}

// Another client that asks the selection's owner as the conventions let a requestor ask: one
// conversion, MULTIPLE with its list of pairs, TIMESTAMP; every wait bounded by serverHungLimit.
class ConventionRequestor {
 public:
  ConventionRequestor() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_flush(connection_);
  }
  ~ConventionRequestor() { xcb_disconnect(connection_); }
  ConventionRequestor(const ConventionRequestor&) = delete;
  ConventionRequestor& operator=(const ConventionRequestor&) = delete;

  bool ready() const { return window_ != 0; }

  xcb_atom_t atom(std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::vector<std::byte> bytes;
  };
  Property property(xcb_atom_t name) {
    Property out;
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 1, window_, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1000000), nullptr);
    if (!reply) return out;
    out.type = reply->type;
    out.format = reply->format;
    const auto* data = static_cast<const std::byte*>(xcb_get_property_value(reply));
    out.bytes.assign(data, data + xcb_get_property_value_length(reply));
    std::free(reply);
    return out;
  }

  void setAtoms(xcb_atom_t name, xcb_atom_t type, const std::vector<xcb_atom_t>& atoms) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, name, type, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
  }

  // The property the owner's notification names (None: refused); nullopt when none came in time.
  std::optional<xcb_atom_t> convert(xcb_atom_t target, xcb_atom_t into) {
    xcb_convert_selection(connection_, window_, atom("CLIPBOARD"), target, into, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    std::optional<xcb_atom_t> answered;
    waitFor([&](xcb_generic_event_t* event) {
      if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
      answered = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
      return true;
    });
    return answered;
  }

  // The server's time now, from a change of a property of our own.
  xcb_timestamp_t serverTime() {
    const xcb_atom_t stamp = atom("MQ_TEST_TIME");
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, stamp, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(connection_);
    xcb_timestamp_t time = 0;
    waitFor([&](xcb_generic_event_t* event) {
      const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY || notify->atom != stamp) return false;
      time = notify->time;
      return true;
    });
    return time;
  }

 private:
  template <typename Matches>
  void waitFor(Matches matches) {
    const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const bool done = matches(event);
        std::free(event);
        if (done) return;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
      if (left.count() <= 0 || xcb_connection_has_error(connection_)) return;
      pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
      ::poll(&descriptor, 1, static_cast<int>(left.count()));
    }
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
};

std::string textOfProperty(const ConventionRequestor::Property& property) { return textOf(property.bytes); }

class X11SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    selection = X11Selection::connect();
    ASSERT_TRUE(selection);
  }

  ScopedDesktopSession session;
  std::shared_ptr<X11Selection> selection;
};

TEST_F(X11SelectionTest, ALargeCopyOfAnotherClientIsReadAndRestoredWhole) {
  std::atomic<int> foreign{0}, ours{0};
  selection->setOwnerListener([&](std::uint32_t owner, bool isOurs) {
    if (owner != 0) ++(isOurs ? ours : foreign);
  });
  const std::string users = largeText(1536 * 1024);
  const auto file = session.folder() / "copied.txt";
  std::ofstream(file, std::ios::binary) << users;
  ASSERT_TRUE(otherClientCopies(file));
  ASSERT_TRUE(waitUntilDone([&] { return foreign.load() == 1; })) << "the other client's copy is announced";
  EXPECT_NE(selection->owner(), 0u);
  EXPECT_FALSE(selection->ownedByUs());

  const auto targets = selection->targets(5s);
  ASSERT_TRUE(targets);
  EXPECT_NE(std::find(targets->begin(), targets->end(), "UTF8_STRING"), targets->end());
  const auto saved = selection->read("UTF8_STRING", 5s);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), users.size());
  EXPECT_TRUE(textOf(*saved) == users) << "the copy came back piece by piece in order";

  // The paste puts its own words on the clipboard, which ends the other client's ownership.
  ASSERT_TRUE(selection->own({{"UTF8_STRING", bytesOf("dictated words")}, {"text/plain", bytesOf("dictated words")}}));
  EXPECT_TRUE(selection->ownedByUs());
  ASSERT_TRUE(waitUntilDone([&] { return ours.load() == 1; }));
  EXPECT_EQ(otherClientPastes(), "dictated words");
  EXPECT_EQ(otherClientPastes("text/plain"), "dictated words");
  const auto offered = otherClientPastes("TARGETS");
  ASSERT_TRUE(offered);
  EXPECT_NE(offered->find("TARGETS"), std::string::npos);
  EXPECT_NE(offered->find("text/plain"), std::string::npos);
  EXPECT_FALSE(otherClientPastes("image/png").value_or("").size()) << "a target we do not offer is refused";

  // Restored: larger than one request, so it goes out in pieces.
  ASSERT_TRUE(selection->own({{"UTF8_STRING", *saved}}));
  const auto pasted = otherClientPastes();
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->size(), users.size());
  EXPECT_TRUE(*pasted == users);

  // Another copy takes the selection from us.
  const auto next = session.folder() / "next.txt";
  std::ofstream(next) << "copied later";
  ASSERT_TRUE(otherClientCopies(next));
  ASSERT_TRUE(waitUntilDone([&] { return foreign.load() == 2; }));
  ASSERT_TRUE(waitUntilDone([&] { return !selection->ownedByUs(); }));
  EXPECT_EQ(textOf(selection->read("UTF8_STRING", 5s).value_or(std::vector<std::byte>())), "copied later");
}

TEST_F(X11SelectionTest, ReadsFailCleanlyWithoutAnOwnerOrForATargetNotOffered) {
  EXPECT_EQ(selection->owner(), 0u);
  EXPECT_FALSE(selection->read("UTF8_STRING", 2s));
  EXPECT_FALSE(selection->targets(2s));
  // An owner that offers plain text only (a second connection of ours, as xclip answers any target).
  auto other = X11Selection::connect();
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->own({{"text/plain", bytesOf("plain words")}}));
  ASSERT_TRUE(waitUntilDone([&] { return selection->ownerChanges() == 1; }));
  EXPECT_FALSE(selection->ownedByUs());
  EXPECT_FALSE(selection->read("image/png", 5s));
  EXPECT_EQ(selection->targets(5s), (std::vector<std::string>{"TARGETS", "MULTIPLE", "TIMESTAMP", "text/plain"}));
  EXPECT_EQ(textOf(selection->read("text/plain", 5s).value_or(std::vector<std::byte>())), "plain words");
  // Its owner's connection ends: nobody owns the selection any more.
  other.reset();
  ASSERT_TRUE(waitUntilDone([&] { return selection->ownerChanges() == 2; }));
  EXPECT_EQ(selection->owner(), 0u);
  EXPECT_FALSE(selection->read("text/plain", 2s));
}

// A guarded take-over: while we have seen every time another client took the selection, we take
// it; a newer copy of another client, whose notice we have not handled, keeps it, even when that
// client's window id is one we saw before.
TEST_F(X11SelectionTest, AGuardedOwnLeavesANewerCopyOfAnotherClientInPlace) {
  auto other = X11Selection::connect();
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->own({{"UTF8_STRING", bytesOf("first copy")}}));
  ASSERT_TRUE(waitUntilDone([&] { return selection->foreignTakeovers() == 1; }));
  EXPECT_TRUE(selection->own({{"UTF8_STRING", bytesOf("ours")}}, {}, {}, 1));
  EXPECT_EQ(otherClientPastes(), std::optional<std::string>("ours"));
  // The same client copies again: a takeover not seen yet, from a window id seen before.
  ASSERT_TRUE(other->own({{"UTF8_STRING", bytesOf("newer copy")}}));
  EXPECT_FALSE(selection->own({{"UTF8_STRING", bytesOf("ours, late")}}, {}, {}, 1));
  EXPECT_EQ(otherClientPastes(), std::optional<std::string>("newer copy"));
  EXPECT_EQ(selection->foreignTakeovers(), 2u);
  // Seen: ours replaces it; ours replaces ours; unguarded, it is taken whatever came before.
  EXPECT_TRUE(selection->own({{"UTF8_STRING", bytesOf("ours")}}, {}, {}, 2));
  EXPECT_TRUE(selection->own({{"UTF8_STRING", bytesOf("ours again")}}, {}, {}, 2));
  EXPECT_EQ(otherClientPastes(), std::optional<std::string>("ours again"));
  ASSERT_TRUE(other->own({{"UTF8_STRING", bytesOf("third copy")}}));
  EXPECT_TRUE(selection->own({{"UTF8_STRING", bytesOf("ours")}}));
  EXPECT_EQ(otherClientPastes(), std::optional<std::string>("ours"));
}

// What the conventions require of every owner besides its own targets: MULTIPLE converts each
// pair of the requestor's list in order and marks the refused ones None; TIMESTAMP tells when the
// selection was taken, a real server time (never CurrentTime), which orders our copies among the
// other clients'.
TEST_F(X11SelectionTest, AnOwnerAnswersMultipleAndTimestampAsTheConventionsAsk) {
  ConventionRequestor requestor;
  ASSERT_TRUE(requestor.ready());
  const xcb_timestamp_t before = requestor.serverTime();
  ASSERT_TRUE(selection->own({{"UTF8_STRING", bytesOf("dictated words")}, {"text/html", bytesOf("<b>rich</b>")}}));
  const xcb_timestamp_t after = requestor.serverTime();

  const xcb_atom_t stampInto = requestor.atom("MQ_TEST_STAMP");
  ASSERT_EQ(requestor.convert(requestor.atom("TIMESTAMP"), stampInto), stampInto);
  const auto stamp = requestor.property(stampInto);
  EXPECT_EQ(stamp.type, XCB_ATOM_INTEGER);
  EXPECT_EQ(stamp.format, 32);
  ASSERT_EQ(stamp.bytes.size(), 4u);
  std::uint32_t acquired = 0;
  std::memcpy(&acquired, stamp.bytes.data(), 4);
  EXPECT_GE(acquired, before);
  EXPECT_LE(acquired, after);

  const xcb_atom_t text = requestor.atom("MQ_TEST_TEXT");
  const xcb_atom_t jpeg = requestor.atom("MQ_TEST_JPEG");
  const xcb_atom_t html = requestor.atom("MQ_TEST_HTML");
  const xcb_atom_t nested = requestor.atom("MQ_TEST_NESTED");
  const xcb_atom_t pairs = requestor.atom("MQ_TEST_PAIRS");
  const xcb_atom_t multiple = requestor.atom("MULTIPLE");
  requestor.setAtoms(pairs, requestor.atom("ATOM_PAIR"),
                     {requestor.atom("UTF8_STRING"), text, requestor.atom("image/jpeg"), jpeg,
                      requestor.atom("text/html"), html, multiple, nested});
  ASSERT_EQ(requestor.convert(multiple, pairs), pairs) << "one notification for the whole list";
  const auto answered = requestor.property(pairs);
  EXPECT_EQ(answered.type, requestor.atom("ATOM_PAIR"));
  ASSERT_EQ(answered.bytes.size(), 8u * 4u);
  std::vector<xcb_atom_t> back(8);
  std::memcpy(back.data(), answered.bytes.data(), answered.bytes.size());
  EXPECT_EQ(back, (std::vector<xcb_atom_t>{requestor.atom("UTF8_STRING"), text, requestor.atom("image/jpeg"),
                                           XCB_ATOM_NONE, requestor.atom("text/html"), html, multiple, XCB_ATOM_NONE}))
      << "a target we do not have, and a MULTIPLE inside the MULTIPLE, are marked refused";
  const auto textProperty = requestor.property(text);
  EXPECT_EQ(textProperty.type, requestor.atom("UTF8_STRING"));
  EXPECT_EQ(textOfProperty(textProperty), "dictated words");
  EXPECT_EQ(textOfProperty(requestor.property(html)), "<b>rich</b>");
  EXPECT_TRUE(requestor.property(jpeg).bytes.empty());

  // MULTIPLE needs a property to read its list from: without one it is refused.
  EXPECT_EQ(requestor.convert(multiple, XCB_ATOM_NONE), std::optional<xcb_atom_t>(XCB_ATOM_NONE));
}

// A read over its limit takes nothing and says so, for data in one property (dropped unread) and
// for an incremental transfer (left as soon as it passes the limit); a later read is whole and
// carries none of the abandoned transfer's pieces.
TEST_F(X11SelectionTest, AReadOverItsLimitIsRefusedAndTheNextReadIsClean) {
  struct Case {
    const char* name;
    std::size_t size;
  };
  const Case cases[] = {{"one property", 3000}, {"incremental", 1536 * 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copied = largeText(c.size);
    const auto file = session.folder() / "limited.txt";
    std::ofstream(file, std::ios::binary) << copied;
    const auto changes = selection->ownerChanges();
    ASSERT_TRUE(otherClientCopies(file));
    ASSERT_TRUE(waitUntilDone([&] { return selection->ownerChanges() > changes; }));
    X11Selection::ReadEnd end{};
    EXPECT_FALSE(selection->read("UTF8_STRING", 5s, copied.size() / 2, &end));
    EXPECT_EQ(end, X11Selection::ReadEnd::overLimit);

    // Another copy, read whole within a limit it fits exactly.
    const std::string next = largeText(c.size + 100);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << next;
    const auto changesNext = selection->ownerChanges();
    ASSERT_TRUE(otherClientCopies(file));
    ASSERT_TRUE(waitUntilDone([&] { return selection->ownerChanges() > changesNext; }));
    const auto whole = selection->read("UTF8_STRING", 5s, next.size(), &end);
    EXPECT_EQ(end, X11Selection::ReadEnd::whole);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), next.size());
    EXPECT_TRUE(textOf(*whole) == next);
  }
}

// A copy too large for a read: the transfer it began is drained to its end, so the owner (xclip
// serves one incremental transfer at a time and answers nobody meanwhile) goes on answering every
// other program, and us, at once.
TEST_F(X11SelectionTest, ACopyOverTheReadsLimitIsLeftWithItsOwnerFreeToAnswerOthers) {
  constexpr std::size_t budget = 10000000;
  for (const std::size_t size : {std::size_t{12} << 20, std::size_t{50} << 20}) {
    SCOPED_TRACE(size);
    const std::string copied = largeText(size);
    const auto file = session.folder() / "large.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << copied;
    const auto changes = selection->ownerChanges();
    ASSERT_TRUE(otherClientCopies(file));
    ASSERT_TRUE(waitUntilDone([&] { return selection->ownerChanges() > changes; }));
    for (const char* target : {"UTF8_STRING", "text/plain"}) {
      X11Selection::ReadEnd end{};
      EXPECT_FALSE(selection->read(target, 5s, budget, &end));
      EXPECT_EQ(end, X11Selection::ReadEnd::overLimit);
    }
    const auto pasted = otherClientPastes("UTF8_STRING", 10s);
    ASSERT_TRUE(pasted) << "another program reads the copy";
    EXPECT_EQ(pasted->size(), copied.size());
    EXPECT_TRUE(*pasted == copied);
    const auto offered = otherClientPastes("TARGETS", 10s);
    ASSERT_TRUE(offered);
    EXPECT_NE(offered->find("UTF8_STRING"), std::string::npos);
    EXPECT_TRUE(selection->targets(5s)) << "and so do we";
  }
}

}  // namespace
}  // namespace murmurquill::platform::clipboard
