// What a second launcher sends the running one over the activation pipe: the request is parsed
// and its command line filtered as the running launcher does before it starts anything.
// Whatever passes must be only the launcher's switches and at most one link. A hand-over request,
// or an application's request for its link, read from the same bytes names a process id and a
// creation time of digits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/Core/LinkServers.h"
#include "platform/process/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string request(reinterpret_cast<const char*>(data), size);
  for (const auto& named :
       {murmurquill::launcher::parseHandOverRequest(request), murmurquill::launcher::parseLinkRequest(request)}) {
    if (named && (named->pid == 0 || named->created.empty() ||
                  named->created.find_first_not_of("0123456789") != std::string::npos)) {
      std::abort();
    }
  }
  const auto arguments = murmurquill::launcher::parseActivationRequest(request);
  if (!arguments) return 0;
  std::size_t dropped = 0;
  const std::u16string kept = murmurquill::launcher::filterForwardedArguments(*arguments, dropped);
  if (kept.empty()) return 0;
  const auto split = murmurquill::platform::process::splitCommandLine(u"MurmurQuill.exe " + kept);
  std::size_t links = 0;
  for (std::size_t i = 1; i < split.size(); ++i) {
    const auto& a = split[i];
    if (a.starts_with(u"murmurquill://")) {
      ++links;
    } else if (a != u"--launch-at-login" && a != u"--updated" && a != u"--smoke") {
      std::abort();
    }
  }
  if (links > 1) std::abort();
  return 0;
}
