#include "platform/http/TransferEngine.h"

#include "platform/http/TransferEngineImpl.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>
#include <stdexcept>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/http/HttpSessionCount.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::http {
namespace {

std::once_flag curlInitOnce;

void initCurl() {
  std::call_once(curlInitOnce, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("HTTP library unavailable");
  });
}

}  // namespace

namespace {

// A share of these kinds of data, used on one engine's thread only: no lock callbacks needed.
CURLSH* newShare(std::initializer_list<curl_lock_data> kinds) {
  CURLSH* share = curl_share_init();
  if (!share) return nullptr;
  for (const curl_lock_data kind : kinds) {
    if (curl_share_setopt(share, CURLSHOPT_SHARE, kind) != CURLSHE_OK) {
      curl_share_cleanup(share);
      return nullptr;
    }
  }
  return share;
}

// The shared engines, one per list of extra trusted certificates, and the count of their threads.
// Never destroyed: engine threads may still run while the process exits.
struct SharedEngines {
  struct Entry {
    std::vector<std::string> extraTrustedCaPem;
    std::shared_ptr<TransferEngine> engine;
    std::size_t sessions = 0;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
  bool exiting = false;
  std::size_t threads = 0;  // shared engine threads still running, retired ones included
  std::condition_variable threadEnded;
};

SharedEngines& sharedEngines() {
  static auto* engines = new SharedEngines();
  return *engines;
}

// A transfer thread cut off by the process exit in the middle of TLS and libcurl clean-up would
// crash in it. At a normal exit, give the sessions that are closing a short, bounded time to
// finish, then end the shared engines that serve no session (closing their kept connections).
// Registered after the TLS library's own exit hook, so this runs first.
void endTransferThreadsAtExit() {
  (void)waitForNoActiveSessions(std::chrono::seconds(2));
  SharedEngines& shared = sharedEngines();
  std::vector<std::shared_ptr<TransferEngine>> ending;
  std::unique_lock lock(shared.mutex);
  shared.exiting = true;
  std::erase_if(shared.entries, [&](SharedEngines::Entry& entry) {
    if (entry.sessions != 0) return false;
    ending.push_back(std::move(entry.engine));
    return true;
  });
  lock.unlock();
  for (auto& engine : ending) engine->requestStop();
  ending.clear();
  lock.lock();
  shared.threadEnded.wait_for(lock, std::chrono::seconds(2), [&] { return shared.threads <= shared.entries.size(); });
}

void registerExitHook() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(endTransferThreadsAtExit); });
}

}  // namespace

TransferEngine::TransferEngine(bool shared) : shared_(shared), impl_(std::make_unique<Impl>()) {}

TransferEngine::~TransferEngine() = default;

std::shared_ptr<TransferEngine> TransferEngine::launch(bool shared) {
  std::shared_ptr<TransferEngine> engine(new TransferEngine(shared));
  engine->impl_->multi = curl_multi_init();
  if (!engine->impl_->multi) throw std::runtime_error("HTTP transfer engine unavailable");
  // Without it every connection makes a full handshake, which is slower but no less safe.
  engine->impl_->tlsSessions = newShare({CURL_LOCK_DATA_SSL_SESSION});
  // Detached: the thread owns its engine and ends with the engine's loop; who needs its end waits
  // on the count of the shared engines' threads or on the session's end, which it marks last.
  platform::startThread(platform::ThreadRole::http, [engine]() mutable {
    const bool shared = engine->shared_;
    engine->impl_->thread = std::this_thread::get_id();
    engine->impl_->loop();
    engine.reset();
    // The thread is detached: free its TLS library state now rather than in a thread-exit
    // hook that a process exit can overtake.
    OPENSSL_thread_stop();
    if (shared) {
      SharedEngines& engines = sharedEngines();
      std::lock_guard lock(engines.mutex);
      --engines.threads;
      engines.threadEnded.notify_all();
    } else {
      sessionEnded();
    }
  }).detach();
  return engine;
}

std::shared_ptr<TransferEngine> TransferEngine::forSession(bool async,
                                                           const std::vector<std::string>& extraTrustedCaPem) {
  initCurl();
  registerExitHook();
  if (async) {
    SharedEngines& shared = sharedEngines();
    std::unique_lock lock(shared.mutex);
    if (!shared.exiting) {
      for (auto& entry : shared.entries) {
        if (entry.extraTrustedCaPem != extraTrustedCaPem) continue;
        ++entry.sessions;
        sessionStarted();
        return entry.engine;
      }
      // Test runs bring a new authority each; the engine of a list nobody uses any more goes.
      std::vector<std::shared_ptr<TransferEngine>> retired;
      std::erase_if(shared.entries, [&](SharedEngines::Entry& entry) {
        if (entry.extraTrustedCaPem.empty() || entry.sessions != 0) return false;
        retired.push_back(std::move(entry.engine));
        return true;
      });
      for (auto& engine : retired) engine->requestStop();
      ++shared.threads;
      std::shared_ptr<TransferEngine> engine;
      try {
        engine = launch(true);
      } catch (...) {
        --shared.threads;
        throw;
      }
      shared.entries.push_back({extraTrustedCaPem, engine, 1});
      sessionStarted();
      return engine;
    }
    // Sessions opened while the process exits get an engine of their own, which ends with them.
  }
  sessionStarted();
  try {
    return launch(false);
  } catch (...) {
    sessionEnded();
    throw;
  }
}

std::shared_ptr<void> TransferEngine::newCookieJar() {
  // Only one session's transfers use it, all on its engine's thread. Its TLS sessions go with its
  // cookies: a transfer that keeps cookies has room for this share only.
  CURLSH* share = newShare({CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_SSL_SESSION});
  if (!share) return nullptr;
  return std::shared_ptr<void>(share, [](void* handle) { curl_share_cleanup(static_cast<CURLSH*>(handle)); });
}

void TransferEngine::sweepClosedTransfers() {
  SharedEngines& shared = sharedEngines();
  std::vector<std::shared_ptr<TransferEngine>> engines;
  {
    std::lock_guard lock(shared.mutex);
    for (const auto& entry : shared.entries) engines.push_back(entry.engine);
  }
  for (auto& engine : engines) engine->impl_->post([] {});
}

void TransferEngine::closeIdleEngines() {
  SharedEngines& shared = sharedEngines();
  std::vector<std::shared_ptr<TransferEngine>> idle;
  {
    std::lock_guard lock(shared.mutex);
    std::erase_if(shared.entries, [&](SharedEngines::Entry& entry) {
      if (entry.sessions != 0) return false;
      idle.push_back(std::move(entry.engine));
      return true;
    });
  }
  for (auto& engine : idle) engine->requestStop();
}

void TransferEngine::sessionClosed() {
  if (!shared_) return requestStop();
  SharedEngines& shared = sharedEngines();
  std::shared_ptr<TransferEngine> ending;
  {
    std::lock_guard lock(shared.mutex);
    for (auto it = shared.entries.begin(); it != shared.entries.end(); ++it) {
      if (it->engine.get() != this) continue;
      if (--it->sessions == 0 && shared.exiting) {
        ending = std::move(it->engine);
        shared.entries.erase(it);
      }
      break;
    }
  }
  if (ending) ending->requestStop();
  if (impl_->thread.load() == std::this_thread::get_id()) {
    ++impl_->sessionsGoneThisTurn;  // counted out at the end of the turn
    return;
  }
  sessionEnded();
}

void TransferEngine::startTransfer(std::shared_ptr<RequestObject> request) {
  impl_->post([impl = impl_.get(), request = std::move(request)]() mutable { impl->start(std::move(request)); });
}

void TransferEngine::kick(std::shared_ptr<RequestObject> request) {
  impl_->post([impl = impl_.get(), request = std::move(request)] {
    std::vector<Notification> outbox;
    impl->advance(request, outbox);
    for (auto& n : outbox) Impl::deliver(n);
  });
}

void TransferEngine::begun(std::shared_ptr<RequestObject> request, std::unique_lock<std::mutex>& lock) {
  const Operation operation = request->pending;
  // A held answer's receive resumes the paused transfer, on the engine's thread; its completion
  // follows there, also when the answer came before the pause (the caller asked off that thread
  // and may hold its own lock over the call).
  const bool held = operation == Operation::receive && request->holdResponse;
  if (impl_->thread.load() == std::this_thread::get_id() || operation == Operation::write || held) {
    lock.unlock();
    return kick(std::move(request));
  }
  Notification n;
  const bool completed = !request->closed && Impl::complete(*request, n);
  // A read that empties a paused receive's buffer lets libcurl go on; only the engine may say so.
  const bool engineNeeded = request->receivePaused || request->sendPaused;
  lock.unlock();
  if (completed) {
    n.handle = request;
    Impl::deliver(n);
  }
  if (engineNeeded) kick(std::move(request));
}

void TransferEngine::closeHandle(std::shared_ptr<HandleObject> handle, bool notify) {
  std::chrono::milliseconds delay{0};
  if (handle->kind == HandleKind::request)
    delay = static_cast<RequestObject*>(handle.get())->session->overrides.handleClosingDelay;
  if (handle->kind == HandleKind::connection)
    delay = static_cast<ConnectionObject*>(handle.get())->session->overrides.handleClosingDelay;
  if (handle->kind == HandleKind::session)
    delay = static_cast<SessionObject*>(handle.get())->overrides.handleClosingDelay;
  // As the system HTTP API may, a request with nothing left in flight confirms its closing on the
  // caller's thread (or the thread of its callback still running), so a caller waiting for the
  // confirmation does not wait for a turn of the engine.
  if (notify && delay.count() == 0 && handle->kind == HandleKind::request &&
      impl_->thread.load() != std::this_thread::get_id()) {
    switch (Impl::closingConfirmer(*static_cast<RequestObject*>(handle.get()))) {
      case Impl::Confirmer::caller:
        return Impl::confirmClosing(std::move(handle));
      case Impl::Confirmer::lastCallback:
        return;
      case Impl::Confirmer::engine:
        break;
    }
  }
  impl_->post([impl = impl_.get(), handle = std::move(handle), notify, delay] { impl->close(handle, notify, delay); });
}

void TransferEngine::requestStop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopRequested = true;
  }
  curl_multi_wakeup(impl_->multi);
}

std::uint64_t TransferEngine::runAt(std::chrono::steady_clock::time_point at, std::function<void()> task) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(impl_->mutex);
    id = impl_->nextTimedId++;
    impl_->timed.push_back({id, at, std::move(task)});
  }
  // On its own thread the loop looks at the list before it sleeps; any other thread may have
  // caught it asleep until a later time.
  if (impl_->thread.load() != std::this_thread::get_id()) curl_multi_wakeup(impl_->multi);
  return id;
}

bool TransferEngine::cancelTimed(std::uint64_t id) {
  std::function<void()> task;
  {
    std::lock_guard lock(impl_->mutex);
    const auto it = std::find_if(impl_->timed.begin(), impl_->timed.end(), [&](const auto& t) { return t.id == id; });
    if (it == impl_->timed.end()) return false;
    task = std::move(it->task);
    impl_->timed.erase(it);
  }
  // What the task holds (a session, a caller's state) goes where the rest of it would have.
  impl_->post([task = std::move(task)]() mutable { task = nullptr; });
  return true;
}

std::uint64_t TransferEngine::sleeps() const { return impl_->sleeps.load(std::memory_order_relaxed); }

bool TransferThreadTask::cancel() const {
  const auto engine = engine_.lock();
  return engine && id_ != 0 && engine->cancelTimed(id_);
}

TransferThreadTask runOnTransferThreadAt(Handle handle, std::chrono::steady_clock::time_point at,
                                         std::function<void()> task) {
  win32Error error = 0;
  auto session = resolveHandle<SessionObject>(handle, HandleKind::session, error);
  if (session && !session->async) error = win32::winhttpIncorrectHandleType;
  if (!session || error != 0) {
    setLastError(error);
    return {};
  }
  auto engine = session->engine;
  // The session (and with it the engine) lives as long as the task may still run.
  const std::uint64_t id = engine->runAt(at, [session = std::move(session), task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // Nothing of a caller may take the transfer thread down.
    }
  });
  setLastError(win32::success);
  return {engine, id};
}

void closeIdleConnections() { TransferEngine::closeIdleEngines(); }

}  // namespace murmurquill::platform::http
