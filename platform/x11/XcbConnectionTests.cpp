// The event thread's sleep on a real X server: it wakes for events that a reply read on another
// thread, or on its own, took off the socket before it slept, and for a ring.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/x11/XcbConnection.h"

namespace murmurquill::platform::x11 {
namespace {

using namespace std::chrono_literals;

struct Display {
  platform::testing::ScopedDesktopSession session;
  std::optional<ScreenConnection> screen = session.started() ? connectScreen(nullptr) : std::nullopt;
  ~Display() {
    if (screen) xcb_disconnect(screen->connection);
  }
};

// A client message to `window`, sent to its creator (this connection) alone.
void sendTo(xcb_connection_t* c, xcb_window_t window, std::uint32_t tag) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.data.data32[0] = tag;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
}

// A reply: everything the server sent before it has been read off the socket by then.
void roundTrip(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

xcb_window_t makeWindow(xcb_connection_t* c, xcb_window_t root) {
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  return window;
}

// The tag of the first client message the thread sleeping in `wake` is handed, or 0 when it was
// woken by the ring instead.
std::future<std::uint32_t> firstMessage(EventThreadWake& wake) {
  return std::async(std::launch::async, [&wake]() -> std::uint32_t {
    for (;;) {
      while (xcb_generic_event_t* event = wake.poll()) {
        const bool message = (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE;
        const std::uint32_t tag = reinterpret_cast<xcb_client_message_event_t*>(event)->data.data32[0];
        std::free(event);
        if (message) return tag;
      }
      if (wake.wait()) return 0;
    }
  });
}

// A connection with a wake attached and a window of its own to send events to.
class EventThreadWakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display.screen) << "scripts/desktop could not start a session";
    c = display.screen->connection;
    ASSERT_TRUE(wake.attach(c, display.screen->root));
    window = makeWindow(c, display.screen->root);
    xcb_flush(c);
  }
  Display display;
  xcb_connection_t* c = nullptr;
  EventThreadWake wake;
  xcb_window_t window = 0;
};

TEST_F(EventThreadWakeTest, WakesForEventsAnotherThreadsReplyReadAndForTheRing) {

  // Many times over: the event and the other thread's reply race the sleeper's read, and a sleep
  // on the socket would miss the event whenever the reply read it first.
  for (std::uint32_t round = 1; round <= 200; ++round) {
    auto received = firstMessage(wake);
    sendTo(c, window, round);
    roundTrip(c);
    if (received.wait_for(10s) != std::future_status::ready) {
      wake.ring();  // lets the sleeper go, so that the test ends
      received.wait();
      FAIL() << "round " << round << ": the event was not seen";
    }
    EXPECT_EQ(received.get(), round);
  }

  auto rung = firstMessage(wake);
  wake.ring();
  ASSERT_EQ(rung.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(rung.get(), 0u) << "the ring is no event of the caller's";
}

TEST_F(EventThreadWakeTest, ARingMetWhileDrainingIsNotLost) {
  wake.ring();
  sendTo(c, window, 7);
  roundTrip(c);  // both queued now
  xcb_generic_event_t* event = wake.pollQueued();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(reinterpret_cast<xcb_client_message_event_t*>(event)->data.data32[0], 7u) << "the ring is skipped";
  std::free(event);
  EXPECT_EQ(wake.poll(), nullptr);
  EXPECT_TRUE(wake.wait()) << "the ring met while draining still wakes the next wait at once";
}

}  // namespace
}  // namespace murmurquill::platform::x11
