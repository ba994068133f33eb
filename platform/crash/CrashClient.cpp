#include "platform/crash/CrashClient.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/crash/Dsn.h"
#include "platform/crash/Envelope.h"
#include "platform/crash/EnvelopeCache.h"
#include "platform/crash/FatalSignalHandler.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::crash {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::int64_t nowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool isDelivered(int status) { return status >= 200 && status < 300; }
// A refusal is final: the same envelope would be refused again.
bool isRefused(int status) { return status >= 400 && status < 500 && status != 429; }

}  // namespace

struct CrashClient::Impl : std::enable_shared_from_this<CrashClient::Impl> {
  CrashOptions options;
  Dsn dsn;
  EnvelopeCache cache;

  std::mutex scopeMutex;
  json tags = json::object();
  json extras = json::object();
  std::string crashEventId;  // reserved for the fatal-signal report of this run

  std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<fs::path> queue;
  bool busy = false;
  bool stopping = false;
  bool abandoned = false;  // shutdown time-out passed: leave the rest in the cache
  // The worker runs only while envelopes wait: at rest the client holds no thread, and the next
  // envelope starts another.
  bool workerRunning = false;
  bool suspended = false;  // the service could not be reached or asked to back off
  std::thread worker;

  Impl(CrashOptions o, Dsn d)
      : options(std::move(o)),
        dsn(std::move(d)),
        cache(options.databasePath / "cache",
              CacheLimits{options.cacheMaxItems, options.cacheMaxBytes, options.cacheMaxAge}) {}

  std::shared_ptr<const detail::FatalSignalReport> prepareSignalReport() {
    json prefix = json::object();
    {
      std::lock_guard lock(scopeMutex);
      prefix["event_id"] = crashEventId;
      if (!tags.empty()) prefix["tags"] = tags;
      if (!extras.empty()) prefix["extra"] = extras;
    }
    prefix["platform"] = "native";
    prefix["level"] = "fatal";
    prefix["release"] = options.release;
    prefix["environment"] = options.environment;
    json images = loadedImages();
    // The handler's buffer is fixed; keep the module list well inside it.
    while (images.size() > 1 && images.dump().size() > 160 * 1024) images.erase(images.size() - 1);
    prefix["debug_meta"]["images"] = std::move(images);
    std::string text = prefix.dump(-1, ' ', false, json::error_handler_t::replace);
    text.pop_back();  // the closing brace; the handler adds the rest of the members
    auto report = std::make_shared<detail::FatalSignalReport>();
    report->cacheFolder = cache.folder().string();
    report->eventId = crashEventId;
    report->payloadPrefix = std::move(text);
    return report;
  }

  void enqueue(fs::path file) {
    {
      std::lock_guard lock(queueMutex);
      if (suspended || stopping) return;  // stays in the cache for the next start
      queue.push_back(std::move(file));
      startWorkerLocked();
    }
    queueChanged.notify_all();
  }

  void startWorkerLocked() {
    if (workerRunning) return;
    // A worker that found the queue empty has let go of the lock for good: the join only waits
    // for its last return.
    if (worker.joinable()) worker.join();
    try {
      worker = platform::startThread(platform::ThreadRole::worker, [self = shared_from_this()] { self->run(); });
      workerRunning = true;
    } catch (const std::system_error&) {
      // The envelope stays queued and cached: the next one tries again, or the next start.
    }
  }

  void sendOne(const fs::path& file) {
    const auto body = EnvelopeCache::read(file);
    if (!body) return;  // gone already
    int status = 403;
    if (!options.sendGate || options.sendGate()) {
      status = options.transport->send(EnvelopeRequest{dsn.envelopeUrl(), dsn.authHeader(clientName), *body});
    }
    std::error_code ec;
    if (isDelivered(status) || isRefused(status) || !options.offlineCaching) {
      fs::remove(file, ec);
      return;
    }
    std::lock_guard lock(queueMutex);
    suspended = true;
    queue.clear();
  }

  std::string capture(CrashEvent event) {
    Impl& impl = *this;
    json& j = event.json();
    if (!j.is_object()) return {};
    if (!j.contains("event_id") || !j["event_id"].is_string()) j["event_id"] = newUuid();
    if (!j.contains("release")) j["release"] = impl.options.release;
    if (!j.contains("environment")) j["environment"] = impl.options.environment;
    {
      std::lock_guard lock(impl.scopeMutex);
      for (const auto& [k, v] : impl.tags.items()) {
        if (!j["tags"].contains(k)) j["tags"][k] = v;
      }
      for (const auto& [k, v] : impl.extras.items()) {
        if (!j["extra"].contains(k)) j["extra"][k] = v;
      }
    }
    if (impl.options.beforeSend) {
      auto kept = impl.options.beforeSend(std::move(event));
      if (!kept) return {};
      event = std::move(*kept);
    }
    std::string eventId = event.eventId();
    if (eventId.empty()) eventId = newUuid();
    const std::string envelope = serializeEnvelope(eventId, event.serialize());
    auto stored = impl.cache.store(nowUnixMs(), eventId, envelope);
    if (!stored) return {};
    impl.enqueue(std::move(*stored));
    return eventId;
  }

  void run() {
    std::unique_lock lock(queueMutex);
    while (!abandoned && !queue.empty()) {
      fs::path next = std::move(queue.front());
      queue.pop_front();
      busy = true;
      lock.unlock();
      sendOne(next);
      lock.lock();
      busy = false;
      queueChanged.notify_all();
    }
    workerRunning = false;
    queueChanged.notify_all();
  }
};

namespace {
std::mutex runningMutex;
std::shared_ptr<CrashClient::Impl> running;
}  // namespace

int CrashClient::start(CrashOptions options, std::unique_ptr<CrashClient>& client) {
  client.reset();
  const auto dsn = parseDsn(options.dsn);
  if (!dsn) return startResult::invalidDsn;
  std::lock_guard guard(runningMutex);
  if (running) return startResult::alreadyRunning;
  // Crash reports hold what the process had in memory: the user's alone, as the profile is,
  // including folders an earlier version left readable by others.
  if (!makeEnvelopeFolderPrivate(options.databasePath) || !makeEnvelopeFolderPrivate(options.databasePath / "cache")) {
    return startResult::databaseUnavailable;
  }
  if (!options.transport) options.transport = makeHttpCrashTransport();
  auto impl = std::make_shared<Impl>(std::move(options), *dsn);
  impl->crashEventId = newUuid();
  impl->cache.trim(nowUnixMs());
  {
    std::lock_guard lock(impl->queueMutex);
    for (auto& file : impl->cache.list()) impl->queue.push_back(std::move(file));
    if (!impl->queue.empty()) impl->startWorkerLocked();
  }
  if (impl->options.handleFatalSignals) detail::installFatalSignalHandlers(impl->prepareSignalReport());
  running = impl;
  client.reset(new CrashClient(impl));
  return startResult::ok;
}

CrashClient::CrashClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

CrashClient::~CrashClient() {
  {
    std::lock_guard guard(runningMutex);
    if (running == impl_) running.reset();
  }
  if (impl_->options.handleFatalSignals) detail::removeFatalSignalHandlers();
  std::unique_lock lock(impl_->queueMutex);
  impl_->stopping = true;
  impl_->queueChanged.notify_all();
  const bool done =
      impl_->queueChanged.wait_for(lock, impl_->options.shutdownTimeout, [&] { return !impl_->workerRunning; });
  if (!done) impl_->abandoned = true;
  lock.unlock();
  // No envelope starts a worker once `stopping` is set, so `worker` no longer changes.
  if (done) {
    if (impl_->worker.joinable()) impl_->worker.join();
  } else {
    // A send is still in flight; its thread keeps the client's state alive and ends after it.
    impl_->worker.detach();
  }
}

void CrashClient::setTag(std::string_view key, std::string_view value) {
  {
    std::lock_guard lock(impl_->scopeMutex);
    impl_->tags[std::string(key)] = std::string(value);
  }
  if (impl_->options.handleFatalSignals) detail::updateFatalSignalReport(impl_->prepareSignalReport());
}

void CrashClient::setExtra(std::string_view key, std::string_view value) {
  {
    std::lock_guard lock(impl_->scopeMutex);
    impl_->extras[std::string(key)] = std::string(value);
  }
  if (impl_->options.handleFatalSignals) detail::updateFatalSignalReport(impl_->prepareSignalReport());
}

std::string CrashClient::capture(CrashEvent event) { return impl_->capture(std::move(event)); }

bool CrashClient::flush(std::chrono::milliseconds bound) {
  std::unique_lock lock(impl_->queueMutex);
  return impl_->queueChanged.wait_for(lock, bound, [&] { return impl_->queue.empty() && !impl_->busy; });
}

std::string captureEvent(CrashEvent event) {
  std::shared_ptr<CrashClient::Impl> impl;
  {
    std::lock_guard guard(runningMutex);
    impl = running;
  }
  if (!impl) return {};
  return impl->capture(std::move(event));
}

bool flushEvents(std::chrono::milliseconds bound) {
  std::shared_ptr<CrashClient::Impl> impl;
  {
    std::lock_guard guard(runningMutex);
    impl = running;
  }
  if (!impl) return true;
  std::unique_lock lock(impl->queueMutex);
  return impl->queueChanged.wait_for(lock, bound, [&] { return impl->queue.empty() && !impl->busy; });
}

}  // namespace murmurquill::platform::crash
