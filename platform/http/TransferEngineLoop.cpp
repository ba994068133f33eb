#include "platform/http/TransferEngineImpl.h"

#include <cstring>
#include <limits>
#include <utility>

#include "platform/core/ClockWaits.h"

namespace murmurquill::platform::http {

namespace {

win32Error errorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return win32::success;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return win32::winhttpNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return win32::winhttpCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return win32::winhttpTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return win32::winhttpSecureFailure;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return win32::winhttpRedirectFailed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return win32::winhttpInvalidServerResponse;
    case CURLE_URL_MALFORMAT:
      return win32::winhttpInvalidUrl;
    case CURLE_ABORTED_BY_CALLBACK:
      return win32::winhttpOperationCancelled;
    case CURLE_OUT_OF_MEMORY:
      return win32::notEnoughMemory;
    default:
      return win32::winhttpConnectionError;
  }
}

}  // namespace

// The pending operation's completion if the request state now allows it.
bool TransferEngine::Impl::complete(RequestObject& r, Notification& out) {
  Completion c;
  switch (r.pending) {
    case Operation::none:
      return false;
    case Operation::send:
      if (r.sendComplete) {
        c.status = callbackStatus::sendRequestComplete;
      } else if (r.error != 0) {
        c.status = callbackStatus::requestError;
        c.error = {asyncApi::sendRequest, r.error};
      } else if (r.transferFinished) {
        c.status = callbackStatus::requestError;
        c.error = {asyncApi::sendRequest, win32::winhttpConnectionError};
      }
      break;
    case Operation::receive:
      if (r.headersComplete) {
        c.status = callbackStatus::headersAvailable;
      } else if (r.error != 0 || r.transferFinished) {
        c.status = callbackStatus::requestError;
        c.error = {asyncApi::receiveResponse, r.error != 0 ? r.error : win32::winhttpInvalidServerResponse};
      }
      break;
    case Operation::queryAvailable:
      if (r.buffered() > 0) {
        c.status = callbackStatus::dataAvailable;
        c.count =
            static_cast<std::uint32_t>(std::min<std::size_t>(r.buffered(), std::numeric_limits<std::uint32_t>::max()));
      } else if (r.error != 0) {
        c.status = callbackStatus::requestError;
        c.error = {asyncApi::queryDataAvailable, r.error};
      } else if (r.transferFinished) {
        c.status = callbackStatus::dataAvailable;
      }
      break;
    case Operation::read:
      if (r.buffered() > 0) {
        std::size_t n = std::min<std::size_t>(r.readLength, r.buffered());
        std::memcpy(r.readBuffer, r.body.data() + r.bodyOffset, n);
        r.bodyOffset += n;
        if (r.bodyOffset == r.body.size()) {
          r.body.clear();
          r.bodyOffset = 0;
        }
        c.status = callbackStatus::readComplete;
        c.count = static_cast<std::uint32_t>(n);
      } else if (r.error != 0) {
        c.status = callbackStatus::requestError;
        c.error = {asyncApi::readData, r.error};
      } else if (r.transferFinished) {
        c.status = callbackStatus::readComplete;
      }
      break;
    case Operation::write:
      if (r.writeChunk != nullptr && r.writeChunkOffset == r.writeChunkLength) {
        c.status = callbackStatus::writeComplete;
        c.count = r.writeChunkLength;
        r.writeChunk = nullptr;
      } else if (r.error != 0 || r.transferFinished) {
        c.status = callbackStatus::requestError;
        c.error = {asyncApi::writeData, r.error != 0 ? r.error : win32::winhttpConnectionError};
        r.writeChunk = nullptr;
      }
      break;
  }
  if (c.status == 0) return false;
  c.ready = true;
  out.status = c.status;
  out.completion = c;
  out.buffer = r.readBuffer;
  r.pending = Operation::none;
  r.readBuffer = nullptr;
  if (!r.session->async) {
    r.completion = c;
    r.completed.notify_all();
    return false;
  }
  return true;
}

void TransferEngine::Impl::advance(const std::shared_ptr<RequestObject>& request, std::vector<Notification>& outbox) {
  Transfer* t = find(request.get());
  bool resumeReceive = false;
  bool resumeSend = false;
  bool hold = false;
  {
    std::lock_guard lock(request->mutex);
    Notification n;
    if (!request->closed && complete(*request, n)) {
      n.handle = request;
      outbox.push_back(std::move(n));
    }
    // Once the whole request is out and before anything of the answer came, the transfer is paused
    // between two runs of libcurl, which then neither reads the connection nor polls it. Both
    // directions: with nothing left to send, pausing the send changes nothing, while a pause of the
    // receive alone has libcurl look at the connection once more in its next run (to see whether
    // the other direction can go on), where it would read an answer that came meanwhile into its
    // own buffer, and could end the transfer with it unseen. Paused inside a callback of the run
    // that sends, the same happens in that run.
    if (t && t->easy && !t->held && !t->responseSeen && request->holdResponse && !request->receiveCalled &&
        request->sendComplete && request->uploaded >= request->totalLength && !request->headersComplete &&
        !request->transferFinished && !request->receivePaused && !request->sendPaused) {
      hold = true;
    }
    if (t && t->easy && t->held && request->receiveCalled) {
      // The caller asks for the answer: the connection is watched again, and the receive phase's
      // limit counts from now. libcurl reads the resumed connection once a poll reports it ready,
      // which an answer already waiting does at once: the thread goes on without a sleep.
      t->held = false;
      resumeReceive = !request->receivePaused;
    }
    if (t && t->easy && request->receivePaused && request->buffered() < receiveLowWater) {
      request->receivePaused = false;
      resumeReceive = true;
    }
    if (t && t->easy && request->sendPaused &&
        (request->writeChunk != nullptr || request->uploaded >= request->totalLength)) {
      request->sendPaused = false;
      resumeSend = true;
    }
  }
  if (hold && curl_easy_pause(t->easy, CURLPAUSE_ALL) == CURLE_OK) t->held = true;
  if (resumeReceive || resumeSend) {
    t->lastActivity = activityNow();
    // Unpausing may call the body callbacks at once; they lock the request themselves.
    curl_easy_pause(t->easy, CURLPAUSE_CONT);
  }
}

// Fails transfers whose current phase saw no progress for its time-out; returns how long the
// loop may wait before it looks again: until the earliest time-out still to come, since a
// transfer's progress wakes the poll through its socket.
std::chrono::milliseconds TransferEngine::Impl::checkTimeouts() {
  const auto now = activityNow();
  auto wait = std::chrono::milliseconds(idlePollMs);
  for (auto& tp : transfers) {
    Transfer& t = *tp;
    if (!t.easy) continue;
    int limitMs = 0;
    {
      std::lock_guard lock(t.request->mutex);
      const RequestObject& r = *t.request;
      if (r.transferFinished) continue;
      if (!t.prerequestSeen) {
        // Resolving the name and making the connection (with its TLS handshake).
        const Timeouts& o = r.timeouts;
        limitMs = o.connectMs > 0 && o.resolveMs > 0 ? o.connectMs + o.resolveMs : o.connectMs;
      } else if (r.headersSent && !r.sendComplete && !r.sendPaused) {
        limitMs = r.timeouts.sendMs;
      } else if (r.sendComplete && !r.receivePaused && !t.held && !(r.sendPaused && !r.headersComplete)) {
        limitMs = r.timeouts.receiveMs;
      }
    }
    if (limitMs <= 0) continue;
    const auto due = t.lastActivity + std::chrono::milliseconds(limitMs);
    if (due <= now) {
      fail(t, win32::winhttpTimeout);
    } else {
      wait = std::min(wait, platform::waitSliceUntil(due));
    }
  }
  return wait;
}

// A connection that could not be made, with nothing sent yet, is tried again while the request
// has retries left. True when the transfer was started again.
bool TransferEngine::Impl::retryConnection(Transfer& t) {
  {
    std::lock_guard lock(t.request->mutex);
    RequestObject& r = *t.request;
    if (r.connectRetries == 0 || r.headersSent || r.uploaded > 0 || r.closed) return false;
    --r.connectRetries;
  }
  if (!t.easy || !t.onMulti) return false;
  curl_multi_remove_handle(multi, t.easy);
  t.onMulti = false;
  t.lastActivity = activityNow();
  if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) return false;
  t.onMulti = true;
  return true;
}

void TransferEngine::Impl::collectFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
    if (!t) continue;
    const CURLcode result = message->data.result;
    if (result == CURLE_COULDNT_CONNECT && retryConnection(*t)) continue;
    {
      std::lock_guard lock(t->request->mutex);
      RequestObject& r = *t->request;
      r.transferFinished = true;
      if (result != CURLE_OK && r.error == 0) r.error = errorFromCurl(result);
      if (result == CURLE_OK && !r.headersComplete && r.error == 0) r.error = win32::winhttpInvalidServerResponse;
    }
    detach(*t);
  }
}

auto TransferEngine::Impl::closingConfirmer(RequestObject& r) -> Confirmer {
  std::lock_guard lock(r.mutex);
  if (!r.closed || !r.session->async || (r.started && !r.transferFinished)) return Confirmer::engine;
  if (r.callbacksRunning == 0) return Confirmer::caller;
  r.closingHeld = true;
  return Confirmer::lastCallback;
}

void TransferEngine::Impl::confirmClosing(std::shared_ptr<HandleObject> handle) {
  Notification n;
  n.handle = std::move(handle);
  n.status = callbackStatus::handleClosing;
  // The finished transfer's record, which holds the request and with it the session, goes at
  // the engine's next turn: posting for it would wake an idle engine only to drop it. A wait for
  // the sessions to end asks for that turn (`sweepClosedTransfers`).
  deliver(n);
}

// Finished transfers whose request confirmed its closing in the call.
void TransferEngine::Impl::dropClosedFinished() {
  std::erase_if(transfers, [](const std::unique_ptr<Transfer>& t) {
    if (t->easy) return false;
    std::lock_guard lock(t->request->mutex);
    return t->request->closed;
  });
}

void TransferEngine::Impl::close(const std::shared_ptr<HandleObject>& handle, bool notify,
                                 std::chrono::milliseconds delay) {
  if (handle->kind == HandleKind::request) {
    auto* request = static_cast<RequestObject*>(handle.get());
    auto it =
        std::find_if(transfers.begin(), transfers.end(), [&](const auto& t) { return t->request.get() == request; });
    if (it != transfers.end()) {
      detach(**it);
      transfers.erase(it);
    }
  }
  if (!notify) return;
  Notification n;
  n.handle = handle;
  n.status = callbackStatus::handleClosing;
  n.due = Clock::now() + delay;
  delayed.push_back(std::move(n));
}

void TransferEngine::Impl::deliver(Notification& n) {
  StatusCallback callback = nullptr;
  std::uint32_t mask = 0;
  std::uintptr_t context = 0;
  {
    std::lock_guard lock(n.handle->mutex);
    if (n.status != callbackStatus::handleClosing && n.handle->closed) return;
    callback = n.handle->callback;
    mask = n.handle->notificationMask;
    context = n.handle->context;
    if (!callback || (mask & n.status) == 0) return;
    ++n.handle->callbacksRunning;
  }
  struct Returned {
    const std::shared_ptr<HandleObject>& handle;
    ~Returned() {
      bool confirm = false;
      {
        std::lock_guard lock(handle->mutex);
        confirm = --handle->callbacksRunning == 0 && std::exchange(handle->closingHeld, false);
      }
      if (confirm) confirmClosing(handle);
    }
  } returned{n.handle};
  std::uint32_t count = n.completion.count;
  AsyncResult error = n.completion.error;
  switch (n.status) {
    case callbackStatus::readComplete:
      callback(n.handle.get(), context, n.status, n.buffer, count);
      break;
    case callbackStatus::dataAvailable:
    case callbackStatus::writeComplete:
      callback(n.handle.get(), context, n.status, &count, sizeof count);
      break;
    case callbackStatus::requestError:
      callback(n.handle.get(), context, n.status, &error, sizeof error);
      break;
    default:
      callback(n.handle.get(), context, n.status, nullptr, 0);
      break;
  }
}

void TransferEngine::Impl::runDueTasks() {
  // Only tasks asked for before this turn: one that a task asks for, due at once, runs in the next
  // turn (which follows without a sleep), after this one's transfers had their run.
  std::uint64_t before = 0;
  {
    std::lock_guard lock(mutex);
    before = nextTimedId;
  }
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex);
      auto first = timed.end();
      for (auto it = timed.begin(); it != timed.end(); ++it) {
        if (it->id < before && (first == timed.end() || it->at < first->at)) first = it;
      }
      if (first == timed.end() || platform::waitSliceUntil(first->at).count() != 0) return;
      task = std::move(first->task);
      timed.erase(first);
    }
    // Outside the lock: the task may post, start transfers or ask for more tasks.
    task();
  }
}

void TransferEngine::Impl::loop() {
  std::vector<Notification>& outbox = turnOutbox;
  std::vector<std::function<void()>>& work = turnWork;
  std::vector<std::shared_ptr<RequestObject>>& active = turnActive;
  for (;;) {
    // First, so that what the due tasks post runs with the commands of this turn.
    runDueTasks();
    bool stopping = false;
    bool tasksPending = false;
    {
      std::lock_guard lock(mutex);
      work.swap(commands);
      stopping = stopRequested;
      tasksPending = !timed.empty();
    }
    for (auto& command : work) command();
    // Dropping the commands may release the last handle of the session; that is why the engine
    // mutex is not held here.
    work.clear();
    dropClosedFinished();
    if (stopping && transfers.empty() && delayed.empty() && !tasksPending) {
      endSessionsGoneThisTurn();
      std::lock_guard lock(mutex);
      if (commands.empty()) return;
      continue;
    }

    int running = 0;
    curl_multi_perform(multi, &running);
    collectFinished();
    const auto timeoutWait = checkTimeouts();
    auto next = Clock::now() + timeoutWait;

    active.reserve(transfers.size());
    for (auto& t : transfers) active.push_back(t->request);
    for (auto& request : active) advance(request, outbox);
    for (auto& n : outbox) deliver(n);
    outbox.clear();
    active.clear();

    const auto now = Clock::now();
    while (!delayed.empty()) {
      auto due =
          std::min_element(delayed.begin(), delayed.end(), [](const auto& a, const auto& b) { return a.due < b.due; });
      if (due->due > now) {
        next = std::min(next, due->due);
        break;
      }
      Notification n = std::move(*due);
      delayed.erase(due);
      deliver(n);
    }
    endSessionsGoneThisTurn();

    long curlTimeout = -1;
    curl_multi_timeout(multi, &curlTimeout);
    auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    if (curlTimeout >= 0) waitMs = std::min<long long>(waitMs, curlTimeout);
    waitMs = std::clamp<long long>(waitMs, 0, idlePollMs);
    // With nothing watched in flight and nothing delayed, only a command (which wakes the poll),
    // curl's own timer or a timed task has anything for the loop to do; the kept connections and
    // the held answers are not watched.
    if (!watching() && delayed.empty())
      waitMs = curlTimeout >= 0 ? std::min<long>(curlTimeout, idlePollMs) : idlePollMs;
    {
      std::lock_guard lock(mutex);
      if (!timed.empty()) {
        const auto first =
            std::min_element(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        waitMs = std::min<long long>(waitMs, platform::waitSliceUntil(first->at).count());
      }
      // Posted during this turn (by a callback or a task): their wake-up would end the wait at
      // once anyway; the thread goes on without it.
      if (!commands.empty()) waitMs = 0;
    }
    int ready = 0;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), &ready);
    // A wait that no connection ended: the thread slept until a time or another thread's word.
    if (waitMs > 0 && ready == 0) sleeps.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace murmurquill::platform::http
