#pragma once
// One asynchronous HTTP request, driven step by step from a thread that blocks on each step.
//
// Where it lives: construction, every step, `close` and destruction run on the caller's thread;
// the HTTP layer's status callbacks and the stop token's callback may run on any thread and only
// record what happened and wake the caller.
//
// Contract
// 1. One overall deadline (construction time + time limit) covers every step; the session also
//    limits resolve, connect, send and receive to `stepLimitMs` each (8000 ms by default).
// 2. Every failure — a call refused at once, an asynchronous request error, an unexpected
//    completion, a stop request, the deadline — throws std::runtime_error with the single text
//    "Windows HTTP request failed". When a step ends with the request-error callback, the
//    callback's error number (12002 for a step past its limit) is the calling thread's HTTP last
//    error as the exception leaves; a refused call leaves the call's own error there.
// 3. A stop request ends a wait at once; after it no further step can start.
// 4. `body()` is the request body handed to the HTTP layer; every byte of it is overwritten with
//    zero before it is freed.
// 5. No status callback reaches this object after `close` returned. `close` waits for the HTTP
//    layer to confirm the request handle closed; when that confirmation does not come within
//    `closeConfirmationLimit` (a broken transfer), `close` stops waiting: the callback's state is
//    shared with the HTTP layer and outlives this object, so a late callback touches only that
//    state, never this object; the read buffer is safe because closing the request handle
//    withdraws the HTTP layer's pending read at once.
//
// Calling order: construct; optionally set options on `request()`; fill `body()`; for each
// step call `beginStep`, then the HTTP call, then `awaitCallback` with its result and the
// completion it expects (sendRequest -> sendRequestComplete, passing `contextValue()` as the
// context; receiveResponse -> headersAvailable; readData into `buffer()` -> readComplete, then
// `bytesRead()`, until 0); destroy (or `close` first).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "platform/http/HttpClient.h"

namespace murmurquill {

class HttpRequestContext {
 public:
  static constexpr std::size_t bufferSize = 8192;
  static constexpr std::chrono::milliseconds defaultCloseConfirmationLimit{5000};
  static constexpr int defaultStepLimitMs = 8000;

  // Opens the session (asynchronous; automatic proxy when `secure`, no proxy otherwise), sets its
  // time-outs, connects, opens the request (secure when asked) and installs the status callback
  // and the stop callback. Throws "Windows HTTP request failed" after closing what it opened.
  HttpRequestContext(std::u16string userAgent, std::u16string host, std::uint16_t port, const char16_t* verb,
                     std::u16string path, bool secure, std::stop_token stopToken, std::uint64_t timeLimitMs,
                     std::chrono::milliseconds closeConfirmationLimit = defaultCloseConfirmationLimit,
                     int stepLimitMs = defaultStepLimitMs);
  // Deregisters the stop callback (waiting for a run in progress), closes, zero-fills the body.
  // Leaves the thread's HTTP last error as it found it.
  ~HttpRequestContext();
  HttpRequestContext(const HttpRequestContext&) = delete;
  HttpRequestContext& operator=(const HttpRequestContext&) = delete;
  HttpRequestContext(HttpRequestContext&&) = delete;
  HttpRequestContext& operator=(HttpRequestContext&&) = delete;

  // Throws when a stop was requested or the deadline passed; else forgets the last completion.
  void beginStep();
  // Waits for `expectedStatus` after an HTTP call that returned `callResult`; throws unless it
  // arrived cleanly (see contract 2).
  void awaitCallback(bool callResult, std::uint32_t expectedStatus);
  // Closes the request handle and waits for its confirmation (bounded, see contract 5), then
  // closes the connection and the session. Safe to call more than once. Never throws.
  void close() noexcept;

  // The request handle, for options, send, receive, header queries and reads. Null once closed.
  platform::http::Handle request() const noexcept;
  // The value to pass as the context of sendRequest (0 keeps the one installed at construction).
  std::uintptr_t contextValue() const noexcept;
  // The request body, kept alive while the HTTP layer sends it.
  std::string& body() noexcept;
  // Target of every readData; zero-filled at construction.
  std::span<char, bufferSize> buffer() noexcept;
  // Byte count of the last read completion.
  std::uint32_t bytesRead() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill
