#pragma once
// A debug-build check for members whose contract says they run on their object's executor.
//
// `expectOnExecutor(executor, "Class::member")` stops a debug build at once, with a message that
// names the member and says how to call it, when the calling thread is not the one `executor`
// runs its items on. Such a call would race with the object's own steps, which take no lock
// because the executor already runs them one at a time; the fault is in the caller. Release
// builds (NDEBUG) check nothing and pay nothing.

#include <cstdio>
#include <cstdlib>

#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

#ifdef NDEBUG
inline void expectOnExecutor(const ISerialExecutor&, const char*) noexcept {}
#else
inline void expectOnExecutor(const ISerialExecutor& executor, const char* member) noexcept {
  if (executor.isCurrent()) return;
  std::fprintf(stderr,
               "%s ran off its object's executor. It may only run as a posted item: post the call "
               "to the executor the object was given (ISerialExecutor::post) instead of calling it "
               "from this thread.\n",
               member);
  std::fflush(stderr);
  std::abort();
}
#endif

}  // namespace murmurquill
