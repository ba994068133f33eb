#pragma once
// Internal: a session's transfer thread. It drives the session's transfers on one libcurl multi
// handle and delivers every status callback of the session.
//
// 1. All curl calls and all callbacks of a session run on this one thread, in event order.
// 2. The thread keeps itself alive and ends once the session object is gone (requestStop) and
//    no command, transfer or delayed notification is left; it never joins itself.
// 3. Commands posted from any thread (also from inside a callback) run on the next turn.

#include <memory>

#include "platform/http/HttpHandles.h"

namespace murmurquill::platform::http {

class TransferEngine {
 public:
  // Starts the thread; throws std::system_error / std::runtime_error when it cannot.
  static std::shared_ptr<TransferEngine> start();
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // Starts the request's transfer (after sendRequest recorded it).
  void startTransfer(std::shared_ptr<RequestObject> request);
  // Re-checks the request's pending operation and paused directions.
  void kick(std::shared_ptr<RequestObject> request);
  // Ends the handle's transfer if any and delivers handleClosing when asked to.
  void closeHandle(std::shared_ptr<HandleObject> handle, bool notify);
  // The session object is gone: end the thread once idle.
  void requestStop();

  struct Impl;

 private:
  TransferEngine();
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::platform::http
