#pragma once
// The connection layer of the speech-to-text client: one authenticated WebSocket to the service
// (`SttTransport`), the opener that makes or reuses it (`openSttWebSocket`) and the cache of the
// last one (`SttConnectionCache`), kept between dictations while the URL and the connection
// generation stay the same.
//
// Contract
// 1. `openSttWebSocket` runs on a session thread and blocks on the token source and the network;
//    it holds no lock meanwhile. It raises `WorkerFailure` with the kind of the failing step, or
//    the token source's `AccessTokenNetworkError` from a token recovery, or std::system_error
//    when the receive thread cannot start. A transport it returns is ready for messages.
// 2. A transport's receive thread is its only reader: it queues the messages a session needs
//    ("transcription", "audio_canceled", "processed", "error") with their reception time, hands
//    "history_entry_created" for a pending audio id to the history sink once, and records the
//    failure that ends it before it marks the transport closed.
// 3. `SttTransport::close` may be called from any thread, any number of times; it never blocks
//    on the network and ends a handshake, send or receive in progress on another thread.
// 4. A transport is destroyed by whichever holder releases it last; its destructor joins the
//    receive thread, which holds no share of it.
// 5. Lock order: the cache's state lock, then an operation's lock, then a transport's lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/History/HistoryEvents.h"
#include "Services/Transcription/ClientQueryDecorator.h"
#include "Services/Transcription/SttServerMessage.h"
#include "Services/Transcription/TranscriptionRecords.h"

namespace murmurquill {

// Where the upgrade request goes.
struct SttEndpoint {
  std::u16string host;
  std::u16string target;  // path followed by query; "/stt-v2" when both are empty
  std::uint16_t port = 0;
  bool secure = false;  // "wss://"
};

// The configured URL must begin with "wss://" or "ws://" (case-sensitive); it is decorated with
// the client's query parameters before it is split. Raises WorkerFailure{invalidRequest}. The
// opener also refuses ws:// to any host but this machine's loopback (invalidRequest): the upgrade
// request carries the bearer token.
SttEndpoint buildSttUrl(std::string_view sttUrl, const ClientQueryDecorator& decorate);

// Strict UTF-8 to UTF-16; invalid input raises WorkerFailure{invalidRequest}.
std::u16string widenUtf8(std::string_view utf8);

// The largest message the client takes from the service; a longer one fails the connection with
// `invalidResponse`.
inline constexpr std::size_t maxSttMessageBytes = std::size_t{1} << 20;

struct QueuedSttMessage {
  SttServerMessage message;
  std::int64_t receivedNs = 0;  // steady clock
};

class SttTransport {
 public:
  SttTransport(std::string key, std::uint64_t generation, std::shared_ptr<IHistoryEntryCreatedSink> history,
               std::chrono::milliseconds closeWait);
  ~SttTransport();
  SttTransport(const SttTransport&) = delete;
  SttTransport& operator=(const SttTransport&) = delete;

  const std::string& key() const noexcept;
  std::uint64_t generation() const noexcept;
  bool closed() const noexcept;

  // Immediate close (contract 3).
  void close() noexcept;
  // The graceful close of a shut-down: close status 1000, then waits for the service's close
  // frame at most the close wait; closed afterwards in every case. Blocks.
  void shutdown();

  // One complete message; 0 or the platform's error number. Safe alongside the receive thread.
  std::uint32_t sendText(std::string_view text);
  std::uint32_t sendBinary(const void* data, std::size_t length);

  // The transport's lock and condition variable (notified for every queued message and when the
  // transport closes), for sessions that wait for messages.
  std::mutex& mutex() noexcept;
  std::condition_variable& changed() noexcept;
  // The oldest queued message; the caller holds `mutex()`.
  std::optional<QueuedSttMessage> takeMessageLocked();
  std::optional<QueuedSttMessage> takeMessage();
  // Drops every queued message: a session starts on a reused connection without what earlier
  // dictations left behind.
  void discardQueuedMessages();
  // The failure the receive thread ended with, if any.
  std::optional<TranscriptionFailureKind> recordedFailure() const;

  // Audio ids of sessions whose history entry has not been announced yet (steady-clock ns).
  void notePendingAudioId(const std::string& audioId, std::int64_t nowNs);
  void forgetPendingAudioId(const std::string& audioId);
  void prunePendingAudioIds(std::int64_t olderThanNs);
  bool isPendingAudioId(const std::string& audioId) const;

  struct Impl;  // defined with the opener
  Impl& impl() noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct SttConnectionSettings {
  std::u16string userAgent = u"MurmurQuill";  // " stt-v2" is appended
  ClientQueryDecorator decorateUrl;           // empty: the URL as configured
};

// The part of the transcriber's shared state the connection uses: the token source, the history
// sink, the cached transport, the connection generation and whether work is still accepted, all
// under one state lock.
class SttConnectionCache {
 public:
  SttConnectionCache(std::shared_ptr<IAccessTokenProvider> tokens, std::shared_ptr<IHistoryEntryCreatedSink> history,
                     SttConnectionSettings settings = {});
  ~SttConnectionCache();
  SttConnectionCache(const SttConnectionCache&) = delete;
  SttConnectionCache& operator=(const SttConnectionCache&) = delete;

  // The next opening makes a new connection; the cached one stays open until it is replaced.
  void invalidateConnections();
  std::uint64_t connectionGeneration() const;
  std::shared_ptr<SttTransport> cachedTransport() const;
  // Stops handing out connections, then closes the cached one gracefully. Blocks up to its close
  // wait.
  void shutdown();

  // For the transcriber, which keeps its operation list under the same state lock.
  std::mutex& stateMutex() noexcept;
  // The caller holds `stateMutex()`.
  bool acceptingLocked() const noexcept;
  std::shared_ptr<SttTransport> cachedTransportLocked() const;
  // Stops handing out connections and takes the cached one out; the caller holds `stateMutex()`
  // and closes the returned transport after releasing it.
  std::shared_ptr<SttTransport> stopAcceptingLocked();

  struct Impl;  // defined with the opener
  Impl& impl() noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The streaming operation that asks for a connection.
struct SttOpenRequest {
  std::string sttUrl;
  std::int64_t connectTimeoutMs = 5000;
  SessionId sessionId;
  const std::atomic<bool>* closed = nullptr;  // the operation's closed flag (may be null)
  // Makes the new transport the operation's transport (under the operation's lock).
  std::function<void(const std::shared_ptr<SttTransport>&)> adoptTransport;
};

std::shared_ptr<SttTransport> openSttWebSocket(SttConnectionCache& cache, const SttOpenRequest& request);

}  // namespace murmurquill
