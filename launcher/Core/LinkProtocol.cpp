/*
 * Answers the JSON request lines an application sends to the launcher. Received bytes go into
 * `LinkLineBuffer`, which hands out whole lines; `dispatchLinkRequest` turns each line into one
 * reply, running the named method against the `ILinkHost`. The caller keeps the negotiated version
 * between requests: it has to start at 0, and until `launcher.initialize` sets it every other
 * method is refused. Refusals and errors travel as exceptions and become failure replies.
 */
#include "launcher/Core/LinkProtocol.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "launcher/Core/RecoveryRecord.h"
#include "platform/core/Utf.h"

namespace murmurquill::launcher {

using json = nlohmann::json;

namespace {

// Its text reaches the peer word for word, as `dispatchLinkRequest` copies what() into the reply.
class LinkFailure : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

json textOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// Throws when "params" is missing, so each method that reads it requires it to be present.
const json& params(const json& request) { return request.at("params"); }

// A missing name reads as an empty string, but a value that is not a string, null included,
// throws.
std::string paramText(const json& request, const char* name) {
  const json& p = params(request);
  const auto it = p.find(name);
  return it == p.end() ? std::string() : it->get<std::string>();
}

// Ties a request to the current run, so one left over from an earlier run is refused with the text
// `stale`.
void checkRun(ILinkHost& host, const json& request, const char* stale) {
  const json& value = params(request).at("runId");
  if (!value.is_string() || value.get<std::string>() != host.runId()) throw LinkFailure(stale);
}

json accepted() { return json{{"accepted", true}}; }

// Checks the nonce, environment and versions before it changes the host or `version`, so a refused
// request leaves both as they were.
json initialize(ILinkHost& host, const json& request, unsigned& version) {
  if (paramText(request, "nonce") != host.nonce()) throw LinkFailure("Launcher nonce mismatch");
  const std::string environment = paramText(request, "backendEnvironment");
  if (!environment.empty() && environment != "production" && environment != "test") {
    throw LinkFailure("Invalid backend environment");
  }
  // Stays unset when no environment was sent; the host then keeps the arguments it has.
  std::optional<std::u16string> arguments;
  if (!environment.empty()) {
    // The arguments are built anew, not appended to, so repeated calls do not pile up. Only the
    // login, smoke and validation root parts are carried over. With "test" and a login start this
    // gives "--murmurquill-environment=test --launch-at-login", then the validation root. No space
    // is added before that last part, so it must bring its own.
    std::u16string next = u"--murmurquill-environment=" + platform::utf8ToUtf16OrThrow(environment);
    bool atLogin = false;
    std::u16string validationRoot;
    try {
      const std::u16string previous = host.applicationArguments();
      atLogin = commandLineHasArgument(previous, u"--launch-at-login");
      // The run's folder of logs and state is the launcher's to keep across restarts, whatever
      // environment the application reports: a retried start must not move to other folders.
      validationRoot = validationRootArgument(previous);
    } catch (const std::exception&) {
      // Replaces the cause with a fixed text, so its details do not reach the peer.
      throw LinkFailure("Application selection arguments unavailable");
    }
    if (atLogin) next += u" --launch-at-login";
    if (host.smokeRun()) next += u" --smoke";
    next += validationRoot;
    arguments = std::move(next);
  }
  const auto offered = params(request).at("supportedProtocolVersions").get<std::vector<std::int64_t>>();
  const auto offers = [&](std::int64_t v) { return std::find(offered.begin(), offered.end(), v) != offered.end(); };
  // The highest version known to both sides wins: an offer of [1, 2, 7] gives 2, and [7] alone is
  // refused.
  unsigned negotiated = offers(3) ? 3 : offers(2) ? 2 : offers(1) ? 1 : 0;
  if (negotiated == 0) throw LinkFailure("Launcher protocol version is not supported");
  if (arguments) host.setApplicationArguments(std::move(*arguments));
  // Set only after the host has taken the arguments; if that throws, the connection keeps its
  // earlier version.
  version = negotiated;
  host.setSpeaksProtocol3(negotiated == 3);
  return json{{"protocolVersion", negotiated},
              {"launcherVersion", "1.3.6"},
              {"pid", host.launcherPid()},
              {"created", host.launcherCreated()},
              {"runId", host.runId()}};
}

// Initialization is matched before the version test because it is what makes the version nonzero.
json handle(ILinkHost& host, const std::string& method, const json& request, unsigned& version) {
  if (method == "launcher.initialize") return initialize(host, request, version);
  if (version == 0) throw LinkFailure("Launcher connection is not initialized");
  if (method == "launcher.applicationReady") {
    if (paramText(request, "nonce") != host.nonce()) throw LinkFailure("Launcher nonce mismatch");
    host.applicationReady();
    return accepted();
  }
  if (method == "launcher.getState") {
    (void)params(request);
    const LinkUpdateState s = host.updateState();
    return json{{"activationRequested", s.activationRequested},
                {"downloadingAgain", s.downloadingAgain},
                {"installerUrl", textOrNull(s.installerUrl)},
                {"kind", s.kind},
                {"latestVersion", textOrNull(s.latestVersion)},
                {"minimumLauncherVersion", textOrNull(s.minimumLauncherVersion)},
                {"version", textOrNull(s.version)}};
  }
  if (method == "launcher.checkForUpdates") {
    host.requestUpdateCheck();
    return accepted();
  }
  if (method == "launcher.setUpdateChannel") {
    if (version < 2) throw LinkFailure("Launcher update channel is not supported");
    if (host.updateState().activationRequested) throw LinkFailure("Update installation is already in progress");
    // A check is requested only when the host returns true for the channel; the reply is
    // "accepted" either way.
    if (host.setUpdateChannel(paramText(request, "channel"))) host.requestUpdateCheck();
    return accepted();
  }
  if (method == "launcher.activateUpdate") {
    const json& p = params(request);
    const auto relaunch = p.find("relaunch");
    // Leaving out "relaunch" means true. A refusal thrown by the host skips the reply below and
    // becomes a failure.
    host.activateUpdate(relaunch == p.end() || relaunch->get<bool>());
    return accepted();
  }
  if (method == "launcher.getApplicationHealth") {
    const std::string asked = paramText(request, "version");
    const std::string active = host.activeVersion();
    // Confirmed needs a ready application, the asked version being the active one, and no
    // candidate left. Asking for 1.2.0 while 1.3.0 is active gives false along with "1.3.0".
    return json{{"confirmed", host.isReady() && asked == active && !host.hasCandidate()}, {"version", active}};
  }
  // On versions 1 and 2 these methods fall through and are answered as unknown.
  if (version == 3) {
    if (method == "launcher.setExitIntent") {
      checkRun(host, request, "Stale exit intent");
      host.exitIntent();
      return accepted();
    }
    if (method == "launcher.applicationUnavailable") {
      checkRun(host, request, "Stale startup failure");
      host.applicationUnavailable();
      return accepted();
    }
    if (method == "launcher.restartApplication") {
      checkRun(host, request, "Stale restart intent");
      host.restartRequested();
      return accepted();
    }
    if (method == "launcher.runtimeHealthChanged") {
      checkRun(host, request, "Stale health event");
      host.runtimeFailed();
      return accepted();
    }
  }
  throw LinkFailure("Unknown launcher request");
}

// Replies are always valid UTF-8: a parser's message may quote the offending raw byte, which is
// sent as U+FFFD rather than failing the reply (and the link) itself.
std::string replyText(const json& reply) { return reply.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string failure(const std::string& id, const char* message) {
  return replyText(json{{"error", {{"message", message}}}, {"id", id}, {"ok", false}});
}

}  // namespace

// Failures of parsing, of the checks and of the host all end in the catch below, so each still
// gets a reply.
std::string dispatchLinkRequest(ILinkHost& host, std::string_view line, unsigned& version) {
  std::string id;
  try {
    const json request = json::parse(line);
    if (!request.is_object()) throw LinkFailure("Launcher request is not an object");
    const std::string given = request.at("id").get<std::string>();
    // Copied before the length check so that a refusal of the id still echoes it. The id stays
    // empty when the line cannot be parsed or holds no string id.
    id = given;
    if (given.empty() || given.size() > 64) throw LinkFailure("Invalid Launcher request id");
    const std::string method = request.at("method").get<std::string>();
    const json result = handle(host, method, request, version);
    return replyText(json{{"id", id}, {"ok", true}, {"result", result}});
  } catch (const std::exception& e) {
    return failure(id, e.what());
  }
}

// The limit counts everything pending, including whole lines not yet taken, so take lines with
// `next` between appends. The bytes are kept even when this returns false.
bool LinkLineBuffer::append(std::string_view bytes) {
  pending_.append(bytes);
  return pending_.size() <= limit;
}

// Skips empty lines and leaves an unfinished one for later: "\n\n{}\nab" yields "{}", then false
// with "ab" still pending.
bool LinkLineBuffer::next(std::string& line) {
  for (;;) {
    const auto end = pending_.find('\n');
    if (end == std::string::npos) return false;
    line.assign(pending_, 0, end);
    pending_.erase(0, end + 1);
    if (!line.empty()) return true;
  }
}

}  // namespace murmurquill::launcher
