/*
 * Turns the client's status callbacks into a queue that a test reads step by step. The callback
 * stores an Event under the probe's mutex and wakes the test, and the fixture's helpers take
 * events off one at a time. A request is opened, sent, received and read in that order, each step
 * taking its own completion before the next begins; closing goes from request to session. Sending
 * and reading helpers look at the fixture's own probe, so a request bound to a second probe has to
 * be driven by hand.
 */
#pragma once
// The fixture of the HTTP client's tests: a probe of one request's status callbacks, a loopback
// server and the session of each test.

#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standins/common/LoopbackHttpServer.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill::platform::http {
namespace {

using namespace std::chrono_literals;
using standins::LoopbackHttpServer;
using standins::RecordedRequest;
using standins::ScriptedResponse;

constexpr auto bound = 10s;

struct Event {
  std::uint32_t status = 0;
  std::uint32_t count = 0;  // read length / available / written
  AsyncResult error{};
  // Filled in when the Event is built, which callback() does itself; the empty Event that next()
  // returns on a time-out therefore names the test's own thread.
  std::thread::id thread = std::this_thread::get_id();  // where the callback ran
};

// Records the status callbacks of one request and lets the test wait for them.
class Probe {
 public:
  static void callback(Handle, std::uintptr_t context, std::uint32_t status, void* info, std::uint32_t length) {
    auto* probe = reinterpret_cast<Probe*>(context);
    Event event{status, 0, {}};
    // A finished read gives its byte count in `length`, while the two statuses below put theirs
    // behind `info`.
    if (status == callbackStatus::readComplete) event.count = length;
    if ((status == callbackStatus::dataAvailable || status == callbackStatus::writeComplete) && info) {
      std::memcpy(&event.count, info, sizeof event.count);
    }
    if (status == callbackStatus::requestError && info) std::memcpy(&event.error, info, sizeof event.error);
    // Runs before the event is queued and outside the lock, so whatever the hook stores is already
    // there when next() returns that event.
    if (probe->onEvent) probe->onEvent(event);
    std::lock_guard lock(probe->mutex);
    // Tested before `closed` is set, so the closing event itself does not count as a late one.
    if (probe->closed) probe->afterClosing++;
    if (status == callbackStatus::handleClosing) probe->closed = true;
    probe->events.push_back(event);
    probe->changed.notify_all();
  }

  // The next event; fails the test when none comes within the bound.
  Event next() {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, bound, [&] { return !events.empty(); })) {
      ADD_FAILURE() << "no status callback within the bound";
      return {};
    }
    Event event = events.front();
    events.pop_front();
    return event;
  }

  // Forgets one request's events so the next request can be probed from its start.
  void reset() {
    std::lock_guard lock(mutex);
    events.clear();
    closed = false;
    afterClosing = 0;
  }

  // Leaves the closing event in the queue, so a probe used again has to be emptied first.
  bool waitClosed() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return closed; });
  }

  std::function<void(const Event&)> onEvent;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Event> events;
  bool closed = false;
  int afterClosing = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setNetworkOverrides({});
    EXPECT_TRUE(waitForNoActiveSessions(bound)) << "a session's transfer thread outlived its handles";
  }

  struct Opened {
    Handle session = nullptr;
    Handle connection = nullptr;
    Handle request = nullptr;
  };

  Opened open(std::u16string host, std::uint16_t port, std::u16string verb, std::u16string path, bool secure,
              std::uint32_t access = accessType::noProxy, bool async = true, Probe* target = nullptr) {
    Opened o;
    o.session = openSession(u"MurmurQuill Test", access, {}, {}, async ? flag::async : 0);
    EXPECT_NE(o.session, nullptr);
    o.connection = connect(o.session, host, port);
    EXPECT_NE(o.connection, nullptr);
    o.request = openRequest(o.connection, verb, path, secure ? flag::secure : 0);
    EXPECT_NE(o.request, nullptr);
    // A synchronous request gets no callback, so closeAll must then be told not to confirm.
    if (async) {
      const auto context = reinterpret_cast<std::uintptr_t>(target ? target : &probe);
      EXPECT_TRUE(setOption(o.request, option::contextValue, &context, sizeof context));
      EXPECT_TRUE(setStatusCallback(o.request, &Probe::callback, callbackFlag::allCompletions | callbackFlag::handles));
    }
    return o;
  }

  // Waits for the closing callback before the parents are closed, and so before a caller's own
  // probe can leave its scope. The handles end up null, so a second call does nothing.
  void closeAll(Opened& o, bool confirm = true, Probe* target = nullptr) {
    if (o.request) {
      EXPECT_TRUE(closeHandle(o.request));
    }
    if (confirm && o.request) {
      EXPECT_TRUE((target ? target : &probe)->waitClosed());
    }
    if (o.connection) {
      EXPECT_TRUE(closeHandle(o.connection));
    }
    if (o.session) {
      EXPECT_TRUE(closeHandle(o.session));
    }
    o = {};
  }

  // Sends and receives; returns the status code.
  std::uint32_t sendAndReceive(Handle request, std::u16string_view headers = {}, const std::string& body = {}) {
    EXPECT_TRUE(sendRequest(request, headers, body.data(), static_cast<std::uint32_t>(body.size()),
                            static_cast<std::uint32_t>(body.size()), 0));
    EXPECT_EQ(probe.next().status, callbackStatus::sendRequestComplete);
    EXPECT_TRUE(receiveResponse(request));
    EXPECT_EQ(probe.next().status, callbackStatus::headersAvailable);
    std::uint32_t code = 0;
    std::uint32_t size = sizeof code;
    EXPECT_TRUE(queryHeaders(request, query::statusCode | query::flagNumber, {}, &code, &size));
    return code;
  }

  // Reads the body in 8192-byte steps; also returns how many reads carried data.
  std::string readAll(Handle request, int* reads = nullptr, std::optional<AsyncResult>* error = nullptr) {
    std::string body;
    std::vector<char> buffer(8192);
    // At the end `i` equals the reads that carried data: a body of 8192 bytes read in one piece
    // ends at i = 1. On a request error `reads` stays untouched.
    for (int i = 0;; ++i) {
      EXPECT_TRUE(readData(request, buffer.data(), static_cast<std::uint32_t>(buffer.size()), nullptr));
      Event event = probe.next();
      if (event.status == callbackStatus::requestError) {
        if (error) *error = event.error;
        return body;
      }
      EXPECT_EQ(event.status, callbackStatus::readComplete);
      if (event.count == 0 || event.status != callbackStatus::readComplete) {
        if (reads) *reads = i;
        return body;
      }
      body.append(buffer.data(), event.count);
    }
  }

  Probe probe;
};

// Letters step by 7 and shift once more per 8192 bytes: block 0 starts with 'a', block 1 with 'p'
// (57345 % 26 = 15). Lost or swapped neighbouring blocks therefore show in a comparison.
inline std::string patternBody(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 8192) % 26);
  return body;
}

// Asks twice: the first call has no buffer and must fail while leaving the needed size in bytes,
// the second fills the value and sets the size written, to which the string is then cut.
inline std::u16string textHeader(Handle request, std::uint32_t level, std::u16string_view name = {}) {
  std::uint32_t size = 0;
  EXPECT_FALSE(queryHeaders(request, level, name, nullptr, &size));
  EXPECT_EQ(lastError(), win32::insufficientBuffer);
  std::u16string value(size / sizeof(char16_t), u'\0');
  EXPECT_TRUE(queryHeaders(request, level, name, value.data(), &size));
  value.resize(size / sizeof(char16_t));
  return value;
}

}  // namespace
}  // namespace murmurquill::platform::http
