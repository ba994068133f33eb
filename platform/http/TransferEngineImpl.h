#pragma once
// Internal to the transfer engine: what its files share, the record of one transfer and the
// engine's own state. Everything here runs on the engine's thread unless it says otherwise.

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/http/HttpClient.h"
#include "platform/http/HttpSessionCount.h"
#include "platform/http/TransferEngine.h"
#include "platform/http/TrustStore.h"

namespace murmurquill::platform::http {

// The machine's steady clock, for the engine's own scheduling (delayed notifications).
using Clock = std::chrono::steady_clock;
// A transfer's time-outs count on the platform clock: on a test's manual clock nothing times out
// until the test moves it, however slowly a loaded machine runs the transfer. In the product the
// two clocks are one.
inline std::chrono::steady_clock::time_point activityNow() { return platform::steadyNow(); }

// Body bytes buffered ahead of the caller before the transfer is paused.
constexpr std::size_t receiveHighWater = 256 * 1024;
constexpr std::size_t receiveLowWater = 64 * 1024;
// The longest wait of the loop: a day, when nothing it knows of is due sooner.
constexpr long idlePollMs = 86'400'000;

// A task for the engine's thread at a time on the platform clock (see runAt).
struct TimedTask {
  std::uint64_t id = 0;
  std::chrono::steady_clock::time_point at{};
  std::function<void()> task;
};

struct Notification {
  std::shared_ptr<HandleObject> handle;
  std::uint32_t status = 0;
  Completion completion;
  char* buffer = nullptr;
  Clock::time_point due{};
};

// One started request on the multi handle. Engine thread only (except where it locks the request).
struct Transfer {
  std::shared_ptr<RequestObject> request;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_slist* connectTo = nullptr;
  bool prerequestSeen = false;
  bool onMulti = false;
  // The answer is left on the wire: the transfer is paused, which leaves the connection out
  // of the sockets the loop polls, until the caller asks for it.
  bool held = false;
  // A byte of the answer reached the header callback (of this attempt or an earlier one).
  bool responseSeen = false;
  std::chrono::steady_clock::time_point lastActivity = activityNow();
  std::vector<std::string> extraCaPem;
  char errorText[CURL_ERROR_SIZE] = {};
};

struct TransferEngine::Impl {
  CURLM* multi = nullptr;
  // The TLS sessions of the engine's transfers that keep no cookies (those share their session's
  // cookie store, which keeps TLS sessions of its own; a transfer has room for one share). A new
  // connection to a host resumes the session of an earlier one instead of a full handshake, as the
  // system's own HTTP stack does; libcurl offers a session only to a connection to the same host
  // name, port and connect-to target with the same TLS options, and every engine has its own list
  // of trusted authorities, so what was verified for one host never stands in for another.
  // Engine thread only: no lock callbacks.
  CURLSH* tlsSessions = nullptr;

  std::mutex mutex;  // guards commands, timed, nextTimedId and stopRequested
  std::vector<std::function<void()>> commands;
  // In the order they were asked for; the loop runs the due ones in time order.
  std::vector<TimedTask> timed;
  std::uint64_t nextTimedId = 1;
  bool stopRequested = false;
  // Waits that no connection ended (a test's view of the thread's sleeps): a poll that returned at
  // once for a connection that was ready is not one.
  std::atomic<std::uint64_t> sleeps{0};
  std::atomic<std::thread::id> thread{};  // set by the engine thread as it starts
  // Sessions whose object went on this thread during the current turn (engine thread only). They
  // leave the count once the turn has let go of everything it held, not while their requests'
  // records are still being freed: a waiter woken in between went on with memory of the session
  // still held, and a check that nothing was left found it.
  std::size_t sessionsGoneThisTurn = 0;

  // Engine thread only.
  std::vector<std::unique_ptr<Transfer>> transfers;
  std::deque<Notification> delayed;
  // The loop's own lists, kept across turns, so that no turn frees their storage after its sessions
  // were counted out. They live here rather than in the loop's frame, which never returns and
  // under the sanitizers sits on their use-after-return stack: the leak check a fuzz target runs
  // after an input, while this thread lives, reported what only that frame held as leaked.
  std::vector<Notification> turnOutbox;
  std::vector<std::function<void()>> turnWork;
  std::vector<std::shared_ptr<RequestObject>> turnActive;

  // Closes the connections kept open.
  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
    if (tlsSessions) curl_share_cleanup(tlsSessions);
  }

  void post(std::function<void()> command) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(command));
    }
    // The loop looks for commands before it waits; its own are seen there. A wake-up left behind
    // by one would end the next wait at once, for nothing.
    if (thread.load() != std::this_thread::get_id()) curl_multi_wakeup(multi);
  }

  // A transfer still on the wire that the loop watches (finished ones wait only for their handle's
  // close; one whose answer is held has nothing to watch until its caller asks).
  bool watching() const {
    return std::any_of(transfers.begin(), transfers.end(),
                       [](const auto& t) { return t->easy != nullptr && !t->held; });
  }

  Transfer* find(const RequestObject* request) {
    for (auto& t : transfers)
      if (t->request.get() == request) return t.get();
    return nullptr;
  }

  // --- libcurl callbacks (engine thread, inside curl_multi_perform) -----------------------------

  static int prerequest(void* user, char*, char*, int, int);
  static int debug(CURL*, curl_infotype type, char*, size_t, void* user);
  static size_t readBody(char* out, size_t size, size_t count, void* user);
  static int seekBody(void* user, curl_off_t offset, int origin);
  static size_t header(char* data, size_t size, size_t count, void* user);
  static size_t writeBody(char* data, size_t size, size_t count, void* user);
  static CURLcode sslContext(CURL*, void* sslCtx, void* user);

  // --- transfers ----------------------------------------------------------------------------------

  void fail(Transfer& t, win32Error error);
  // Runs the timed tasks that are due, earliest first.
  void runDueTasks();
  void detach(Transfer& t);
  void start(std::shared_ptr<RequestObject> request);
  static bool complete(RequestObject& r, Notification& out);
  void advance(const std::shared_ptr<RequestObject>& request, std::vector<Notification>& outbox);
  std::chrono::milliseconds checkTimeouts();
  bool retryConnection(Transfer& t);
  void collectFinished();

  // Who confirms the closing of a request closed off the engine thread. With nothing of it left
  // on the wire no notification can follow the confirmation (the handle is marked closed
  // already, which stops every later one), so it comes in the call, or, while one of its
  // callbacks still runs (the one that woke the caller, on the engine thread), as the last of
  // them returns. Otherwise the engine ends the transfer and confirms. The engine still drops a
  // finished transfer's record, which holds the request and with it the session.
  enum class Confirmer { caller, lastCallback, engine };
  static Confirmer closingConfirmer(RequestObject& r);
  static void confirmClosing(std::shared_ptr<HandleObject> handle);
  void dropClosedFinished();
  void close(const std::shared_ptr<HandleObject>& handle, bool notify, std::chrono::milliseconds delay);
  static void deliver(Notification& n);

  void endSessionsGoneThisTurn() noexcept {
    for (; sessionsGoneThisTurn != 0; --sessionsGoneThisTurn) sessionEnded();
  }

  void loop();
};

}  // namespace murmurquill::platform::http
