/*
 * Opens, runs and caches the WebSocket to the speech service. openSttWebSocket returns the cached
 * transport while it still fits; otherwise it gets a token, sends the upgrade request, renews a
 * rejected token once, starts the receive thread and caches the result. That thread joins pieces
 * into messages and queues the ones callers wait for under the transport's mutex; sends run on the
 * caller's thread. Whichever side ends the connection, isClosed is set, the handles are aborted
 * and the waiters woken, and the cache does not hand out a closed transport again. Failures while
 * opening are thrown through failWorker.
 */
#include "Services/Transcription/SpeechToTextWebSocket.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Transcription/SttFailureClassification.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/ThreadStart.h"
#include "platform/core/Utf.h"
#include "platform/crypto/SecureZero.h"
#include "platform/http/WebSocket.h"

namespace murmurquill {

namespace http = platform::http;
namespace win32 = platform::win32;

namespace {

constexpr std::uint32_t receiveBufferSize = 16384;
constexpr std::uint32_t keepaliveIntervalMs = 15000;
// A WebSocket close frame carries at most 125 bytes, two of them the status code, which leaves 123
// for the reason.
constexpr std::uint32_t closeReasonBufferSize = 123;

// A platform error of a step: a time-out takes the step's own kind, anything else is a network
// failure.
[[noreturn]] void failWithError(std::uint32_t error, TranscriptionFailureKind timeoutKind) {
  // The caller names the kind for a time-out: the opening steps pass connectionTimeout, while the
  // receive loop passes networkFailed, so there both cases come out the same.
  if (error == win32::winhttpTimeout || error == win32::waitTimeout) failWorker(timeoutKind);
  failWorker(TranscriptionFailureKind::networkFailed);
}

// Loopback by name or address: the only hosts a bearer token may reach without TLS, since the
// bytes never leave the machine.
bool isLoopbackHost(std::u16string_view host) {
  // URLs write IPv6 hosts in brackets: "[::1]" is compared as "::1".
  if (host.size() >= 2 && host.front() == u'[' && host.back() == u']') host = host.substr(1, host.size() - 2);
  std::u16string lower(host);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  if (lower == u"localhost" || lower == u"::1") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (!lower.starts_with(u"127.")) return false;
  int parts = 2;  // "127" and the one after it
  int digits = 0;
  int value = 0;
  for (char16_t c : lower.substr(4)) {
    if (c == u'.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
      value = 0;
    } else if (c >= u'0' && c <= u'9') {
      value = value * 10 + (c - u'0');
      if (++digits > 3 || value > 255) return false;
    } else {
      return false;
    }
  }
  return parts == 4 && digits > 0;
}

void wipe(std::string& text) {
  // clear() resets the length but leaves the characters in the buffer, so the overwrite comes
  // first, while size() still tells how much there is.
  if (!text.empty()) platform::crypto::secureZero(text.data(), text.size());
  text.clear();
}

void wipe(SensitiveString& text) { text.wipe(); }

void wipe(std::u16string& text) {
  // secureZero is given bytes, not characters: ten UTF-16 units are 20 bytes.
  if (!text.empty()) platform::crypto::secureZero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

}  // namespace

std::u16string widenUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  auto wide = platform::utf8ToUtf16(utf8);
  if (!wide) failWorker(TranscriptionFailureKind::invalidRequest);
  return std::move(*wide);
}

// Splits a ws or wss URL into host, port and request target. What follows the host decides the
// target: "/a?x=1#f" gives "/a?x=1", "?x=1" gives "/stt-v2?x=1", nothing at all gives "/stt-v2",
// and a lone "/" stays "/". A URL that does not pass ends as invalidRequest.
SttEndpoint buildSttUrl(std::string_view sttUrl, const ClientQueryDecorator& decorate) {
  bool secure = false;
  if (sttUrl.starts_with("wss://")) {
    secure = true;
  } else if (!sttUrl.starts_with("ws://")) {
    failWorker(TranscriptionFailureKind::invalidRequest);
  }
  std::string decorated = decorate ? decorate(sttUrl) : std::string(sttUrl);
  // The decorator keeps the scheme; a URL it changed beyond that is not the configured one.
  if (!decorated.starts_with(secure ? "wss://" : "ws://")) failWorker(TranscriptionFailureKind::invalidRequest);
  const std::string httpUrl = (secure ? "https://" : "http://") + decorated.substr(secure ? 6 : 5);
  // The authority must name a host; a splitter may otherwise take the path for one.
  const auto authorityStart = decorated.find("://") + 3;
  // The authority ends at the first of these characters or at the end of the text. With three
  // slashes after the scheme, start and end coincide, the authority is empty and the URL is
  // refused.
  const auto authorityEnd = decorated.find_first_of("/?#", authorityStart);
  const std::string_view authority = std::string_view(decorated).substr(
      authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
  if (authority.empty() || authority.front() == ':' || authority.front() == '@') {
    failWorker(TranscriptionFailureKind::invalidRequest);
  }
  http::UrlComponents parts;
  if (!http::crackUrl(widenUtf8(httpUrl), parts) || parts.host.empty())
    failWorker(TranscriptionFailureKind::invalidRequest);
  SttEndpoint endpoint;
  endpoint.host = parts.host;
  endpoint.port = parts.port;
  endpoint.secure = secure;
  // The path splitter names "/" when the URL has none; the service's own path is the default.
  const auto schemeEnd = decorated.find("://") + 3;
  const auto pathStart = decorated.find_first_of("/?#", schemeEnd);
  const bool noPath = pathStart == std::string::npos || decorated[pathStart] != '/';
  std::u16string path = noPath ? std::u16string() : parts.path;
  std::u16string query = parts.extraInfo;
  // A fragment is not part of an HTTP request target, and extraInfo can hold one behind the query.
  if (const auto hash = query.find(u'#'); hash != std::u16string::npos) query.resize(hash);
  endpoint.target = path + query;
  if (endpoint.target.empty()) endpoint.target = u"/stt-v2";
  if (endpoint.target.front() == u'?') endpoint.target = u"/stt-v2" + endpoint.target;
  return endpoint;
}

// --- transport ------------------------------------------------------------------------------------

struct SttTransport::Impl {
  // The URL the transport was opened for. Like `generation`, `history` and `closeWait` it is set
  // in the constructor and not changed afterwards, so it is read without a lock.
  std::string key;
  std::uint64_t generation = 0;
  std::shared_ptr<IHistoryEntryCreatedSink> history;
  std::chrono::milliseconds closeWait;

  // The four handles. Only the opener and the destructor close them; every other thread aborts
  // them under this lock, so no thread ever uses a handle another thread has already closed.
  std::mutex handlesMutex;
  http::Handle session = nullptr;
  http::Handle connection = nullptr;
  http::Handle request = nullptr;
  http::Handle webSocket = nullptr;
  // Goes from false to true once and never back. It is atomic because send, receive and open check
  // it without holding a lock.
  std::atomic<bool> isClosed{false};

  mutable std::mutex mutex;
  std::condition_variable changed;
  // Guarded by `mutex`, as are `failure` and `pendingAudioIds`. The receive thread appends at the
  // back and callers take from the front, so messages keep their order of arrival.
  std::deque<QueuedSttMessage> queue;
  std::optional<TranscriptionFailureKind> failure;
  // Audio id to the time it was noted. An id leaves when its history entry is announced, when it
  // is forgotten or when it grows too old.
  std::unordered_map<std::string, std::int64_t> pendingAudioIds;
  std::thread receiver;
  // Used by the receive thread alone, so it needs no lock.
  bool firstResponseLogged = false;

  std::mutex sendMutex;  // one send at a time

  Impl() { pendingAudioIds.max_load_factor(1.0f); }

  // Sets closed, ends the calls in flight on the WebSocket and the request, wakes every waiter.
  void abort() noexcept {
    // The flag has to be set before handlesMutex is taken: a `store` that gets the lock after this
    // abort then sees it and ends the new handle itself.
    isClosed = true;
    {
      std::lock_guard lock(handlesMutex);
      if (webSocket) http::webSocketAbort(webSocket);
      if (request) http::webSocketAbort(request);
    }
    // Taking the lock keeps the wake-up from being lost: a waiter that has just found isClosed
    // false is either asleep by now or has yet to check again. The two mutexes are taken one after
    // the other, never nested.
    std::lock_guard lock(mutex);
    changed.notify_all();
  }

  // The opener's own step: closes the request handle it no longer needs.
  void closeRequest() {
    http::Handle h = nullptr;
    {
      std::lock_guard lock(handlesMutex);
      // The slot is emptied under the lock and the handle closed after it, so an abort on another
      // thread finds either an open handle or null.
      h = std::exchange(request, nullptr);
    }
    if (h) http::closeHandle(h);
  }

  void store(http::Handle& slot, http::Handle handle) {
    std::lock_guard lock(handlesMutex);
    slot = handle;
    // A close that came first still ends whatever this handle starts.
    if (isClosed && (&slot == &request || &slot == &webSocket)) http::webSocketAbort(handle);
  }

  void receiveLoop() noexcept;
  void handleMessage(std::string& bytes, std::int64_t receivedNs);
};

SttTransport::SttTransport(std::string key, std::uint64_t generation, std::shared_ptr<IHistoryEntryCreatedSink> history,
                           std::chrono::milliseconds closeWait)
    : impl_(std::make_unique<Impl>()) {
  impl_->key = std::move(key);
  impl_->generation = generation;
  impl_->history = std::move(history);
  impl_->closeWait = closeWait;
}

SttTransport::~SttTransport() {
  // The order matters: abort ends the receive call in progress, join waits until the thread no
  // longer uses the handle, and then the handles are closed, the WebSocket first and the session
  // it came from last. Without the abort, join could wait for a server that stays silent.
  impl_->abort();
  if (impl_->receiver.joinable()) impl_->receiver.join();
  for (http::Handle* slot : {&impl_->webSocket, &impl_->request, &impl_->connection, &impl_->session}) {
    if (http::Handle h = std::exchange(*slot, nullptr)) http::closeHandle(h);
  }
}

const std::string& SttTransport::key() const noexcept { return impl_->key; }
std::uint64_t SttTransport::generation() const noexcept { return impl_->generation; }
bool SttTransport::closed() const noexcept { return impl_->isClosed; }
void SttTransport::close() noexcept { impl_->abort(); }

void SttTransport::shutdown() {
  bool sent = false;
  if (!impl_->isClosed) {
    std::lock_guard lock(impl_->handlesMutex);
    if (impl_->webSocket) {
      // Sends the close frame and leaves receiving open, so the receive thread can still take the
      // server's answer.
      sent = http::webSocketShutdown(impl_->webSocket, http::webSocketCloseStatus::success, nullptr, 0) == 0;
    }
  }
  if (sent && impl_->closeWait >= std::chrono::milliseconds(1)) {
    std::unique_lock lock(impl_->mutex);
    // When the server answers, the receive loop ends in abort, which sets isClosed and cuts the
    // wait short. A silent server costs at most closeWait; then close() ends the connection
    // anyway.
    impl_->changed.wait_for(lock, impl_->closeWait, [&] { return impl_->isClosed.load(); });
  }
  close();
}

std::uint32_t SttTransport::sendText(std::string_view text) {
  if (text.size() > UINT32_MAX) return win32::invalidParameter;
  // Held for the whole send, so a second sender waits here. The closed check comes after the wait
  // because the transport may have closed in the meantime.
  std::lock_guard send(impl_->sendMutex);
  if (impl_->isClosed) return win32::winhttpOperationCancelled;
  http::Handle h = nullptr;
  {
    std::lock_guard lock(impl_->handlesMutex);
    // Copied out so that the lock is free during the send; otherwise an abort meant to end a stuck
    // send would wait for that send. The handle stays open because the destructor alone closes the
    // WebSocket, so the caller must keep the transport alive.
    h = impl_->webSocket;
  }
  if (!h) return win32::invalidHandle;
  return http::webSocketSend(h, http::webSocketBufferType::utf8Message, text.data(),
                             static_cast<std::uint32_t>(text.size()));
}

std::uint32_t SttTransport::sendBinary(const void* data, std::size_t length) {
  // The length is passed on as 32 bits: without this check 4294967296 bytes would be cut to 0.
  if (length > UINT32_MAX) return win32::invalidParameter;
  std::lock_guard send(impl_->sendMutex);
  if (impl_->isClosed) return win32::winhttpOperationCancelled;
  http::Handle h = nullptr;
  {
    std::lock_guard lock(impl_->handlesMutex);
    h = impl_->webSocket;
  }
  if (!h) return win32::invalidHandle;
  return http::webSocketSend(h, http::webSocketBufferType::binaryMessage, data, static_cast<std::uint32_t>(length));
}

std::mutex& SttTransport::mutex() noexcept { return impl_->mutex; }
std::condition_variable& SttTransport::changed() noexcept { return impl_->changed; }

// The caller must hold mutex(), as it does after waiting on changed(). takeMessage locks it itself
// and would block a caller that already has it.
std::optional<QueuedSttMessage> SttTransport::takeMessageLocked() {
  if (impl_->queue.empty()) return std::nullopt;
  QueuedSttMessage message = std::move(impl_->queue.front());
  impl_->queue.pop_front();
  return message;
}

std::optional<QueuedSttMessage> SttTransport::takeMessage() {
  std::lock_guard lock(impl_->mutex);
  return takeMessageLocked();
}

// Drops the unread messages and leaves the recorded failure and the pending audio ids as they are.
void SttTransport::discardQueuedMessages() {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.clear();
}

std::optional<TranscriptionFailureKind> SttTransport::recordedFailure() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->failure;
}

// A history entry is announced for ids noted here and for no others, so note the id before the
// server can answer for it. Noting it again keeps one entry with the later time.
void SttTransport::notePendingAudioId(const std::string& audioId, std::int64_t nowNs) {
  std::lock_guard lock(impl_->mutex);
  impl_->pendingAudioIds[audioId] = nowNs;
}

void SttTransport::forgetPendingAudioId(const std::string& audioId) {
  std::lock_guard lock(impl_->mutex);
  impl_->pendingAudioIds.erase(audioId);
}

void SttTransport::prunePendingAudioIds(std::int64_t olderThanNs) {
  std::lock_guard lock(impl_->mutex);
  // An entry noted at exactly olderThanNs stays.
  std::erase_if(impl_->pendingAudioIds, [&](const auto& entry) { return entry.second < olderThanNs; });
}

bool SttTransport::isPendingAudioId(const std::string& audioId) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pendingAudioIds.contains(audioId);
}

// Runs on the receive thread with one whole message and empties `bytes` for the next. A message
// that does not parse throws, which ends the connection through receiveLoop.
void SttTransport::Impl::handleMessage(std::string& bytes, std::int64_t receivedNs) {
  std::optional<SttServerMessage> parsed = parseSttServerMessage(bytes);
  bytes.clear();
  if (!parsed) failWorker(TranscriptionFailureKind::invalidResponse);
  if (!firstResponseLogged) {
    firstResponseLogged = true;
    writeRecordingDiagnostic("stage=websocket_first_response");
  }
  std::optional<std::pair<std::string, std::int64_t>> announce;
  {
    std::lock_guard lock(mutex);
    switch (parsed->kind) {
      case SttServerMessageKind::historyEntryCreated:
        // The erase is the test as well: it removes the id and tells whether it was there, so a
        // repeated message for the same id is not announced twice. The id stays pending when the
        // message has no positive entry id.
        if (history && parsed->audioId && parsed->id && *parsed->id > 0 &&
            pendingAudioIds.erase(*parsed->audioId) > 0) {
          announce.emplace(*parsed->audioId, *parsed->id);
        }
        break;
      case SttServerMessageKind::transcription:
      case SttServerMessageKind::audioCanceled:
      case SttServerMessageKind::processed:
      case SttServerMessageKind::error:
        queue.push_back({std::move(*parsed), receivedNs});
        break;
      case SttServerMessageKind::audioStarted:
      case SttServerMessageKind::partial:
      case SttServerMessageKind::other:
        break;
    }
    changed.notify_all();
  }
  if (parsed && parsed->kind == SttServerMessageKind::audioStarted) writeRecordingDiagnostic("stage=audio_started_ack");
  // Called after the lock is released: a sink that came back into this transport, for example to
  // forget an id, would otherwise block on the mutex its own thread holds.
  if (announce) history->historyEntryCreated(std::move(announce->first), announce->second);
}

void SttTransport::Impl::receiveLoop() noexcept {
  std::optional<TranscriptionFailureKind> ended;
  try {
    std::vector<char> buffer(receiveBufferSize);
    std::string message;
    http::Handle h = nullptr;
    {
      std::lock_guard lock(handlesMutex);
      h = webSocket;
    }
    while (!isClosed) {
      std::uint32_t read = 0;
      std::uint32_t type = 0;
      const std::uint32_t error = http::webSocketReceive(h, buffer.data(), receiveBufferSize, &read, &type);
      const std::int64_t receivedNs = platform::steadyNowNs();
      if (error != 0) failWithError(error, TranscriptionFailureKind::networkFailed);
      if (type == http::webSocketBufferType::close) {
        std::uint16_t status = 0;
        char reason[closeReasonBufferSize];
        std::uint32_t reasonLength = 0;
        const std::uint32_t queryError =
            http::webSocketQueryCloseStatus(h, &status, reason, sizeof reason, &reasonLength);
        // The reason text is left out of the log. A failed query logs code 0 and passes no status
        // on, so the failure kind is then chosen without one.
        writeRecordingDiagnostic("stage=websocket_closed code=", queryError == 0 ? status : std::uint16_t{0},
                                 " query_error=", queryError);
        failWorker(closeStatusFailureKind(queryError == 0 ? std::optional<std::uint16_t>(status) : std::nullopt));
      }
      // A message is held whole before it is parsed; a peer that never ends one must not grow the
      // client's memory without bound.
      if (read > maxSttMessageBytes - message.size()) failWorker(TranscriptionFailureKind::invalidResponse);
      message.append(buffer.data(), read);
      // WinHTTP marks the last or sole piece with a message type and earlier ones with a fragment
      // type. A message of 40000 bytes needs at least three reads into the 16384-byte buffer, and
      // the last of them hands it on.
      if (type == http::webSocketBufferType::binaryMessage || type == http::webSocketBufferType::utf8Message) {
        handleMessage(message, receivedNs);
      }
    }
  } catch (const WorkerFailure& failure) {
    ended = failure.kind;
  } catch (...) {
    writeRecordingDiagnostic("stage=stt_worker_failed reason=", platform::currentExceptionKind());
    ended = TranscriptionFailureKind::internalFailure;
  }
  if (ended) {
    // Recorded before abort sets isClosed, so whoever is woken by that close finds the reason. A
    // close from this side may leave a failure here too, since it makes the receive call return an
    // error.
    std::lock_guard lock(mutex);
    failure = ended;
  }
  abort();
}

// --- cache and opener -----------------------------------------------------------------------------

struct SttConnectionCache::Impl {
  std::shared_ptr<IAccessTokenProvider> tokens;
  std::shared_ptr<IHistoryEntryCreatedSink> history;
  SttConnectionSettings settings;
  // Guards `cached`, `generation` and `accepting`. The three members above it are set in the
  // constructor and read without it.
  mutable std::mutex stateLock;
  std::shared_ptr<SttTransport> cached;
  std::uint64_t generation = 0;
  // Goes to false once and is not set back; from then on openSttWebSocket fails as cancelled.
  bool accepting = true;
};

SttConnectionCache::SttConnectionCache(std::shared_ptr<IAccessTokenProvider> tokens,
                                       std::shared_ptr<IHistoryEntryCreatedSink> history,
                                       SttConnectionSettings settings)
    : impl_(std::make_unique<Impl>()) {
  impl_->tokens = std::move(tokens);
  impl_->history = std::move(history);
  impl_->settings = std::move(settings);
}

SttConnectionCache::~SttConnectionCache() = default;

void SttConnectionCache::invalidateConnections() {
  std::lock_guard lock(impl_->stateLock);
  // Closes nothing: a transport in use can go on to its end, and the next open sees the older
  // generation and replaces it.
  ++impl_->generation;
}

std::uint64_t SttConnectionCache::connectionGeneration() const {
  std::lock_guard lock(impl_->stateLock);
  return impl_->generation;
}

std::shared_ptr<SttTransport> SttConnectionCache::cachedTransport() const {
  std::lock_guard lock(impl_->stateLock);
  return impl_->cached;
}

// For callers that need several of the ...Locked methods as one step; they must hold this mutex
// around them. The other methods lock it themselves and must not be called meanwhile.
std::mutex& SttConnectionCache::stateMutex() noexcept { return impl_->stateLock; }
bool SttConnectionCache::acceptingLocked() const noexcept { return impl_->accepting; }
std::shared_ptr<SttTransport> SttConnectionCache::cachedTransportLocked() const { return impl_->cached; }

// Moves the transport out and leaves the cache empty. The caller has to end it, best after
// releasing the lock, because shutdown may wait.
std::shared_ptr<SttTransport> SttConnectionCache::stopAcceptingLocked() {
  impl_->accepting = false;
  return std::move(impl_->cached);
}

void SttConnectionCache::shutdown() {
  std::shared_ptr<SttTransport> transport;
  {
    std::lock_guard lock(impl_->stateLock);
    impl_->accepting = false;
    transport = std::move(impl_->cached);
  }
  // Outside the lock, since it can wait up to the transport's closeWait and would hold up each
  // call that needs the cache's state.
  if (transport) transport->shutdown();
}

namespace {

// A request without a flag counts as not closed.
bool operationClosed(const SttOpenRequest& request) { return request.closed && request.closed->load(); }

void failIfClosed(const SttOpenRequest& request) {
  if (operationClosed(request)) failWorker(TranscriptionFailureKind::cancelled);
}

bool usableToken(const std::optional<AccessToken>& token) { return token && !token->token.empty(); }

}  // namespace

std::shared_ptr<SttTransport> openSttWebSocket(SttConnectionCache& cache, const SttOpenRequest& request) {
  auto& state = cache.impl();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state.stateLock);
    if (!state.accepting || operationClosed(request)) failWorker(TranscriptionFailureKind::cancelled);
    // Reuse needs four things: a transport, still open, for the same URL and of the current
    // generation. A changed URL or an invalidateConnections call in between therefore leads to a
    // new connection.
    if (state.cached && !state.cached->closed() && state.cached->key() == request.sttUrl &&
        state.cached->generation() == state.generation) {
      return state.cached;
    }
    if (state.cached) state.cached->close();
    generation = state.generation;
  }

  // Brings the time-out into the range of int and away from 0, which WinHTTP takes as no limit: 0
  // and negative values become 1 ms, and 3000000000 becomes 2147483647.
  const std::int64_t limit = std::clamp<std::int64_t>(request.connectTimeoutMs, 1, INT_MAX);
  const int t = static_cast<int>(limit);
  auto transport =
      std::make_shared<SttTransport>(request.sttUrl, generation, state.history,
                                     std::chrono::milliseconds(std::max<std::int64_t>(request.connectTimeoutMs, 0)));
  // Handed over before the first step that can block, so the caller can close the transport during
  // the handshake; `store` then also ends handles that are made after the close.
  if (request.adoptTransport) request.adoptTransport(transport);
  auto& link = transport->impl();

  std::optional<AccessToken> token;
  try {
    token = state.tokens ? state.tokens->getToken() : std::nullopt;
  } catch (const AccessTokenNetworkError&) {
    failWorker(TranscriptionFailureKind::networkFailed);
  }
  // Without a token provider the token is empty and the opening ends here, which is why
  // state.tokens is used unchecked further down.
  if (!usableToken(token)) {
    if (token) wipe(token->token);
    failWorker(TranscriptionFailureKind::authenticationFailed);
  }
  // The token lives only as long as the handshake needs it.
  struct Wiper {
    // Refers to the variable and not to one token, so a renewed token put in its place is wiped as
    // well, on return and on throw.
    std::optional<AccessToken>& token;
    ~Wiper() {
      if (token) wipe(token->token);
    }
  } wiper{token};

  const SttEndpoint endpoint = buildSttUrl(request.sttUrl, state.settings.decorateUrl);
  // The token goes in the upgrade request's headers: in the clear over ws://, so only to a host
  // on this machine.
  if (!endpoint.secure && !isLoopbackHost(endpoint.host)) failWorker(TranscriptionFailureKind::invalidRequest);
  failIfClosed(request);

  http::Handle session = http::openSession(state.settings.userAgent + u" stt-v2", http::accessType::automaticProxy);
  if (!session) failWorker(TranscriptionFailureKind::networkFailed);
  link.store(link.session, session);
  failIfClosed(request);
  if (!http::setTimeouts(session, t, t, t, t)) failWorker(TranscriptionFailureKind::networkFailed);

  http::Handle connection = http::connect(session, endpoint.host, endpoint.port);
  if (!connection) failWithError(http::lastError(), TranscriptionFailureKind::connectionTimeout);
  link.store(link.connection, connection);
  failIfClosed(request);

  // Allows one renewal: the first 401 leads to a new token and a second request, a second 401 ends
  // the opening. At most two upgrade requests go out.
  bool recovered = false;
  for (;;) {
    http::Handle upgradeRequest =
        http::openRequest(connection, u"GET", endpoint.target, endpoint.secure ? http::flag::secure : 0);
    if (!upgradeRequest) failWorker(TranscriptionFailureKind::networkFailed);
    link.store(link.request, upgradeRequest);
    failIfClosed(request);
    if (!http::setOption(upgradeRequest, http::option::upgradeToWebSocket, nullptr, 0)) {
      failWorker(TranscriptionFailureKind::networkFailed);
    }
    // failIfClosed looks at the request's flag alone. A close made through the adopted transport
    // shows up here instead.
    if (transport->closed()) http::webSocketAbort(upgradeRequest);
    {
      std::string header = "Authorization: Bearer ";
      header.append(token->token.view());
      header += "\r\n";
      std::u16string wideHeader;
      // The header holds the token, so the narrow copy is wiped on the failing path too, before
      // the exception goes on.
      try {
        wideHeader = widenUtf8(header);
      } catch (...) {
        wipe(header);
        throw;
      }
      wipe(header);
      const bool added =
          http::addRequestHeaders(upgradeRequest, wideHeader, http::addHeaderFlag::add | http::addHeaderFlag::replace);
      wipe(wideHeader);
      if (!added) failWorker(TranscriptionFailureKind::networkFailed);
    }
    if (!http::sendRequest(upgradeRequest, {}, nullptr, 0, 0, 0) || !http::receiveResponse(upgradeRequest)) {
      failWithError(http::lastError(), TranscriptionFailureKind::connectionTimeout);
    }
    std::uint32_t status = 0;
    std::uint32_t length = sizeof status;
    if (!http::queryHeaders(upgradeRequest, http::query::statusCode | http::query::flagNumber, {}, &status, &length)) {
      failWorker(TranscriptionFailureKind::networkFailed);
    }
    if (status == 401) {
      // The rejected request is closed before the next pass stores a new handle in the same slot;
      // otherwise the old handle would be lost without being closed.
      link.closeRequest();
      if (recovered) {
        (void)state.tokens->confirmRejectedToken(token->generation);
        failWorker(TranscriptionFailureKind::authenticationFailed);
      }
      recovered = true;
      RejectedTokenResult renewed = state.tokens->recoverRejectedToken(token->generation);
      if (renewed.status != RejectedTokenStatus::refreshed || !usableToken(renewed.token)) {
        if (renewed.token) wipe(renewed.token->token);
        failWorker(TranscriptionFailureKind::authenticationFailed);
      }
      wipe(token->token);
      token = std::move(renewed.token);
      failIfClosed(request);
      continue;
    }
    if (status == 403) failWorker(TranscriptionFailureKind::authenticationFailed);
    if (status != 101) failWorker(TranscriptionFailureKind::serverFailed);
    break;
  }
  wipe(token->token);

  {
    http::Handle upgraded = nullptr;
    {
      std::lock_guard lock(link.handlesMutex);
      upgraded = link.request;
    }
    // The last value, 0, lifts the receive time-out: the server may be silent for long stretches,
    // and receiveLoop would take a time-out for the end of the connection.
    if (!http::setTimeouts(upgraded, t, t, t, 0)) failWorker(TranscriptionFailureKind::networkFailed);
    http::Handle webSocket = http::webSocketCompleteUpgrade(upgraded, 0);
    if (!webSocket) failWorker(TranscriptionFailureKind::networkFailed);
    // The new handle is stored before the request is closed, so an abort at this point has a
    // handle to act on.
    link.store(link.webSocket, webSocket);
    failIfClosed(request);
    link.closeRequest();
    const std::uint32_t interval = keepaliveIntervalMs;
    if (!http::setOption(webSocket, http::option::webSocketKeepaliveInterval, &interval, sizeof interval)) {
      failWorker(TranscriptionFailureKind::networkFailed);
    }
  }

  // The thread gets the transport's state, not a share of it: the transport is never destroyed on
  // its own receive thread.
  SttTransport::Impl* raw = &link;
  link.receiver = platform::startThread(platform::ThreadRole::transfer, [raw] { raw->receiveLoop(); });
  writeRecordingDiagnostic("stage=websocket_ready session=", formatUuid(request.sessionId));

  {
    // Checked and cached under one lock: a shutdown either comes first and makes this throw, or
    // comes later and finds the transport in the cache. On a throw the transport's destructor ends
    // the receive thread, once the last share is gone.
    std::lock_guard lock(state.stateLock);
    if (!state.accepting || operationClosed(request)) failWorker(TranscriptionFailureKind::cancelled);
    if (transport->closed()) failWorker(TranscriptionFailureKind::networkFailed);
    // It is cached even if the generation moved on during the handshake. This caller may use it,
    // and the next open sees the older generation and replaces it.
    state.cached = transport;
  }
  return transport;
}

}  // namespace murmurquill
