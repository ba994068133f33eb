#pragma once
// Internal to the crash-report client: the in-process handler of fatal signals.
//
// The report is prepared outside the handler (folder, event id, the JSON members known before a
// crash); the handler adds the time, the signal, the thread and the stack, and writes one
// envelope into the cache with open/write/rename only. Handlers chain to the disposition that
// was installed before them.

#include <memory>
#include <string>

namespace murmurquill::platform::crash::detail {

struct FatalSignalReport {
  std::string cacheFolder;    // existing folder, no trailing slash
  std::string eventId;        // 36 characters
  std::string payloadPrefix;  // a JSON object's text without its closing brace
};

// Installs the handlers (once) and makes `report` the one they write. False when the signal
// handlers or the alternate stack could not be installed.
bool installFatalSignalHandlers(std::shared_ptr<const FatalSignalReport> report);
// Replaces the report the handlers write (after a scope change).
void updateFatalSignalReport(std::shared_ptr<const FatalSignalReport> report);
// Restores the dispositions that were there before the install.
void removeFatalSignalHandlers();

}  // namespace murmurquill::platform::crash::detail
