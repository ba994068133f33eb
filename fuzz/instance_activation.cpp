// A WM_COPYDATA payload a second start (or any local process) sends to the running instance: the
// activation text it carries, checked before it is acted on.

#include <cstddef>
#include <cstdint>
#include <span>

#include "App/NativeShell/Activation/NativeInstanceGuard.h"
#include "platform/winmsg/Window.h"
#include "fuzz/FuzzText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  if (size == 0) return 0;
  // The first byte picks the tag and whether the payload is present; the rest is the payload as
  // it arrives (UTF-16LE with its terminating zero unit).
  const std::uint8_t control = data[0];
  const std::uint64_t tags[] = {activationMessageTag, 0, 0xFFFFFFFFFFFFFFFFull, activationMessageTag + 1};
  platform::winmsg::CopyData copy{tags[control & 3],
                                  std::span<const std::byte>(reinterpret_cast<const std::byte*>(data + 1), size - 1),
                                  (control & 4) == 0};
  if (auto text = NativeInstanceGuard::parseActivationPayload(&copy)) (void)isValidActivationText(*text);
  (void)NativeInstanceGuard::parseActivationPayload(nullptr);
  (void)isValidActivationText(fuzz::unitsFromBytes(data + 1, size - 1));
  return 0;
}
