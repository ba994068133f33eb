#include <malloc.h>

#include <cstdio>

#include "App/NativeShell/Entry/NativeShellEntry.h"
#include "Services/Foundation/CrashReporting/CrashReporting.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "platform/core/Environment.h"
#include "platform/core/KnownFolders.h"
#include "platform/http/HttpClient.h"

int main() {
  namespace mq = murmurquill;
  // Forty-odd threads that mostly sleep: an arena of their own each would keep its free pages
  // resident for nothing (about 2 MB of the idle process); two arenas serve them.
  mallopt(M_ARENA_MAX, 2);
  // Pictures are decoded into buffers of megabytes, then converted and freed. A fixed threshold
  // keeps every such buffer a mapping of its own that goes back to the system when freed; the
  // default one rises with the first large free and leaves later buffers as holes in the arenas.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  // Before anything is written: the user's dictations, voice and settings are theirs alone.
  mq::platform::makeApplicationFilesPrivate();
  // Local runs point the outside services at loopback stand-ins; this must precede any request.
  if (!mq::platform::http::applyNetworkOverridesFromEnvironment()) {
    std::fputs("murmurquill: ignoring malformed network overrides\n", stderr);
  }
  auto services = mq::defaultNativeShellEntryServices();
  services.openCrashReporting = []() -> std::shared_ptr<void> {
    mq::CrashReportingSettings settings;
    if (auto dsn = mq::platform::environmentVariable("MURMURQUILL_CRASH_DSN")) settings.dsn = *dsn;
    return std::make_shared<mq::CrashReporting>("native_app", "1.0.15", std::move(settings));
  };
  const int code = mq::runNativeShellEntry(services);
  // Before the exit checks: none meets a pool thread still holding its thread_local storage.
  mq::endPoolThreadsForExit();
  return code;
}
