// Bytes the application sends the launcher over the application link: split into lines as the
// link server does, each answered by the protocol against a launcher that accepts everything.
// Every line must get exactly one reply that is a JSON object naming its request.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "launcher/Core/LinkProtocol.h"

namespace {

class AcceptingHost final : public murmurquill::launcher::ILinkHost {
 public:
  std::string nonce() const override { return "0123456789abcdef0123456789abcdef"; }
  std::string runId() const override { return "Local\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef"; }
  std::uint32_t launcherPid() const override { return 1; }
  std::string launcherCreated() const override { return "1"; }
  bool smokeRun() const override { return true; }
  std::u16string applicationArguments() const override { return arguments; }
  void setApplicationArguments(std::u16string a) override { arguments = std::move(a); }
  void setSpeaksProtocol3(bool) override {}
  void applicationReady() override {}
  void exitIntent() override {}
  void applicationUnavailable() override {}
  void restartRequested() override {}
  void runtimeFailed() override {}
  murmurquill::launcher::LinkUpdateState updateState() const override { return {}; }
  void requestUpdateCheck() override {}
  bool setUpdateChannel(const std::string& channel) override { return channel == "beta"; }
  std::string activeVersion() const override { return "1.0.0"; }
  bool hasCandidate() const override { return false; }
  bool isReady() const override { return true; }
  std::u16string arguments = u"--launch-at-login";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  AcceptingHost host;
  murmurquill::launcher::LinkLineBuffer lines;
  if (!lines.append(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  unsigned version = 0;
  std::string line;
  while (lines.next(line)) {
    const std::string reply = murmurquill::launcher::dispatchLinkRequest(host, line, version);
    const auto parsed = nlohmann::json::parse(reply, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("id") || !parsed.at("ok").is_boolean()) std::abort();
    if (version > 3) std::abort();
  }
  return 0;
}
