// The sign-in callback hand-over as the running instance receives it: any local process may send
// the activation window a WM_COPYDATA message. The input is the message: its first byte picks the
// tag (even: the hand-over's own tag, odd: another), the second whether data is present at all,
// and the rest are the data bytes. The window's procedure checks the payload and hands a link to
// the host, whose answer goes back; the host here reads the link as the sign-in host does, through
// parseUri and the "state" parameter.
//
// Besides memory and undefined-behaviour faults, a finding is: a link handed on from a payload
// that is not well-formed (another tag, an odd or out-of-range byte count, no NUL at the end or
// one before it), a link other than the payload's units without their NUL, and an answer of 1
// for a link the host refused.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/NativeShell/SignInCallbacks/AuthCallbackForwarding.h"
#include "App/NativeShell/SignInCallbacks/NativeAuthActivation.h"
#include "fuzz/FuzzScratch.h"
#include "platform/core/Uri.h"
#include "platform/winmsg/Window.h"

namespace {

using namespace murmurquill;
namespace winmsg = platform::winmsg;

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "auth_callback_handover: %s\n", what);
  std::abort();
}

class ParsingHost final : public INativeClerkHost {
 public:
  void shutdown() override {}
  void cancelBrowserAuthentication() override {}
  bool handleAuthCallback(const std::u16string& link) override {
    received = link;
    const auto uri = platform::parseUri(link);
    if (!uri) return false;
    return uri->scheme == u"murmurquill" && uri->hasAuthority && uri->host == u"auth" && !uri->portGiven &&
           uri->path == u"/" && uri->queryParameter(u"state").value_or(u"") == u"fuzz-state";
  }
  ObserverConnection addObserver(std::weak_ptr<INativeClerkHostObserver>) override { return {}; }
  std::optional<std::u16string> received;
};

struct Rig {
  Rig() {
    host = std::make_shared<ParsingHost>();
    activation = acquireNativeAuthActivation(fuzz::makeScratchFolder("handover") / "state", "test", host, nullptr);
    // A window of the activation's class whose creation parameter is the activation, so its
    // procedure runs here, on this thread, as it runs for a message another process sent.
    window = winmsg::MessageOnlyWindow::create(nativeAuthActivationWindowClass, u"fuzz", activation.get());
    if (!window) finding("no window");
  }
  std::shared_ptr<ParsingHost> host;
  std::unique_ptr<NativeAuthActivation> activation;
  std::unique_ptr<winmsg::MessageOnlyWindow> window;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig& rig = *new Rig;
  if (size < 2) return 0;
  const bool ownTag = data[0] % 2 == 0;
  const bool present = data[1] % 2 == 0;
  std::vector<std::byte> bytes(size - 2);
  if (!bytes.empty()) std::memcpy(bytes.data(), data + 2, bytes.size());
  const winmsg::CopyData copy{ownTag ? authCallbackMessageTag : authCallbackMessageTag + data[0], bytes, present};
  winmsg::Message message;
  message.id = winmsg::wmCopyData;
  message.copyData = &copy;
  rig.host->received.reset();
  const std::intptr_t answer = nativeAuthActivationWindowProc(*rig.window, message);

  if (rig.host->received) {
    const std::size_t count = bytes.size();
    if (!ownTag || !present || count < 2 || count % 2 != 0 || count > (16384 + 1) * 2) {
      finding("a link handed on from a malformed payload");
    }
    std::u16string units(count / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), count);
    if (units.back() != u'\0') finding("a link handed on without its terminating NUL");
    units.pop_back();
    if (units.find(u'\0') != std::u16string::npos) finding("a link with a NUL inside handed on");
    if (*rig.host->received != units) finding("another link than the payload's handed on");
  }
  if (answer != 0 && answer != 1) finding("an answer other than 0 or 1");
  if (answer == 1 && !rig.host->received) finding("an answer of 1 for a link never handed on");
  return 0;
}
