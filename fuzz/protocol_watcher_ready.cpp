// The protocol watcher's ready file: written by the watcher program beside the application's state
// and read again and again while start-up waits, so it is read half written as often as whole.
// Input: the file's bytes.
//
// Besides memory and undefined-behaviour faults (the reader may throw nothing), a finding is a
// ready answer from a file that never says "true".

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "App/NativeShell/Launcher/ProtocolWatcher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ready = murmurquill::parseProtocolWatcherReady(text);
  // The watcher says it is ready with a literal true; an escape can spell "ready" but never true.
  if (ready.value_or(false) && text.find("true") == std::string_view::npos) {
    std::fprintf(stderr, "protocol_watcher_ready: ready without a true in the file\n");
    std::abort();
  }
  return 0;
}
