#pragma once
// The launcher's two pipe servers, each on a thread of its own until `stop`.
//
// Application link: "\\.\pipe\MurmurQuill.Launcher.<pid>.<nonce>", one client at a time, and only
// the process the launcher started (`expectedClient`); any other client is dropped before it
// gets a byte. Lines go to the protocol; a reply that cannot be written within 5,000 ms ends
// the connection.
//
// Activation pipe: a message pipe created by the first launcher of an installation only. A request
// is one message of at most 65,536 bytes, a JSON line {"arguments": "<command line>"} (only its
// first line counts); the answer is the one-byte message "1" once the handler took it, nothing
// when it failed. A longer message is refused whole.
//
// The same pipe takes {"handOver": {"pid": <id>, "created": "<creation time>", "runId": "<run>"}}
// from a launcher that an application started to adopt it: the running launcher lets go of that
// application when it supervises it without a link (it took it over from the records after its
// launcher was lost, so the application cannot reach it) and answers "1"; anything else gets no
// answer.
//
// And it takes {"link": {...the same three...}} from such an application itself, when it could
// start no launcher of its own: the running launcher answers {"pid": <its id>, "created": "<its
// creation time>", "nonce": "<its link nonce>"} only when it took exactly that application over
// from the records and the pipe's peer is that process; anything else gets no answer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "launcher/Core/LinkProtocol.h"
#include "platform/process/DetachedStart.h"

namespace murmurquill::platform::ipc {
class PipeServer;
class PipeConnection;
class MessagePipeServer;
class CancelEvent;
}  // namespace murmurquill::platform::ipc

namespace murmurquill::launcher {

inline constexpr std::size_t activationRequestLimit = 65536;

class LauncherLog;

class ApplicationLinkServer {
 public:
  // nullptr when the pipe cannot be published.
  static std::unique_ptr<ApplicationLinkServer> start(const std::string& pipeName, ILinkHost& host,
                                                      std::function<std::uint32_t()> expectedClient, LauncherLog& log);
  ~ApplicationLinkServer();
  void stop();
  // Writes one event line (without its line feed) to the connected client, between replies;
  // false when no client is connected or the write failed. A failed write disconnects the
  // client (logged); it may connect again.
  bool sendEvent(const std::string& line);

 private:
  ApplicationLinkServer() = default;
  void serve();
  ILinkHost* host_ = nullptr;
  LauncherLog* log_ = nullptr;
  std::function<std::uint32_t()> expectedClient_;
  std::unique_ptr<platform::ipc::PipeServer> server_;
  std::unique_ptr<platform::ipc::CancelEvent> cancel_;
  std::mutex pipeMutex_;  // each write to the client, and the client itself
  std::shared_ptr<platform::ipc::PipeConnection> current_;
  std::shared_ptr<platform::ipc::CancelEvent> dropped_;  // ends the current client's reads
  std::thread thread_;
};

// The forwarded command line, or nullopt for a request that is not {"arguments": text} (only
// the first line counts).
std::optional<std::u16string> parseActivationRequest(std::string_view request);

// The application an adoption launcher was started for, or that asks for its link.
struct HandOverRequest {
  std::uint32_t pid = 0;
  std::string created;  // decimal creation time
  std::string runId;
  friend bool operator==(const HandOverRequest&, const HandOverRequest&) = default;
};
// The hand-over asked for, or nullopt for a request that is not one (only the first line counts;
// a pid that is 0 or not a 32-bit number, or a creation time that is not all digits, is none).
std::optional<HandOverRequest> parseHandOverRequest(std::string_view request);
// The same for the application's own {"link": ...} request.
std::optional<HandOverRequest> parseLinkRequest(std::string_view request);

// What of a forwarded command line is passed on: the launcher's own switches and at most one
// activation, a "murmurquill://" link or "--hotkey-event=press|release", each as its own
// argument; everything else is dropped (counted in `dropped`).
std::u16string filterForwardedArguments(std::u16string_view arguments, std::size_t& dropped);

class ActivationPipeServer {
 public:
  using Handler = std::function<void(const std::u16string& arguments)>;  // throws on failure
  // True when the application was let go; empty: no hand-over is taken.
  using HandOverHandler = std::function<bool(const HandOverRequest&)>;
  // The answer to a link request from the process `peer` (the pipe's own word on who connected);
  // nullopt: refused. Empty: no link is given.
  using LinkHandler = std::function<std::optional<std::string>(const HandOverRequest&, std::uint32_t peer)>;
  static std::unique_ptr<ActivationPipeServer> start(const std::string& pipeName, Handler handler, LauncherLog& log,
                                                     HandOverHandler handOver = {}, LinkHandler link = {});
  ~ActivationPipeServer();
  void stop();

 private:
  ActivationPipeServer() = default;
  void serve();
  Handler handler_;
  HandOverHandler handOver_;
  LinkHandler link_;
  LauncherLog* log_ = nullptr;
  std::unique_ptr<platform::ipc::MessagePipeServer> server_;
  std::unique_ptr<platform::ipc::CancelEvent> cancel_;
  std::thread thread_;
};

// What became of a hand-over to the running launcher.
enum class ForwardOutcome {
  delivered,     // it answered "1": the application was started with the arguments
  noLauncher,    // nothing answered on the pipe within 2,000 ms
  unverifiable,  // a process answered whose program file this process may not look at (another
                 // user namespace's, one that forbids inspection): nothing was sent to it
  notLauncher,   // the process that answered runs another program file: nothing was sent to it
  notTaken,      // the launcher did not take the request (no answer, or not "1")
};
// The words the launcher's log uses for an outcome that is not `delivered`.
const char* describeForwardOutcome(ForwardOutcome outcome);

// The second launcher's side: hands `arguments` to the launcher serving `pipeName`, which must
// run the same program file as this process. Retries the open every 100 ms for 2,000 ms; true
// when the answer is "1".
bool forwardActivation(const std::string& pipeName, std::u16string_view arguments);
// The same, saying why it was not delivered.
ForwardOutcome forwardActivationOutcome(const std::string& pipeName, std::u16string_view arguments);
// An adoption launcher's side: asks the launcher serving `pipeName` (the same program file) to
// let go of the application `request` names. When it answered that it did, that launcher's
// process, opened while it answered (it ends once its supervision has let go); nothing otherwise.
std::optional<platform::process::ProcessHandle> requestHandOver(const std::string& pipeName,
                                                                const HandOverRequest& request);

}  // namespace murmurquill::launcher
