// What the update machinery reads from the network and from a caller's files: the release feed,
// the payload descriptor, and the answer headers it judges (content type, entity tag, content
// range). A feed that reads must give a selection without a release at or below the active one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/Update/UpdateFeed.h"
#include "launcher/Update/UpdateTransfer.h"
#include "platform/core/Utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace l = murmurquill::launcher;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto feed = l::parseUpdateFeed(text, "prod", "x64");
    l::ActivationState state;
    state.activeVersion = "1.0.0";
    for (const char* channel : {"stable", "beta"}) {
      const auto selection = l::selectRelease(feed, state, channel, "1.3.6");
      if (selection.installableRelease &&
          !(*l::parseSemanticVersion(selection.installableRelease->version) > *l::parseSemanticVersion("1.0.0"))) {
        std::abort();
      }
    }
  } catch (const std::exception&) {
  }
  try {
    const auto descriptor = l::parsePayloadDescriptor(text);
    if (l::isUnsafePayloadPath(descriptor.payloadPath)) std::abort();
  } catch (const std::exception&) {
  }
  (void)l::isJsonContentType(text);
  if (const auto wide = murmurquill::platform::utf8ToUtf16(text)) {
    (void)l::isStrongEntityTag(*wide);
    (void)l::matchesContentRange(*wide, 1000, 5000);
  }
  return 0;
}
