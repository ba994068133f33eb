#pragma once
// Trimming the process's working set once start-up has settled, as a Windows program empties its
// working set: what start-up touched and rest does not use goes out of the process's resident
// memory, and comes back on its next use.

#include <cstddef>

namespace murmurquill::platform::process {

struct WorkingSetTrim {
  // The program's own code and read-only data resident before the trim, and how much of it was
  // given back. Those pages stay in the system's file cache, so a later use costs a minor fault,
  // not a read from disk.
  std::size_t imageResidentBytes = 0;
  std::size_t imageReleasedBytes = 0;
  // The whole process's resident memory before the trim, and after the program's pages and then
  // the malloc arenas' free pages went back to the system.
  std::size_t residentBeforeBytes = 0;
  std::size_t residentAfterImageBytes = 0;
  std::size_t residentAfterBytes = 0;
};

// Gives back the free pages of every malloc arena and the resident pages of the program's own
// file mappings that hold only what the file holds (code, constants, unwind tables). Mappings the
// process has written to (data, relocated tables, anything a debugger patched) are left as they
// are: their pages exist nowhere else. Costs one read of the process's map; safe from any thread.
WorkingSetTrim trimWorkingSet() noexcept;

// The whole process's resident memory now (0 when the system does not say).
std::size_t processResidentBytes() noexcept;

}  // namespace murmurquill::platform::process
