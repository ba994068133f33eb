#pragma once
// Internal: the transfer threads. An engine drives transfers on one libcurl multi handle and
// delivers every status callback of the sessions it serves.
//
// 1. Asynchronous sessions share one engine per list of extra trusted certificates (production
//    has none, so one engine): one thread, started on first use, kept for the process, whose
//    connections stay open for the next session to the same place. A connection made under one
//    list never serves a session of another: the certificate check runs in a handshake callback,
//    which libcurl does not compare when it picks a kept connection. An engine of an extra list
//    that serves no session ends when a session under another list arrives.
// 2. A synchronous session has an engine of its own, which ends once the session object is gone
//    and nothing of it is left: its calls block the caller until the engine completes them, and
//    a caller may be another session's callback on a shared engine's thread.
// 3. All curl calls run on the engine's one thread, and so do the callbacks, in event order, with
//    one exception: an asynchronous receive, query or read whose answer the request already holds
//    (headers, buffered body, the transfer's end or error) completes in the call, on the caller's
//    thread, as the system HTTP API may do; the engine is not woken for it. Commands posted from
//    any thread (also from inside a callback) run on the next turn.
// 4. While nothing is in flight and no notification is held back, the thread sleeps until a
//    command, libcurl's own timer or its earliest timed task (`runAt`, on the platform clock). A
//    transfer whose answer is held (option::holdResponse) is not in flight for this: its
//    connection is left out of the poll (the transfer is paused, and a paused direction's socket
//    is not in the set curl_multi_poll waits on) until the caller asks for the answer. A transfer
//    in flight wakes it through its socket, or at its phase's time-out; nothing wakes it on a beat.
// 5. Each session counts in `activeSessionCount` from `forSession` until its object is gone
//    (own engine: until its thread ended). A finished request whose closing was confirmed off the
//    engine thread holds its session until the engine's next turn, which waiting for no active
//    sessions asks for.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/HttpHandles.h"

namespace murmurquill::platform::http {

class TransferEngine {
 public:
  // The engine that serves a new session; throws std::system_error / std::runtime_error when
  // none can be started.
  static std::shared_ptr<TransferEngine> forSession(bool async, const std::vector<std::string>& extraTrustedCaPem);
  // Ends the shared transfer threads that serve no session, closing the connections they kept
  // open; the next session starts a thread of its own again.
  static void closeIdleEngines();
  // Gives every shared engine a turn, in which it drops the records of finished transfers whose
  // closing was confirmed off its thread (they still hold their sessions).
  static void sweepClosedTransfers();
  // A session's own cookie store (a libcurl share handle; null when none could be made).
  static std::shared_ptr<void> newCookieJar();
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // Starts the request's transfer (after sendRequest recorded it).
  void startTransfer(std::shared_ptr<RequestObject> request);
  // Re-checks the request's pending operation and paused directions.
  void kick(std::shared_ptr<RequestObject> request);
  // The same for an asynchronous session's receive, query, read or write just begun, called with
  // the request's lock held (`lock` is released). Off the engine thread, an operation the request's
  // state already answers completes here and its callback runs before this returns (never the
  // receive of a held answer, which only the engine may let go on; see option::holdResponse); the engine is
  // posted to only when a paused direction may resume, for a write, or on its own thread. An
  // operation still waiting needs no post: the engine looks at every transfer after each turn
  // of libcurl, the only place where a request's state changes.
  void begun(std::shared_ptr<RequestObject> request, std::unique_lock<std::mutex>& lock);
  // Ends the handle's transfer if any and delivers handleClosing when asked to, always after every
  // other callback of the handle returned: for an asynchronous request with nothing left in flight,
  // in the call or as its last running callback returns; otherwise on the engine thread.
  void closeHandle(std::shared_ptr<HandleObject> handle, bool notify);
  // The session object is gone (from its destructor): an own engine ends once idle.
  void sessionClosed();
  // Ends the thread once nothing is in flight or held back (an engine no session uses).
  void requestStop();
  // Runs `task` on the engine's thread once the platform clock reaches `at`, at the start of a
  // turn, so that the commands it posts (a transfer it starts) run in the same turn. Tasks due
  // together run in time order, those of the same time in the order they came. A pending task
  // keeps the thread as a transfer in flight does. Returns the task's id (never 0).
  std::uint64_t runAt(std::chrono::steady_clock::time_point at, std::function<void()> task);
  // Takes a task that has not begun off the list; it is destroyed on the engine's thread. True
  // when it was still there.
  bool cancelTimed(std::uint64_t id);
  // Waits of the thread that no connection ended: it slept until a time, a command or a stop
  // (tests). A poll that a ready connection ended, at once or later, is not counted.
  std::uint64_t sleeps() const;

  struct Impl;

 private:
  explicit TransferEngine(bool shared);
  static std::shared_ptr<TransferEngine> launch(bool shared);
  const bool shared_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::platform::http
