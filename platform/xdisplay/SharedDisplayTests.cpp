// One display connection that several window layers read through one event thread, on a real
// X server in a private session: each layer hears what it asked of the root window whatever the
// others asked, and a layer that leaves hears nothing more while the others go on.

#include "platform/xdisplay/SharedDisplay.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/xdisplay/DesktopTrayTestSupport.h"

namespace murmurquill::platform::xdisplay {
namespace {

using platform::testing::ScopedDesktopSession;
using testing::hungLimit;

// Another client of the server: changes a property of the root window and sends the root a
// client message of the kind a tray's MANAGER announcement is (to the root's structure
// watchers).
class OtherClient {
 public:
  OtherClient() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const std::string name = "MQ_SHARED_DISPLAY_TEST";
    auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, name.size(), name.c_str()), nullptr);
    atom_ = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
  }
  ~OtherClient() { xcb_disconnect(c_); }
  xcb_atom_t atom() const { return atom_; }
  void changeRootProperty(std::uint32_t value) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom_, XCB_ATOM_CARDINAL, 32, 1, &value);
    sync();
  }
  void announceOnRoot(std::uint32_t value) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = root_;
    message.type = atom_;
    message.data.data32[0] = value;
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&message));
    sync();
  }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_atom_t atom_ = 0;
};

// What one reader heard of the other client, in order: "property N", "message N", and "drained"
// after each burst that brought one of those.
class Heard {
 public:
  explicit Heard(xcb_atom_t atom) : atom_(atom) {}
  SharedDisplay::Reader reader() {
    return {[this](const xcb_generic_event_t* event) { take(event); },
            [this] {
              std::lock_guard lock(mutex_);
              if (!log_.empty() && log_.back() != "drained") log_.push_back("drained");
              changed_.notify_all();
            }};
  }
  // Waits, within the hung limit, until `what` was heard (and, with `drainedAfter`, the burst
  // that brought it has ended too).
  bool waitFor(const std::string& what, bool drainedAfter = false) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, hungLimit, [&] {
      const auto at = std::find(log_.begin(), log_.end(), what);
      return at != log_.end() && (!drainedAfter || std::find(at, log_.end(), "drained") != log_.end());
    });
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  void take(const xcb_generic_event_t* event) {
    std::string heard;
    const auto type = event->response_type & 0x7F;
    if (type == XCB_PROPERTY_NOTIFY) {
      const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (e->atom == atom_) heard = "property";
    } else if (type == XCB_CLIENT_MESSAGE) {
      const auto* e = reinterpret_cast<const xcb_client_message_event_t*>(event);
      if (e->type == atom_) heard = "message " + std::to_string(e->data.data32[0]);
    }
    if (heard.empty()) return;
    std::lock_guard lock(mutex_);
    log_.push_back(heard);
    changed_.notify_all();
  }

  xcb_atom_t atom_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
};

class SharedDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session"; }
  ScopedDesktopSession session;
};

TEST_F(SharedDisplayTest, EachReaderHearsTheRootEventsAskedForWhateverWasAskedAfter) {
  struct Case {
    const char* what;
    std::uint32_t first, second;
  };
  const Case cases[] = {
      {"the property watch asked first", XCB_EVENT_MASK_PROPERTY_CHANGE, XCB_EVENT_MASK_STRUCTURE_NOTIFY},
      {"the structure watch asked first", XCB_EVENT_MASK_STRUCTURE_NOTIFY, XCB_EVENT_MASK_PROPERTY_CHANGE},
  };
  OtherClient other;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Before the display, so they outlive its event thread.
    Heard a(other.atom()), b(other.atom());
    auto display = SharedDisplay::connect();
    ASSERT_TRUE(display);
    display->addReader(a.reader());
    display->addReader(b.reader());
    display->selectRootEvents(c.first);
    display->selectRootEvents(c.second);
    std::free(xcb_get_input_focus_reply(display->connection(), xcb_get_input_focus(display->connection()), nullptr));
    other.changeRootProperty(1);
    other.announceOnRoot(7);
    for (Heard* heard : {&a, &b}) {
      EXPECT_TRUE(heard->waitFor("property")) << "the root's property changes were not asked for";
      // Each burst ends with `drained`, so a reader's work for the burst runs after its events.
      EXPECT_TRUE(heard->waitFor("message 7", true)) << "the root's structure events were not asked for";
    }
  }
}

TEST_F(SharedDisplayTest, AReaderRemovedHearsNothingMoreWhileTheOthersGoOn) {
  OtherClient other;
  // Before the display, so they outlive its event thread.
  Heard leaving(other.atom()), staying(other.atom());
  std::atomic<std::uint64_t> selfId{0};
  std::atomic<int> selfHeard{0};
  auto display = SharedDisplay::connect();
  ASSERT_TRUE(display);
  display->selectRootEvents(XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  // The server has taken the selection before the other client sends.
  std::free(xcb_get_input_focus_reply(display->connection(), xcb_get_input_focus(display->connection()), nullptr));
  // A reader that leaves from the event thread itself, on its first event, as a layer destroyed
  // there would.
  const auto self = display->addReader({[&](const xcb_generic_event_t* event) {
                                          if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return;
                                          ++selfHeard;
                                          display->removeReader(selfId);
                                        },
                                        {}});
  selfId = self;
  const auto leavingId = display->addReader(leaving.reader());
  display->addReader(staying.reader());

  other.announceOnRoot(1);
  ASSERT_TRUE(leaving.waitFor("message 1"));
  ASSERT_TRUE(staying.waitFor("message 1"));
  display->removeReader(leavingId);
  other.announceOnRoot(2);
  const bool goesOn = staying.waitFor("message 2");
  if (!goesOn) {
    // The event thread is stuck: kept, so that the end of the test does not wait for it.
    new std::shared_ptr<SharedDisplay>(display);
    FAIL() << "the other readers heard nothing after a reader left";
  }
  const auto log = leaving.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "message 2"), 0) << "a removed reader still heard the server";
  EXPECT_EQ(selfHeard, 1) << "a reader that left on the event thread still heard the server";
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
