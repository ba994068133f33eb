#include "platform/crash/AbortFailure.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string_view>

namespace murmurquill::platform::crash {
namespace {

// The allocator's own reports begin so (glibc's malloc_printerr callers).
constexpr std::string_view allocatorPrefixes[] = {
    "malloc(",        "malloc_",       "free(",    "double free",     "realloc(",
    "calloc(",        "memalign(",     "pvalloc(", "_int_",           "corrupted ",
    "munmap_chunk(",  "mremap_chunk(", "tcache",   "invalid fastbin", "break adjusted to free malloc space",
    "aligned_alloc(",
};

bool contains(std::string_view text, std::string_view part) noexcept { return text.find(part) != text.npos; }

// glibc's record of the message for an abort: its size (of the whole mapping) and the text.
struct GlibcAbortMessage {
  unsigned int size;
  char text[1];
};

std::atomic<GlibcAbortMessage**> abortMessageSlot{nullptr};

}  // namespace

AbortFailure classifyAbortMessage(const char* message, std::size_t length) noexcept {
  if (message == nullptr) return {};
  const std::string_view text(message, ::strnlen(message, length));
  if (contains(text, "*** stack smashing detected ***")) return {stackBufferOverrunCode, 1, fastFailStackCookie};
  // Every fortify check ends in "*** <what> ***: terminated" ("buffer overflow detected", "bit out
  // of range 0 - FD_SETSIZE on fd_set", …).
  if (text.starts_with("*** ") && contains(text, " ***: terminated"))
    return {stackBufferOverrunCode, 1, fastFailRangeCheck};
  for (const auto prefix : allocatorPrefixes) {
    if (text.starts_with(prefix)) return {heapCorruptionCode, 0, 0};
  }
  return {};
}

bool isSelfRaisedAbort(int signo, const siginfo_t* info, pid_t self) noexcept {
  if (signo != SIGABRT || info == nullptr) return false;
  // abort() and raise() send with tgkill; kill() to itself is the process's own doing too.
  return (info->si_code == SI_TKILL || info->si_code == SI_USER) && info->si_pid == self;
}

void prepareAbortMessageLookup() noexcept {
  if (abortMessageSlot.load() != nullptr) return;
  // A private symbol of glibc; without it every abort counts as a fail-fast abort.
  abortMessageSlot.store(static_cast<GlibcAbortMessage**>(::dlsym(RTLD_DEFAULT, "__abort_msg")));
}

const char* currentAbortMessage(std::size_t& length) noexcept {
  length = 0;
  GlibcAbortMessage** slot = abortMessageSlot.load();
  if (slot == nullptr) return nullptr;
  const GlibcAbortMessage* m = *slot;
  if (m == nullptr || m->size <= sizeof(unsigned int)) return nullptr;
  length = m->size - sizeof(unsigned int);
  return m->text;
}

}  // namespace murmurquill::platform::crash
