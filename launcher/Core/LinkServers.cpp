#include "launcher/Core/LinkServers.h"

#include <nlohmann/json.hpp>

#include "launcher/Core/LauncherLog.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Utf.h"
#include "platform/ipc/MessagePipe.h"
#include "platform/ipc/NamedPipe.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/CommandLine.h"
#include "platform/process/DetachedStart.h"
#include "platform/process/ProcessInfo.h"
#include "platform/winmsg/Window.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::launcher {

namespace ipc = platform::ipc;
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t linkReadChunk = 8192;
constexpr auto linkWriteTimeout = 5000ms;
// Both servers wait for clients and bytes until the stop event: no wake-up while idle.
constexpr auto idleWait = std::chrono::hours(24);
constexpr auto activationReadTimeout = 5000ms;

std::u16string pipeName16(const std::string& name) { return platform::utf8ToUtf16OrThrow(name); }

}  // namespace

std::unique_ptr<ApplicationLinkServer> ApplicationLinkServer::start(const std::string& pipeName, ILinkHost& host,
                                                                    std::function<std::uint32_t()> expectedClient,
                                                                    LauncherLog& log) {
  std::unique_ptr<ApplicationLinkServer> s(new ApplicationLinkServer());
  s->host_ = &host;
  s->log_ = &log;
  s->expectedClient_ = std::move(expectedClient);
  s->cancel_ = std::make_unique<ipc::CancelEvent>();
  s->server_ = ipc::PipeServer::create(pipeName16(pipeName), std::nullopt);
  if (!s->server_ || !s->cancel_->valid()) return nullptr;
  s->thread_ = platform::startThread(platform::ThreadRole::worker, [raw = s.get()] { raw->serve(); });
  return s;
}

ApplicationLinkServer::~ApplicationLinkServer() { stop(); }

void ApplicationLinkServer::stop() {
  if (cancel_) cancel_->set();
  {
    std::lock_guard lock(pipeMutex_);
    if (dropped_) dropped_->set();
  }
  if (thread_.joinable()) thread_.join();
}

void ApplicationLinkServer::serve() {
  while (!cancel_->isSet()) {
    std::shared_ptr<ipc::PipeConnection> connection = server_->accept(idleWait, *cancel_);
    if (!connection) continue;
    if (connection->peerProcessId() != expectedClient_()) {
      log_->write("Rejected a Launcher pipe client with an unexpected process id");
      continue;
    }
    // The client's reads end on this event as well as on the stop: a failed event write drops it.
    auto dropped = std::make_shared<ipc::CancelEvent>();
    {
      std::lock_guard lock(pipeMutex_);
      current_ = connection;
      dropped_ = dropped;
      if (cancel_->isSet()) dropped->set();
    }
    LinkLineBuffer lines;
    unsigned version = 0;
    bool open = true;
    while (open && !cancel_->isSet()) {
      std::string bytes;
      const auto read = connection->read(bytes, linkReadChunk, idleWait, *dropped);
      if (read.error == platform::win32::timeout) continue;
      if (!read.ok() || bytes.empty()) break;
      if (!lines.append(bytes)) break;
      std::string line;
      while (open && lines.next(line)) {
        const std::string reply = dispatchLinkRequest(*host_, line, version) + "\n";
        std::unique_lock lock(pipeMutex_);
        const auto written = connection->write(reply, linkWriteTimeout, *cancel_);
        lock.unlock();
        if (!written.ok() || written.bytes != reply.size()) {
          if (!cancel_->isSet()) log_->write("Launcher pipe write failed; disconnecting client");
          open = false;
        }
      }
    }
    std::lock_guard lock(pipeMutex_);
    current_.reset();
    dropped_.reset();
  }
}

bool ApplicationLinkServer::sendEvent(const std::string& line) {
  std::lock_guard lock(pipeMutex_);
  if (!current_) return false;
  const std::string framed = line + "\n";
  const auto written = current_->write(framed, linkWriteTimeout, *cancel_);
  if (written.ok() && written.bytes == framed.size()) return true;
  // A client that does not take its events is let go: otherwise every later event would wait
  // out the write time again, and a half-written line would garble the next one.
  if (!cancel_->isSet()) log_->write("Launcher pipe event write failed; disconnecting client");
  current_.reset();
  if (dropped_) dropped_->set();
  return false;
}

std::optional<std::u16string> parseActivationRequest(std::string_view request) {
  const auto end = request.find('\n');
  const json document = json::parse(request.substr(0, end), nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto it = document.find("arguments");
  if (it == document.end() || !it->is_string()) return std::nullopt;
  return platform::utf8ToUtf16(it->get<std::string>());
}

namespace {

// The application named under `key` on the request's first line.
std::optional<HandOverRequest> parseApplicationNamed(std::string_view request, const char* key) {
  const auto end = request.find('\n');
  const json document = json::parse(request.substr(0, end), nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto it = document.find(key);
  if (it == document.end() || !it->is_object()) return std::nullopt;
  const auto pid = it->find("pid");
  const auto created = it->find("created");
  const auto run = it->find("runId");
  if (pid == it->end() || !pid->is_number_unsigned() || created == it->end() || !created->is_string() ||
      run == it->end() || !run->is_string()) {
    return std::nullopt;
  }
  const auto id = pid->get<std::uint64_t>();
  if (id == 0 || id > 0xFFFFFFFFu) return std::nullopt;
  HandOverRequest parsed{static_cast<std::uint32_t>(id), created->get<std::string>(), run->get<std::string>()};
  if (parsed.created.empty() || parsed.created.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

std::optional<HandOverRequest> parseHandOverRequest(std::string_view request) {
  return parseApplicationNamed(request, "handOver");
}

std::optional<HandOverRequest> parseLinkRequest(std::string_view request) {
  return parseApplicationNamed(request, "link");
}

std::u16string filterForwardedArguments(std::u16string_view arguments, std::size_t& dropped) {
  std::u16string line = u"MurmurQuill.exe ";
  line += arguments;
  const auto split = platform::process::splitCommandLine(line);
  std::vector<std::u16string> kept;
  // One activation for the application: a link, or the recording shortcut's press or release a
  // compositor's key binding runs the installation's launcher with (the application takes either
  // alone, never both).
  bool activationTaken = false;
  dropped = 0;
  for (std::size_t i = 1; i < split.size(); ++i) {
    const std::u16string& a = split[i];
    const bool launcherSwitch = a == u"--launch-at-login" || a == u"--updated" || a == u"--smoke";
    const bool activation = a.starts_with(u"murmurquill://") || a == u"--hotkey-event=press" ||
                            a == u"--hotkey-event=release";
    if (launcherSwitch) {
      kept.push_back(a);
    } else if (!activationTaken && activation) {
      kept.push_back(a);
      activationTaken = true;
    } else {
      ++dropped;
    }
  }
  // Every kept one is quoted as an argument: joined as a command line, the first would be quoted as
  // a program name, whose '"' is not escaped, and the line would split into other arguments.
  return platform::process::joinCommandLineArguments(kept);
}

std::unique_ptr<ActivationPipeServer> ActivationPipeServer::start(const std::string& pipeName, Handler handler,
                                                                  LauncherLog& log, HandOverHandler handOver,
                                                                  LinkHandler link) {
  std::unique_ptr<ActivationPipeServer> s(new ActivationPipeServer());
  s->handler_ = std::move(handler);
  s->handOver_ = std::move(handOver);
  s->link_ = std::move(link);
  s->log_ = &log;
  s->cancel_ = std::make_unique<ipc::CancelEvent>();
  s->server_ = ipc::MessagePipeServer::create(pipeName16(pipeName), activationRequestLimit);
  if (!s->server_ || !s->cancel_->valid()) return nullptr;
  s->thread_ = platform::startThread(platform::ThreadRole::worker, [raw = s.get()] { raw->serve(); });
  return s;
}

ActivationPipeServer::~ActivationPipeServer() { stop(); }

void ActivationPipeServer::stop() {
  if (cancel_) cancel_->set();
  if (thread_.joinable()) thread_.join();
}

void ActivationPipeServer::serve() {
  while (!cancel_->isSet()) {
    std::shared_ptr<ipc::MessagePipeConnection> connection = server_->accept(idleWait, *cancel_);
    if (!connection) continue;
    // One connection carries one request: a single message, read whole or not at all.
    std::string request;
    const auto read = connection->readMessage(request, activationRequestLimit, activationReadTimeout, *cancel_);
    if (read.error == platform::win32::moreData) {
      log_->write("Unable to forward secondary launch: the request is longer than 65536 bytes");
      continue;
    }
    if (!read.ok() || request.empty()) continue;
    if (auto handOver = parseHandOverRequest(request)) {
      // No answer is the refusal: the adoption launcher then ends as a second launcher does.
      if (handOver_ && handOver_(*handOver)) connection->writeMessage("1", linkWriteTimeout, *cancel_);
      continue;
    }
    if (auto link = parseLinkRequest(request)) {
      // No answer is the refusal: the application goes on without a launcher and asks again.
      const auto answer = link_ ? link_(*link, connection->peerProcessId()) : std::nullopt;
      if (answer) connection->writeMessage(*answer, linkWriteTimeout, *cancel_);
      continue;
    }
    try {
      auto arguments = parseActivationRequest(request);
      if (!arguments) throw std::runtime_error("Invalid activation request");
      handler_(*arguments);
      connection->writeMessage("1", linkWriteTimeout, *cancel_);
    } catch (const std::exception& e) {
      log_->write(std::string("Unable to forward secondary launch: ") + e.what());
    }
  }
}

namespace {

// One request to the launcher serving `pipeName`; delivered when it answered "1" within
// `answerWait`.
ForwardOutcome sendActivationMessage(const std::string& pipeName, const std::string& request,
                                     std::chrono::milliseconds answerWait,
                                     std::optional<platform::process::ProcessHandle>* server = nullptr) {
  if (request.size() > activationRequestLimit) return ForwardOutcome::notTaken;

  const std::u16string name = pipeName16(pipeName);
  std::unique_ptr<ipc::MessagePipeConnection> connection;
  const auto first = platform::realSteadyNow();
  for (;;) {
    connection = ipc::MessagePipeConnection::open(name, activationRequestLimit);
    if (connection) break;
    if (platform::realSteadyNow() - first >= 2000ms) return ForwardOutcome::noLauncher;
    std::this_thread::sleep_for(100ms);
  }
  // A same-user program could publish the name first: forward only to this installation's own
  // launcher program. A program file this process may not look at is not known to be it.
  const auto image = platform::process::processImagePath(connection->peerProcessId());
  if (!image) return ForwardOutcome::unverifiable;
  const fs::path own = platform::process::currentExecutablePath();
  std::error_code ec;
  if (own.empty() || !fs::equivalent(*image, own, ec) || ec) return ForwardOutcome::notLauncher;
  (void)platform::winmsg::allowSetForegroundWindow(connection->peerProcessId());
  // Opened while it is connected, so the handle is of the launcher that answers.
  if (server) *server = platform::process::ProcessHandle::open(connection->peerProcessId());

  ipc::CancelEvent cancel;
  const auto written = connection->writeMessage(request, linkWriteTimeout, cancel);
  if (!written.ok() || written.bytes != request.size()) return ForwardOutcome::notTaken;
  std::string answer;
  const auto read = connection->readMessage(answer, 1, answerWait, cancel);
  return read.ok() && answer == "1" ? ForwardOutcome::delivered : ForwardOutcome::notTaken;
}

}  // namespace

const char* describeForwardOutcome(ForwardOutcome outcome) {
  switch (outcome) {
    case ForwardOutcome::delivered:
      return "delivered";
    case ForwardOutcome::noLauncher:
      return "no launcher answers";
    case ForwardOutcome::unverifiable:
      return "the process that answers cannot be looked at from here, so it is not known to be this launcher";
    case ForwardOutcome::notLauncher:
      return "the process that answers is not this installation's launcher";
    case ForwardOutcome::notTaken:
      return "the launcher did not take the request";
  }
  return "the launcher did not take the request";
}

ForwardOutcome forwardActivationOutcome(const std::string& pipeName, std::u16string_view arguments) {
  const auto text = platform::utf16ToUtf8(arguments);
  if (!text) return ForwardOutcome::notTaken;
  // The running launcher starts the application before it answers.
  return sendActivationMessage(pipeName, json{{"arguments", *text}}.dump() + "\n", 30000ms);
}

bool forwardActivation(const std::string& pipeName, std::u16string_view arguments) {
  return forwardActivationOutcome(pipeName, arguments) == ForwardOutcome::delivered;
}

std::optional<platform::process::ProcessHandle> requestHandOver(const std::string& pipeName,
                                                                const HandOverRequest& request) {
  const json message{{"handOver", {{"pid", request.pid}, {"created", request.created}, {"runId", request.runId}}}};
  std::optional<platform::process::ProcessHandle> holder;
  // The holder lets go of the application before it answers: a requester that stopped waiting
  // first would leave the application with neither launcher. The wait bounds only a holder that
  // hangs, as an activation's does, not a busy one.
  if (sendActivationMessage(pipeName, message.dump() + "\n", 30000ms, &holder) != ForwardOutcome::delivered) {
    return std::nullopt;
  }
  return holder;
}

}  // namespace murmurquill::launcher
