/*
 * Runs a pipe server on its own thread from construction to destruction. The test's thread sets
 * scripts and state, and the server thread reads them under the same mutex, records each request
 * and wakes waiters before it answers. One connection is served at a time; when it ends, the
 * thread goes back to accepting the next, so a client can reconnect to the same object.
 */
#pragma once
// A launcher for tests: serves the application-link pipe of this process (as the launcher, so the
// hand-off names this process), answers the handshake and the methods the application sends, and
// can be told to refuse, stay silent, send an event line first, send a malformed line, or vanish.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/ipc/NamedPipe.h"
#include "platform/process/JobObject.h"

namespace murmurquill::testing {

// How one method is answered: notAccepted is a successful reply with accepted false, refuse is an
// error reply, and silent keeps the connection open without a reply, so the caller runs into its
// own deadline.
enum class PeerAnswer { accept, notAccepted, refuse, silent, eventFirst, malformed, vanish };

// The run's job as the launcher leaves it: this process in it, the job missing, or this process
// outside it.
enum class RunJob { member, absent, notMember };

class ScriptedLauncher {
 public:
  // `client`: the one application process admitted to the pipe (this process by default).
  ScriptedLauncher(std::string nonce, std::string runId, RunJob runJob = RunJob::member,
                   platform::process::ProcessId client = platform::currentProcessId())
      : nonce_(std::move(nonce)),
        runId_(std::move(runId)),
        created_(std::to_string(platform::processCreationFileTime().value_or(0))) {
    // The job is named by the run id and held in job_. With notMember it is created but this
    // process is not assigned to it, so the job can be found while membership is missing.
    if (runJob != RunJob::absent) {
      job_ = platform::process::JobObject::create(std::u16string(runId_.begin(), runId_.end()));
      if (job_ && runJob == RunJob::member) job_->assign(platform::currentProcessId());
    }
    const std::string name = pipeName();
    server_ = platform::ipc::PipeServer::create(std::u16string(name.begin(), name.end()), client);
    // Started in the body, once the members are constructed, because serve uses server_ and
    // cancel_ at once and then members declared after thread_.
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedLauncher() {
    // Set before the join: serve looks at it between waits of 200 ms, and the waits receive it
    // too.
    cancel_.set();
    if (thread_.joinable()) thread_.join();
  }

  std::string pipeName() const {
    return "\\\\.\\pipe\\MurmurQuill.Launcher." + std::to_string(platform::currentProcessId()) + "." + nonce_;
  }
  const std::string& created() const { return created_; }

  // Holds for every later request of the method until scripted again; a method without an entry is
  // accepted.
  void script(const std::string& method, PeerAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[method] = answer;
  }
  void setState(nlohmann::json state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }
  // The requests received, in order ("method" and "params").
  std::vector<nlohmann::json> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t count(const std::string& method) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : requests_) n += r.value("method", "") == method;
    return n;
  }
  // Waits (bounded) until `method` was received `times` times.
  bool waitFor(const std::string& method, std::size_t times, std::chrono::seconds bound = std::chrono::seconds(30)) {
    // A request counts once it is recorded, which is before its answer is written, so true does
    // not mean the application has the answer.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
      std::size_t n = 0;
      for (const auto& r : requests_) n += r.value("method", "") == method;
      return n >= times;
    });
  }

 private:
  void serve() {
    while (!cancel_.isSet()) {
      auto connection = server_->accept(std::chrono::milliseconds(200), cancel_);
      if (!connection) continue;
      std::string buffer;
      bool open = true;
      while (open && !cancel_.isSet()) {
        auto read = connection->read(buffer, 4096, std::chrono::milliseconds(200), cancel_);
        // A quiet 200 ms is not a lost connection: the partial line in buffer is kept and the
        // cancel flag is looked at again.
        if (read.error == platform::win32::timeout) continue;
        if (!read.ok()) break;
        // One read may bring several lines or part of one; complete lines are answered in turn and
        // the rest waits for more bytes.
        for (auto end = buffer.find('\n'); end != std::string::npos && open; end = buffer.find('\n')) {
          const auto request = nlohmann::json::parse(buffer.substr(0, end), nullptr, false);
          buffer.erase(0, end + 1);
          open = answer(*connection, request);
        }
      }
    }
  }

  bool answer(platform::ipc::PipeConnection& connection, const nlohmann::json& request) {
    const std::string method = request.value("method", "");
    PeerAnswer how = PeerAnswer::accept;
    nlohmann::json result = {{"accepted", true}};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (auto it = answers_.find(method); it != answers_.end()) how = it->second;
      if (method == "launcher.initialize") {
        result = {{"protocolVersion", 3},
                  {"pid", platform::currentProcessId()},
                  {"created", created_},
                  {"runId", runId_},
                  {"launcherVersion", "1.0.0"}};
      } else if (method == "launcher.getState") {
        result = state_;
      }
    }
    changed_.notify_all();
    const std::string id = request.value("id", "");
    std::string line;
    switch (how) {
      case PeerAnswer::vanish:
        // Ends the inner loop in serve, which destroys the connection and so hangs up without a
        // reply.
        return false;
      case PeerAnswer::silent:
        return true;
      case PeerAnswer::malformed:
        // Ends in a newline so that it arrives as a full line, yet its JSON breaks off inside
        // true.
        line = "{\"id\":\"" + id + "\",\"ok\":tru\n";
        break;
      case PeerAnswer::refuse:
        line = nlohmann::json{{"id", id}, {"ok", false}, {"error", {{"message", "refused"}}}}.dump() + "\n";
        break;
      case PeerAnswer::notAccepted:
        line = nlohmann::json{{"id", id}, {"ok", true}, {"result", {{"accepted", false}}}}.dump() + "\n";
        break;
      case PeerAnswer::eventFirst:
        // Event and answer go out in a single write, so the client has to pass over the event line
        // to find its answer.
        line = nlohmann::json{{"event", "launcher.updateStateChanged"}, {"params", {{"kind", "idle"}}}}.dump() + "\n";
        [[fallthrough]];
      case PeerAnswer::accept:
        line += nlohmann::json{{"id", id}, {"ok", true}, {"result", result}}.dump() + "\n";
        break;
    }
    return connection.write(line, std::chrono::seconds(5), cancel_).ok();
  }

  std::string nonce_, runId_, created_;
  std::optional<platform::process::JobObject> job_;
  std::unique_ptr<platform::ipc::PipeServer> server_;
  platform::ipc::CancelEvent cancel_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, PeerAnswer> answers_;
  nlohmann::json state_ = {{"kind", "idle"}, {"version", "2.0.0"}, {"activationRequested", false}};
  std::vector<nlohmann::json> requests_;
};

}  // namespace murmurquill::testing
