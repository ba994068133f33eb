// The clipboard joined to a real X display's CLIPBOARD selection, in a private desktop session:
// a large copy of another X client is read through the clipboard, a paste of ours reaches the
// other client, and putting the saved copy back gives that client the user's copy whole.

#include "platform/clipboard/X11ClipboardBridge.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard/Clipboard.h"
#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/clipboard/X11SelectionTestSupport.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::clipboard {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
using namespace testing;

// Another client that takes the selection, answers TARGETS once and then hangs (reads nothing
// more): what was asked of it afterwards stays queued on its connection, to be counted.
class HungSelectionOwner {
 public:
  HungSelectionOwner() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection_, window_, atom("CLIPBOARD"), XCB_CURRENT_TIME);
    xcb_flush(connection_);
  }
  ~HungSelectionOwner() { xcb_disconnect(connection_); }
  HungSelectionOwner(const HungSelectionOwner&) = delete;
  HungSelectionOwner& operator=(const HungSelectionOwner&) = delete;

  bool ready() const { return window_ != 0; }

  // Waits (bounded) for the TARGETS request and answers it with `names`.
  bool answerTargets(const std::vector<std::string>& names) {
    const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
    while (std::chrono::steady_clock::now() < limit) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const bool answered = (event->response_type & 0x7F) == XCB_SELECTION_REQUEST &&
                              answer(*reinterpret_cast<xcb_selection_request_event_t*>(event), names);
        std::free(event);
        if (answered) return true;
      }
      pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
      ::poll(&descriptor, 1, 100);
    }
    return false;
  }

  // The targets asked of it since, in order (a round trip first, so every request another client
  // made before now has reached this connection).
  std::vector<std::string> laterRequests() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    std::vector<std::string> targets;
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) {
      if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
        targets.push_back(name(reinterpret_cast<xcb_selection_request_event_t*>(event)->target));
      }
      std::free(event);
    }
    return targets;
  }

 private:
  xcb_atom_t atom(std::string_view text) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(text.size()), text.data()), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
  }
  std::string name(xcb_atom_t atom) {
    auto* reply = xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr);
    if (!reply) return {};
    std::string text(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return text;
  }
  bool answer(const xcb_selection_request_event_t& request, const std::vector<std::string>& names) {
    if (request.target != atom("TARGETS")) return false;
    std::vector<xcb_atom_t> atoms{atom("TARGETS")};
    for (const auto& n : names) atoms.push_back(atom(n));
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = request.property;
    xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(connection_);
    return true;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
};

// Puts `block` on the clipboard as this application does: empty with our owner window, set, close.
void copyAsTheApplication(WindowId window, const DataHandle& block) {
  ASSERT_TRUE(openClipboard(window));
  ASSERT_TRUE(emptyClipboard());
  ASSERT_TRUE(setClipboardData(cfUnicodeText, block));
  ASSERT_TRUE(closeClipboard());
}

// A private session whose CLIPBOARD selection the clipboard is bridged to.
class X11ClipboardBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    ASSERT_TRUE(selection);
    bridge.emplace(selection);
  }

  ScopedDesktopSession session;
  std::shared_ptr<X11Selection> selection = session.started() ? X11Selection::connect() : nullptr;
  std::optional<ScopedX11Clipboard> bridge;
};

TEST_F(X11ClipboardBridgeTest, TheUsersLargeCopyIsReadThroughTheClipboardAndRestoredAfterAPaste) {
  // Our owner window answers on this thread, which dispatches while it waits.
  auto queue = winmsg::MessageQueue::forCurrentThread();
  auto window = createOwnerWindow(u"DictationOwner", u"", [](WindowId, std::uint32_t, std::uint64_t) { return 0; });
  ASSERT_TRUE(window);
  const auto waitUntil = [&](auto done) {
    const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      queue->waitAndDispatch(10ms);
    }
    return true;
  };

  const std::string users = largeText(1200 * 1024);
  const auto file = session.folder() / "copied.txt";
  std::ofstream(file, std::ios::binary) << users;
  ASSERT_TRUE(otherClientCopies(file));
  ASSERT_TRUE(waitUntil([&] { return bridge->imports() == 1; }));
  EXPECT_EQ(clipboardWindowProcessId(clipboardOwner()), 0u) << "the copy's owner is not this process";

  // Saved aside as the paste does, through the clipboard.
  ASSERT_TRUE(openClipboard(window->id()));
  const auto copied = getClipboardData(cfUnicodeText);
  ASSERT_TRUE(copied);
  const auto saved = duplicateClipboardData(cfUnicodeText, copied);
  ASSERT_TRUE(closeClipboard());
  ASSERT_TRUE(saved);
  const auto savedText = ClipboardTestControl::textOf(saved);
  ASSERT_TRUE(savedText);
  EXPECT_EQ(utf16ToUtf8(*savedText), users);

  const auto changesBefore = selection->ownerChanges();
  auto words = allocateClipboardData(0);
  words->bytes = ClipboardTestControl::unicodeTextBytes(u"dictated words");
  copyAsTheApplication(window->id(), words);
  ASSERT_TRUE(waitUntil([&] { return selection->ownerChanges() > changesBefore && selection->ownedByUs(); }));
  EXPECT_EQ(otherClientPastes(), "dictated words");

  const auto changesAfterPaste = selection->ownerChanges();
  copyAsTheApplication(window->id(), saved);
  ASSERT_TRUE(waitUntil([&] { return selection->ownerChanges() > changesAfterPaste; }));
  const auto restored = otherClientPastes();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->size(), users.size());
  EXPECT_TRUE(*restored == users) << "the user's copy is back whole";
  EXPECT_EQ(bridge->imports(), 1u) << "our own copies are not taken for another client's";
}

// A text offered for delayed rendering, as a paste stages it: on the display before anyone asks,
// rendered only when a client pastes it and then for that client's process, never for the
// bridge; an older content is not waited for once a newer one replaced it.
TEST_F(X11ClipboardBridgeTest, ADelayedTextIsOfferedAtOnceAndRenderedOnlyForTheClientThatPastesIt) {
  auto queue = winmsg::MessageQueue::forCurrentThread();
  std::vector<std::uint32_t> renderedFor;  // the process of each render's opener
  auto window = createOwnerWindow(u"DictationOwner", u"", [&](WindowId, std::uint32_t message, std::uint64_t format) {
    if (message == wmRenderFormat && format == cfUnicodeText) {
      renderedFor.push_back(clipboardWindowProcessId(openClipboardWindow()));
      auto block = allocateClipboardData(0);
      block->bytes = ClipboardTestControl::unicodeTextBytes(u"staged words");
      setClipboardData(cfUnicodeText, block);
    }
    return std::intptr_t{0};
  });
  ASSERT_TRUE(window);

  ASSERT_TRUE(openClipboard(window->id()));
  ASSERT_TRUE(emptyClipboard());
  ASSERT_TRUE(setClipboardData(cfUnicodeText, nullptr));
  ASSERT_TRUE(closeClipboard());
  const auto staged = clipboardSequenceNumber();
  ASSERT_TRUE(awaitClipboardOnDisplay(staged, serverHungLimit));
  EXPECT_TRUE(selection->ownedByUs()) << "a paste sent now finds our selection";
  EXPECT_TRUE(renderedFor.empty()) << "offering the text rendered nothing";

  auto pasted = std::async(std::launch::async, [] { return otherClientPastes(); });
  const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
  while (pasted.wait_for(0s) != std::future_status::ready) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "xclip never finished its paste";
    queue->waitAndDispatch(10ms);
  }
  EXPECT_EQ(pasted.get(), "staged words");
  ASSERT_EQ(renderedFor.size(), 1u);
  EXPECT_NE(renderedFor[0], 0u) << "the requesting client's process is known";
  EXPECT_NE(renderedFor[0], currentProcessId()) << "rendered for xclip, not for us";

  auto newer = allocateClipboardData(0);
  newer->bytes = ClipboardTestControl::unicodeTextBytes(u"newer words");
  copyAsTheApplication(window->id(), newer);
  const auto replaced = clipboardSequenceNumber();
  EXPECT_FALSE(awaitClipboardOnDisplay(staged, 0ms)) << "the older content is gone";
  ASSERT_TRUE(awaitClipboardOnDisplay(replaced, serverHungLimit));
  EXPECT_EQ(otherClientPastes(), "newer words");
}

// A copy's target over the budget is left out and said in the log; the rest of the copy, a
// target of exactly the budget included, is on the clipboard.
TEST_F(X11ClipboardBridgeTest, ATargetOverTheBudgetIsLeftOutAndLoggedAndTheRestOfTheCopyStays) {
  std::mutex linesMutex;
  std::vector<std::string> lines;
  setClipboardBridgeNotices([&](const std::string& line) {
    std::lock_guard lock(linesMutex);
    lines.push_back(line);
  });
  struct ResetNotices {
    ~ResetNotices() { setClipboardBridgeNotices({}); }
  } resetNotices;
  auto queue = winmsg::MessageQueue::forCurrentThread();
  auto window = createOwnerWindow(u"DictationOwner", u"", [](WindowId, std::uint32_t, std::uint64_t) { return 0; });
  ASSERT_TRUE(window);
  const std::string atBudget = patternBytes(10000000, 3);
  ASSERT_TRUE(otherClientOffers(session.folder(), {{"UTF8_STRING", "words"},
                                                   {"text/html", "<p>kept</p>"},
                                                   {"application/x-at-budget", atBudget},
                                                   {"application/x-over-budget", patternBytes(10000001, 4)}}));
  const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
  while (bridge->imports() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the copy never reached the clipboard";
    queue->waitAndDispatch(10ms);
  }

  ASSERT_TRUE(openClipboard(window->id()));
  const auto read = [](std::u16string_view format) {
    const auto data = getClipboardData(registerClipboardFormat(format));
    return data ? std::optional<std::string>(textOf(data->bytes)) : std::nullopt;
  };
  EXPECT_FALSE(read(u"application/x-over-budget"));
  const auto kept = read(u"application/x-at-budget");
  const auto html = read(u"text/html");
  const auto text = ClipboardTestControl::textOf(getClipboardData(cfUnicodeText));
  ASSERT_TRUE(closeClipboard());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), atBudget.size());
  EXPECT_TRUE(*kept == atBudget);
  EXPECT_EQ(html, "<p>kept</p>");
  EXPECT_EQ(text, u"words");
  std::lock_guard lock(linesMutex);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "stage=clipboard_import result=over_budget target=application/x-over-budget limit=10000000"});
}

// An emptied clipboard (an empty copy put back after a paste) leaves nobody owning the selection,
// rather than our earlier content listing targets it then refuses.
TEST_F(X11ClipboardBridgeTest, AnEmptiedClipboardGivesTheSelectionUp) {
  auto queue = winmsg::MessageQueue::forCurrentThread();
  auto window = createOwnerWindow(u"DictationOwner", u"", [](WindowId, std::uint32_t, std::uint64_t) { return 0; });
  ASSERT_TRUE(window);
  auto words = allocateClipboardData(0);
  words->bytes = ClipboardTestControl::unicodeTextBytes(u"dictated words");
  copyAsTheApplication(window->id(), words);
  ASSERT_TRUE(awaitClipboardOnDisplay(clipboardSequenceNumber(), serverHungLimit));
  EXPECT_EQ(otherClientPastes(), "dictated words");

  ASSERT_TRUE(openClipboard(window->id()));
  ASSERT_TRUE(emptyClipboard());
  ASSERT_TRUE(closeClipboard());
  ASSERT_TRUE(awaitClipboardOnDisplay(clipboardSequenceNumber(), serverHungLimit));
  EXPECT_EQ(selection->owner(), 0u);
  EXPECT_FALSE(otherClientPastes("TARGETS")) << "no owner lists anything";
}

// A hung application's copy: once a read of it fell silent, the rest of its targets are not
// waited for again, so a capture of a copy with many targets waits for one silence, not one each.
TEST_F(X11ClipboardBridgeTest, AnOwnerThatFellSilentIsNotAskedAgainForTheSameCopy) {
  auto queue = winmsg::MessageQueue::forCurrentThread();
  auto window = createOwnerWindow(u"DictationOwner", u"", [](WindowId, std::uint32_t, std::uint64_t) { return 0; });
  ASSERT_TRUE(window);
  HungSelectionOwner owner;
  ASSERT_TRUE(owner.ready());
  ASSERT_TRUE(owner.answerTargets({"text/html", "application/x-sketch", "image/jpeg"}));
  const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
  while (bridge->imports() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the copy never reached the clipboard";
    queue->waitAndDispatch(10ms);
  }
  ASSERT_TRUE(openClipboard(window->id()));
  for (const auto* format : {u"text/html", u"application/x-sketch", u"image/jpeg"}) {
    EXPECT_FALSE(getClipboardData(registerClipboardFormat(format))) << "nothing came from the hung owner";
  }
  ASSERT_TRUE(closeClipboard());
  EXPECT_EQ(owner.laterRequests(), std::vector<std::string>{"text/html"}) << "asked once, then left alone";
}

}  // namespace
}  // namespace murmurquill::platform::clipboard
