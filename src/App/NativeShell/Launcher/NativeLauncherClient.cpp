/*
 * Keeps a running application linked to its launcher over a named pipe. Public calls set pending
 * flags or queue requests under one mutex and wake a single worker, which does the pipe work. Each
 * cycle connects if needed, reads the launcher's state, sends pending reports and at most one
 * queued request, then reads the state again. Results return through the UI executor to callbacks
 * and observers. When the launcher is gone, connecting starts a new one or links to one already
 * serving the activation pipe. A failed cycle drops the connection, and a later one builds it
 * again.
 */
#include "App/NativeShell/Launcher/NativeLauncherClient.h"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <thread>

#include "App/NativeShell/Launcher/LauncherAnswers.h"
#include "App/NativeShell/Launcher/LauncherIdentity.h"
#include "App/Startup/LauncherEndpoints.h"
#include "App/Startup/StartupMilestones.h"
#include "App/Runtime/NativeApplicationRecovery.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Utf.h"
#include "platform/crypto/CodeSignature.h"
#include "platform/ipc/MessagePipe.h"
#include "platform/ipc/NamedPipe.h"
#include "platform/process/JobObject.h"
#include "platform/process/ProcessInfo.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

namespace fs = std::filesystem;
namespace ipc = platform::ipc;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t maxQueuedRequests = 64;
constexpr std::size_t maxReadBuffer = 1048576;
constexpr std::size_t readChunk = 4096;
// The activation pipe's message size, as the launcher serves it.
constexpr std::size_t activationMessageLimit = 65536;
constexpr std::chrono::milliseconds requestTimeout = 5000ms;
constexpr std::chrono::milliseconds activationTimeout = 120000ms;
constexpr std::chrono::milliseconds connectWindow = 5000ms;
constexpr std::chrono::milliseconds connectRetry = 25ms;
constexpr std::chrono::seconds firstUpdateCheck = 3s;
constexpr std::chrono::seconds updateCheckInterval = 1800s;
constexpr std::string_view pipePrefix = "\\\\.\\pipe\\MurmurQuill.Launcher.";
constexpr std::string_view runtimeJobPrefix = "Local\\MurmurQuill.Runtime.";

bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Empty text passes, which lets validate accept a connection without a creation time;
// verifyLauncherProcess then fills it in.
bool isDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Throws unless the fields agree with one another: for process 42 the pipe name must be the prefix
// followed by "42." and the same 32-digit nonce. Because of this check, connect can convert the
// nonce and job name without a fallback.
void validate(const LauncherEnvironment& e) {
  // A value that is not UTF-16 is as invalid as a malformed one.
  const std::string nonce = platform::utf16ToUtf8(e.nonce).value_or(std::string());
  const std::string pipe = platform::utf16ToUtf8(e.pipeName).value_or(std::string());
  const std::optional<std::string> convertedJob = platform::utf16ToUtf8(e.runtimeJobName);
  const std::string job = convertedJob.value_or(std::string());
  const bool valid = convertedJob && e.launcherExecutable.is_absolute() && e.launcherProcessId != 0 &&
                     nonce.size() == 32 && e.nonce.size() == 32 && isLowerHex(nonce) &&
                     pipe == std::string(pipePrefix) + std::to_string(e.launcherProcessId) + "." + nonce &&
                     job.starts_with(runtimeJobPrefix) &&
                     (e.backendEnvironment == "test" || e.backendEnvironment == "production") &&
                     isDigits(e.launcherCreationTime);
  if (!valid) throw std::invalid_argument("Invalid native Launcher connection");
}

struct QueuedRequest {
  std::string method;
  json params;
  std::unique_ptr<INativeLauncherCallback> callback;
};

}  // namespace

struct NativeLauncherClient::Impl : std::enable_shared_from_this<NativeLauncherClient::Impl> {
  Impl(ISerialExecutor& ui, LauncherEnvironment e, std::shared_ptr<NativeApplicationRecovery> r, fs::path host)
      : uiExecutor(ui), environment(std::move(e)), recovery(std::move(r)), hostExecutable(std::move(host)) {}

  ISerialExecutor& uiExecutor;
  LauncherEnvironment environment;
  std::shared_ptr<NativeApplicationRecovery> recovery;
  // The running program whose signer a new launcher must share; empty: this process's image.
  fs::path hostExecutable;
  // Passed to reserveAdoptionAttempt, while cancel serves the pipe waits and polls; stop sets
  // both.
  std::stop_source stopSource;
  ObserverList<INativeLauncherObserver> observers;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<QueuedRequest> queue;
  std::string pendingChannel;
  // `started`: `start` was called; `running`: its worker thread exists. A refused start leaves
  // the worker wanted, and the next report or request starts it again.
  bool stopped = false, started = false, running = false, readinessPending = false, wakeRequested = false,
       healthPending = false, exitAnnounced = false;
  std::thread worker;
  ipc::CancelEvent cancel;

  // Worker only.
  std::unique_ptr<ipc::PipeConnection> pipe;
  // Set once the process id has been matched to the launcher. It survives resetConnection, so
  // reconnecting does not repeat the match.
  std::optional<platform::process::ProcessHandle> launcherHandle;
  bool launcherLost = false;
  std::string readBuffer, runId, reportedChannel;
  std::uint64_t requestCounter = 0;
  bool readinessAccepted = false, healthAccepted = false;

  void runWorker();
  void cycle(std::optional<QueuedRequest>& request, bool& sent, std::chrono::steady_clock::time_point& nextCheck);
  void connect();
  std::optional<platform::process::JobObject> runtimeJob;
  void verifyLauncherProcess();
  void adoptLauncher();
  // `why`: what kept this process from starting a launcher of its own.
  bool linkRecordsLauncher(const char* why);
  void throwIfAdoptionCancelled();
  json sendRequest(const std::string& method, json params);
  void reportPendingState(bool activationRequested);
  void resetConnection();
  void enqueue(QueuedRequest request);
  // Leads from the worker or a caller's thread to deliverResult on the UI executor, passing Impl
  // as a weak reference. Callers release the mutex first, since deliverResult takes it.
  void post(json state, std::unique_ptr<INativeLauncherCallback> callback, NativeLauncherResult result) {
    postWeakMember(uiExecutor, weak_from_this(), &Impl::deliverResult, std::move(state), std::move(callback), result);
  }
  void deliverResult(json state, std::unique_ptr<INativeLauncherCallback> callback, NativeLauncherResult result);
  // Under the lock. True when the worker runs (started now, or before); false while `start` was
  // not called, after `stop`, or when the system refused the thread.
  bool startWorkerLocked();
  // The caller must hold the mutex, as startWorkerLocked requires. The flag makes a signal that
  // arrives while the worker is busy count at its next wait.
  void signal() {
    wakeRequested = true;
    startWorkerLocked();
    wake.notify_one();
  }
};

bool NativeLauncherClient::Impl::startWorkerLocked() {
  if (!started || stopped) return false;
  if (running) return true;
  try {
    worker = platform::startThread(platform::ThreadRole::worker, [this] { runWorker(); });
  } catch (const std::system_error& e) {
    writeRecordingDiagnostic("stage=launcher_link result=worker_refused reason=", e.what());
    return false;
  }
  running = true;
  return true;
}

void NativeLauncherClient::Impl::deliverResult(json state, std::unique_ptr<INativeLauncherCallback> callback,
                                               NativeLauncherResult result) {
  {
    std::lock_guard lock(mutex);
    // A result posted before stop may arrive after it; its callback is then destroyed without
    // being called.
    if (stopped) return;
  }
  // A null state marks a post that carries only a callback result. The lock is already released,
  // so observers and callbacks can call back into the client.
  if (!state.is_null()) observers.notify(&INativeLauncherObserver::onLauncherStateChanged, state);
  if (callback) callback->onLauncherResult(result);
}

void NativeLauncherClient::Impl::enqueue(QueuedRequest request) {
  std::unique_lock lock(mutex);
  if (stopped) return;  // dropped with its callback, uncalled
  // With 64 requests waiting, the next one is rejected rather than stored.
  if (queue.size() >= maxQueuedRequests) {
    lock.unlock();
    post(json(), std::move(request.callback), NativeLauncherResult::rejected);
    return;
  }
  queue.push_back(std::move(request));
  // Before start, requests simply wait in the queue. The lock has been held since the push, so the
  // back element is this very request.
  if (started && !startWorkerLocked()) {
    // No worker to send it: answered at once rather than left waiting for a start that may never
    // come; the reports already pending wait for the next one.
    QueuedRequest refused = std::move(queue.back());
    queue.pop_back();
    lock.unlock();
    post(json{{"kind", "unavailable"}}, std::move(refused.callback), NativeLauncherResult::rejected);
    return;
  }
  wake.notify_one();
}

// Forgets what belongs to one connection. The launcher's identity, the job and requestCounter
// stay, so a reconnect goes to the same process and request ids keep rising. Runs on the worker,
// or after it has been joined.
void NativeLauncherClient::Impl::resetConnection() {
  pipe.reset();
  readBuffer.clear();
  runId.clear();
  reportedChannel.clear();
  readinessAccepted = false;
  healthAccepted = false;
}

// Settles whether the recorded process id still names the launcher: a handle is kept, launcherLost
// is set, or an exception says that neither could be established. Ids are reused, so the creation
// time is compared as well.
void NativeLauncherClient::Impl::verifyLauncherProcess() {
  if (launcherHandle || launcherLost) return;
  platform::win32Error error = platform::win32::success;
  auto handle = platform::process::ProcessHandle::open(environment.launcherProcessId, &error);
  if (!handle) {
    // An id that no longer exists means a lost launcher only when a creation time was recorded;
    // without one, nothing has yet tied the id to the launcher.
    if (error == platform::win32::invalidParameter && !environment.launcherCreationTime.empty()) {
      launcherLost = true;
      return;
    }
    throw std::runtime_error("Launcher process identity unavailable");
  }
  const std::string text = queryProcessCreationTime(*handle);
  if (!environment.launcherCreationTime.empty()) {
    // The id now names another process: the launcher is gone, whatever that process runs.
    if (text != environment.launcherCreationTime) {
      launcherLost = true;
      return;
    }
    // An ended launcher with the right creation time is kept as a handle, and adoptLauncher
    // notices the end through hasEnded; its image path is not asked for.
    if (handle->hasEnded()) {
      launcherHandle = std::move(handle);
      return;
    }
  }
  auto image = platform::process::processImagePath(environment.launcherProcessId);
  std::error_code ec;
  if (!image || !fs::equivalent(*image, environment.launcherExecutable, ec) || ec) {
    throw std::runtime_error("Launcher image mismatch");
  }
  environment.launcherCreationTime = text;
  launcherHandle = std::move(handle);
}

void NativeLauncherClient::Impl::throwIfAdoptionCancelled() {
  std::lock_guard lock(mutex);
  if (exitAnnounced || stopped) throw std::runtime_error("Launcher adoption cancelled");
}

// Replaces a launcher that is gone, and does nothing while the known one runs. It waits out the
// delay given by recovery, checks the executable's signature, starts it with a fresh nonce, then
// rewrites environment so that connect goes on with the new process as if it had been given at
// creation.
void NativeLauncherClient::Impl::adoptLauncher() {
  if (!launcherLost && !(launcherHandle && launcherHandle->hasEnded())) return;
  throwIfAdoptionCancelled();
  if (!recovery) throw std::runtime_error("Launcher adoption persistence unavailable");
  // Counted before the wait and the signature check: an adoption that fails later still spends it.
  const auto wait = recovery->reserveAdoptionAttempt(stopSource.get_token());
  if (!wait) throw std::runtime_error("Launcher adoption budget unavailable");
  const auto until = platform::steadyNow() + *wait;
  // Waits in slices until no time is left. A poll result other than 0 means cancellation or a poll
  // error, and both abandon the adoption.
  for (auto slice = platform::waitSliceUntil(until); slice.count() > 0; slice = platform::waitSliceUntil(until)) {
    pollfd p{cancel.waitHandle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(slice.count())) != 0 || cancel.isSet()) {
      throw std::runtime_error("Launcher adoption cancelled");
    }
  }
  if (cancel.isSet()) throw std::runtime_error("Launcher adoption cancelled");

  // The file is held open from its check to its start, and started from that open file.
  auto launcherFile = platform::process::OpenedExecutable::open(environment.launcherExecutable);
  const auto launcherBytes = launcherFile ? launcherFile->readAll() : std::nullopt;
  if (!launcherBytes) {
    throw platform::crypto::InstallationDiagnosticError("signature_trust",
                                                        platform::crypto::trust_result::subjectUnreadable);
  }
  platform::crypto::verifyLauncherSignature(
      *launcherBytes, hostExecutable.empty() ? platform::crypto::resolveNativeHostExecutable() : hostExecutable);
  const std::string nonce = newAdoptionNonce();

  // Asked again because the wait and the signature check take time, during which an exit may have
  // been announced or the client stopped.
  throwIfAdoptionCancelled();
  if (recovery->isExitIntended()) throw std::runtime_error("Launcher adoption cancelled");

  auto ownHandle = platform::process::ProcessHandle::open(platform::currentProcessId());
  if (!ownHandle) throw std::runtime_error("Process identity unavailable");
  auto started =
      startAdoptionLauncher(*launcherFile, platform::currentProcessId(), queryProcessCreationTime(*ownHandle), nonce,
                            platform::utf16ToUtf8OrThrow(environment.runtimeJobName));

  // Process id, nonce, pipe name and creation time must change together: connect compares the
  // pipe's peer with the id, and later calls compare the creation time.
  const std::string created = queryProcessCreationTime(started);
  environment.launcherProcessId = started.id();
  environment.nonce = platform::utf8ToUtf16(nonce).value_or(u"");
  environment.pipeName =
      platform::utf8ToUtf16(std::string(pipePrefix) + std::to_string(started.id()) + "." + nonce).value_or(u"");
  environment.launcherCreationTime = created;
  launcherHandle = std::move(started);
  launcherLost = false;
  writeRecordingDiagnostic("stage=launcher_link result=adopted pid=", environment.launcherProcessId);
}

// Asks the launcher serving this installation's activation pipe for the nonce of its
// application-link pipe. Returns false when no such pipe opens, the peer is another program or no
// answer comes. On success environment and launcherHandle name that launcher, just as after an
// adoption.
bool NativeLauncherClient::Impl::linkRecordsLauncher(const char* why) {
  const fs::path root = environment.launcherExecutable.parent_path();
  const auto name = platform::utf8ToUtf16(activationPipeName(currentSessionId(), installationKey(root)));
  if (!name) return false;
  auto pipe = ipc::MessagePipeConnection::open(*name, activationMessageLimit);
  if (!pipe) return false;
  // Only this installation's launcher program hears who this process is. The peer stays that
  // process while it is connected, so the handle opened now is of it.
  const auto server = pipe->peerProcessId();
  auto handle = platform::process::ProcessHandle::open(server);
  if (!handle) return false;
  const auto serverCreated = handle->creationFileTime();
  const auto image = platform::process::processImagePath(server);
  std::error_code ec;
  if (!serverCreated || !image || !fs::equivalent(*image, environment.launcherExecutable, ec) || ec) return false;
  const auto ownCreated = platform::processCreationFileTime();
  const auto job = platform::utf16ToUtf8(environment.runtimeJobName);
  if (!ownCreated || !job) return false;
  const std::string request =
      json{{"link", {{"pid", platform::currentProcessId()}, {"created", std::to_string(*ownCreated)}, {"runId", *job}}}}
          .dump() +
      "\n";
  if (!pipe->writeMessage(request, requestTimeout, cancel).ok()) return false;
  std::string answer;
  // No answer is the refusal: the server hangs up.
  if (!pipe->readMessage(answer, activationMessageLimit, requestTimeout, cancel).ok()) return false;
  const std::string created = std::to_string(*serverCreated);
  const std::string nonce = checkLauncherLinkAnswer(answer, server, created);
  environment.launcherProcessId = server;
  environment.nonce = platform::utf8ToUtf16(nonce).value_or(u"");
  environment.pipeName =
      platform::utf8ToUtf16(std::string(pipePrefix) + std::to_string(server) + "." + nonce).value_or(u"");
  environment.launcherCreationTime = created;
  launcherHandle = std::move(handle);
  launcherLost = false;
  writeRecordingDiagnostic("stage=launcher_link result=linked_to_records_launcher pid=", server, " reason=", why);
  return true;
}

// Brings the link up in a fixed order: job membership, launcher identity, adoption if needed,
// pipe, peer check, handshake. With a pipe already open it returns at once. A failed handshake
// leaves the pipe set, and runWorker's resetConnection closes it.
void NativeLauncherClient::Impl::connect() {
  if (pipe) return;
  if (!runtimeJob) {
    // Only a process the launcher put in this run's job may speak for the run; checked once.
    auto job = platform::process::JobObject::openForQuery(environment.runtimeJobName);
    if (!job || !job->contains(platform::currentProcessId())) {
      throw std::runtime_error("Native App runtime group mismatch");
    }
    runtimeJob = std::move(job);
  }
  verifyLauncherProcess();
  try {
    adoptLauncher();
  } catch (const std::exception& e) {
    // No launcher of its own could be started (the budget spent, the exit announced, a launcher
    // not of this program's signer): one the user started may have taken this process over from
    // the records, and only it can tell its pipe's name. When none gives it, the reason stays the
    // adoption's.
    if (cancel.isSet() || !linkRecordsLauncher(e.what())) throw;
  }
  const auto first = platform::steadyNow();
  // A launcher just started may not serve its pipe yet, so opening is tried again after pauses of
  // 25 ms until 5 seconds have passed; cancellation cuts a pause short.
  for (;;) {
    pipe = ipc::PipeConnection::open(environment.pipeName);
    if (pipe) break;
    if (cancel.isSet()) throw std::runtime_error("Launcher connection cancelled");
    pollfd p{cancel.waitHandle(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(connectRetry.count()));
    if (cancel.isSet()) throw std::runtime_error("Launcher connection cancelled");
    if (platform::steadyNow() - first >= connectWindow) throw std::runtime_error("Launcher connection timed out");
  }
  // The name alone does not prove who serves the pipe, so the nonce is sent only once the peer id
  // matches the launcher's.
  if (pipe->peerProcessId() != environment.launcherProcessId) {
    pipe.reset();
    throw std::runtime_error("Launcher pipe server mismatch");
  }
  std::string created;
  try {
    created = queryProcessCreationTime(*launcherHandle);
  } catch (...) {
    pipe.reset();
    throw std::runtime_error("Launcher exited before handshake");
  }
  // Checked by validate: both are UTF-16.
  const std::string nonce = platform::utf16ToUtf8OrThrow(environment.nonce);
  const std::string job = platform::utf16ToUtf8OrThrow(environment.runtimeJobName);
  const json result = sendRequest("launcher.initialize", {{"nonce", nonce},
                                                          {"supportedProtocolVersions", json::array({3})},
                                                          {"backendEnvironment", environment.backendEnvironment}});
  runId = checkLauncherHandshake(result, environment.launcherProcessId, created, job);
}

// Sends one request and blocks until its answer comes, so a single request is outstanding at a
// time. Failures are exceptions, which end the cycle and the connection.
json NativeLauncherClient::Impl::sendRequest(const std::string& method, json params) {
  // Filled in at send time, because a reconnect or an adoption can change the run id or nonce
  // while a request is queued.
  if (method == "launcher.setExitIntent" || method == "launcher.runtimeHealthChanged") params["runId"] = runId;
  if (method == "launcher.applicationReady") params["nonce"] = platform::utf16ToUtf8OrThrow(environment.nonce);
  const std::string id = std::to_string(++requestCounter);
  const std::string line = json{{"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
  if (!pipe) throw std::runtime_error("Launcher request write failed");
  const auto written = pipe->write(line, requestTimeout, cancel);
  if (!written.ok() || written.bytes != line.size()) throw std::runtime_error("Launcher request write failed");
  if (method == "launcher.applicationReady") startupMilestones().record("ready.sent", 0, -1);
  const auto deadline =
      platform::steadyNow() + (method == "launcher.activateUpdate" ? activationTimeout : requestTimeout);
  for (;;) {
    if (auto result = takeLauncherAnswer(readBuffer, id)) return std::move(*result);
    const auto now = platform::steadyNow();
    // A buffer that reaches 1048576 bytes without the answer ends the request just as a passed
    // deadline does, so other lines cannot grow it without bound.
    if (readBuffer.size() >= maxReadBuffer || now >= deadline)
      throw std::runtime_error("Launcher response deadline exceeded");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (!pipe->read(readBuffer, readChunk, left, cancel).ok())
      throw std::runtime_error("Launcher response unavailable");
  }
}

// Sends what the launcher has not yet accepted on this connection: health first, then channel,
// then readiness. A refusal throws LauncherRejected and leaves that report unaccepted, so it is
// sent again after the reset.
void NativeLauncherClient::Impl::reportPendingState(bool activationRequested) {
  std::string channel;
  bool readiness = false, health = false;
  {
    // Copied out so that the mutex is not held during pipe waits and public calls are not blocked
    // by them.
    std::lock_guard lock(mutex);
    channel = pendingChannel;
    readiness = readinessPending;
    health = healthPending;
  }
  auto accepted = [](const json& result) {
    const auto it = result.find("accepted");
    return it != result.end() && it->is_boolean() && it->get<bool>();
  };
  if (health && !healthAccepted) {
    if (!accepted(sendRequest("launcher.runtimeHealthChanged", json::object()))) {
      throw LauncherRejected("Launcher health report rejected");
    }
    healthAccepted = true;
  }
  // Held back while an activation is requested; reportedChannel stays unchanged, so a later cycle
  // can still send it.
  if (!activationRequested && !channel.empty() && channel != reportedChannel) {
    if (!accepted(sendRequest("launcher.setUpdateChannel", {{"channel", channel}}))) {
      throw LauncherRejected("Launcher channel rejected");
    }
    reportedChannel = channel;
  }
  if (readiness && !readinessAccepted) {
    if (!accepted(sendRequest("launcher.applicationReady", json::object()))) {
      throw LauncherRejected("Launcher readiness rejected");
    }
    readinessAccepted = true;
  }
}

// The request and sent are passed by reference so that, after an exception, runWorker still holds
// the unanswered callback and knows whether the request may have reached the launcher.
void NativeLauncherClient::Impl::cycle(std::optional<QueuedRequest>& request, bool& sent,
                                       std::chrono::steady_clock::time_point& nextCheck) {
  connect();
  const json first = sendRequest("launcher.getState", json::object());
  if (!first.is_object()) throw std::runtime_error("Launcher state is not an object");
  const auto flag = first.find("activationRequested");
  reportPendingState(flag != first.end() && flag->get<bool>());
  if (request) {
    // Set before the send, since even a failed write may have delivered bytes.
    sent = true;
    const json result = sendRequest(request->method, request->params);
    if (!result.is_object()) throw std::runtime_error("Launcher answer is not an object");
    const auto acceptedIt = result.find("accepted");
    const bool accepted = acceptedIt != result.end() && acceptedIt->get<bool>();
    post(json(), std::move(request->callback),
         accepted ? NativeLauncherResult::accepted : NativeLauncherResult::rejected);
    // Emptied once answered, so that a failure in the update check or the last state read does not
    // answer the callback twice.
    request.reset();
  }
  // The first check needs accepted readiness and 3 seconds since the worker began; the next is due
  // 1800 seconds after an answered one.
  if (readinessAccepted && platform::steadyNow() >= nextCheck) {
    sendRequest("launcher.checkForUpdates", json::object());
    nextCheck = platform::steadyNow() + updateCheckInterval;
  }
  // Read again because the request above may have changed the state; this second reading is the
  // one observers get.
  post(sendRequest("launcher.getState", json::object()), nullptr, NativeLauncherResult::accepted);
}

void NativeLauncherClient::Impl::runWorker() {
  auto nextCheck = platform::steadyNow() + firstUpdateCheck;
  for (;;) {
    std::optional<QueuedRequest> request;
    {
      std::unique_lock lock(mutex);
      // The result of the wait is not needed: after at most about a second a cycle runs even with
      // nothing queued, which refreshes the state and retries a failed link.
      wake.wait_for(lock, 1s, [&] { return stopped || wakeRequested || !queue.empty(); });
      if (stopped) return;
      if (!queue.empty()) {
        request = std::move(queue.front());
        queue.pop_front();
      }
      wakeRequested = false;
    }
    bool sent = false;
    try {
      cycle(request, sent, nextCheck);
    } catch (const LauncherRejected& e) {
      writeRecordingDiagnostic("stage=launcher_link result=rejected reason=", e.what());
      resetConnection();
      // Here sent plays no part: a refused report stops the cycle before the queued request goes
      // out, so its callback is told rejected.
      post(json{{"kind", "unavailable"}}, request ? std::move(request->callback) : nullptr,
           NativeLauncherResult::rejected);
    } catch (const std::exception& e) {
      writeRecordingDiagnostic("stage=launcher_link result=failed sent=", sent ? 1 : 0, " reason=", e.what());
      resetConnection();
      // With sent true the launcher may have acted although no answer was read, so the callback
      // hears uncertain. A request already answered is empty here and only the state is posted.
      post(json{{"kind", "unavailable"}}, request ? std::move(request->callback) : nullptr,
           sent ? NativeLauncherResult::uncertain : NativeLauncherResult::rejected);
    }
  }
}

NativeLauncherClient::NativeLauncherClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<NativeLauncherClient> NativeLauncherClient::create(ISerialExecutor& uiExecutor,
                                                                   LauncherEnvironment environment,
                                                                   std::shared_ptr<NativeApplicationRecovery> recovery,
                                                                   std::filesystem::path hostExecutable) {
  validate(environment);
  auto impl =
      std::make_shared<Impl>(uiExecutor, std::move(environment), std::move(recovery), std::move(hostExecutable));
  if (!impl->cancel.valid()) throw std::runtime_error("Launcher cancellation unavailable");
  return std::shared_ptr<NativeLauncherClient>(new NativeLauncherClient(std::move(impl)));
}

// The order matters: stop sets the flag that ends runWorker, and the connection is torn down only
// after the join, when no worker can be using it.
NativeLauncherClient::~NativeLauncherClient() {
  stop();
  if (impl_->worker.joinable()) impl_->worker.join();
  impl_->resetConnection();
  impl_->observers.close();
}

// Works once; a second call, or one after stop, does nothing. When the thread is refused, started
// stays true, observers are sent an unavailable state, and a later signal or request tries again.
void NativeLauncherClient::start() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    if (s.started || s.stopped) return;
    s.started = true;
    if (s.startWorkerLocked()) return;
  }
  s.post(json{{"kind", "unavailable"}}, nullptr, NativeLauncherResult::rejected);
}

void NativeLauncherClient::stop() {
  Impl& s = *impl_;
  // Declared outside the locked block, so the dropped callbacks are destroyed after the mutex is
  // released and their destructors may call the client.
  std::deque<QueuedRequest> dropped;
  {
    std::lock_guard lock(s.mutex);
    s.stopped = true;
    dropped.swap(s.queue);
    s.cancel.set();
    s.stopSource.request_stop();
    s.wake.notify_one();
  }
}

ObserverConnection NativeLauncherClient::addObserver(std::weak_ptr<INativeLauncherObserver> observer) {
  return impl_->observers.add(std::move(observer));
}

// The flag is never cleared, so readiness is reported anew on each later connection. Before start
// it is only remembered.
void NativeLauncherClient::notifyApplicationReady() {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  s.readinessPending = true;
  startupMilestones().record("ready.queued", 0, -1);
  s.signal();
}

void NativeLauncherClient::reportRuntimeFailure() {
  Impl& s = *impl_;
  // Marked before the launcher is told, so recovery has it even when the link is down or stopped.
  if (s.recovery) s.recovery->markRuntimeFailed();
  std::lock_guard lock(s.mutex);
  s.healthPending = true;
  s.signal();
}

void NativeLauncherClient::activateUpdate(std::unique_ptr<INativeLauncherCallback> callback, bool relaunch) {
  impl_->enqueue({"launcher.activateUpdate", json{{"relaunch", relaunch}}, std::move(callback)});
}

void NativeLauncherClient::setExitIntent(std::unique_ptr<INativeLauncherCallback> callback) {
  {
    std::lock_guard lock(impl_->mutex);
    // Set before queueing, so that an adoption in progress is cancelled at its next check even
    // while the request waits behind others.
    impl_->exitAnnounced = true;
  }
  impl_->enqueue({"launcher.setExitIntent", json::object(), std::move(callback)});
}

// Replaces a channel not yet sent: with "beta" and then "stable" before a cycle, only "stable"
// goes out.
void NativeLauncherClient::setUpdateChannel(const std::string& channel) {
  if (channel != "stable" && channel != "beta") throw std::invalid_argument("Invalid update channel");
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  s.pendingChannel = channel;
  s.signal();
}

}  // namespace murmurquill
