// A process of the application: it opens the application's crash-reporting scope (which starts
// the crash record helper through the plug-in's registration) and fails as told, so a test can
// count what reaches the crash intake at the next start.
//
//   mq_wer_scope_crash_child <dsn> <root> heap|stack|fortify|terminate|abort|segv|killed
//
// <root> holds the registry ("hive") and the installation ("install") the scope looks in.

#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "Services/Foundation/CrashReporting/CrashReporting.h"
#include "Services/Foundation/CrashReporting/WerCrashRecords.h"
#include "platform/crash/RuntimeExceptionModule.h"

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void __libc_free(void* block);
extern "C" long int __fdelt_chk(long int descriptor);

using namespace murmurquill;

namespace {

constexpr int scopeNotStarted = 3;
constexpr int noHelper = 4;

// The allocator's own functions: the sanitizers' replacements would catch the double free first.
[[gnu::noinline]] void freeTwice() {
  void* block = __libc_malloc(64);
  __libc_free(block);
  __libc_free(block);
}

// Built with the stack protector on every function; the canary is what catches the overrun.
[[gnu::noinline, gnu::no_sanitize_address]] void overrunStackBuffer(std::size_t length) {
  char buffer[8];
  volatile char* at = buffer;
  for (std::size_t i = 0; i < length; ++i) at[i] = 'x';
}

[[gnu::noinline]] void fail(const std::string& how) {
  volatile std::size_t overrun = 64;
  volatile long int descriptor = 5000;
  if (how == "heap") {
    freeTwice();
  } else if (how == "stack") {
    overrunStackBuffer(overrun);
  } else if (how == "fortify") {
    (void)__fdelt_chk(descriptor);  // FD_SET of a descriptor beyond the set, as fortified code checks it
  } else if (how == "terminate") {
    std::terminate();
  } else if (how == "abort") {
    std::abort();
  } else if (how == "segv") {
    ::raise(SIGSEGV);
  } else if (how == "killed") {
    // Another process sends the abort; this one waits in system() meanwhile. The signal may be
    // taken on another thread of this process, whose handler then reports it while system()
    // returns here: this thread waits for that handler to end the process (bounded, well inside
    // the test's wait), rather than leaving main and ending the process under it.
    (void)std::system(("kill -ABRT " + std::to_string(::getpid())).c_str());
    for (int i = 0; i < 3000; ++i) ::usleep(10'000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::puts("usage: mq_wer_scope_crash_child <dsn> <root> heap|stack|fortify|terminate|abort|segv|killed");
    return 0;
  }
  if (argc != 4) {
    std::fputs("mq_wer_scope_crash_child: expected <dsn> <root> <failure> (see --help)\n", stderr);
    return 2;
  }
  const std::filesystem::path root = argv[2];
  CrashReportingSettings settings;
  settings.dsn = argv[1];
  settings.registry = platform::registry::RegistryHive(root / "hive");
  settings.executablePath = root / "install" / "versions" / "1.0" / "app" / "MurmurQuill.exe";
  CrashReporting scope("native_app", "3.1.4", std::move(settings));
  if (!scope.started() || scope.werRegistration() == nullptr || !scope.werRegistration()->registered()) {
    return scopeNotStarted;
  }
  if (platform::crash::crashHelperProcessId() == 0) return noHelper;
  fail(argv[3]);
  std::fputs("mq_wer_scope_crash_child: still alive\n", stderr);
  return 1;
}
