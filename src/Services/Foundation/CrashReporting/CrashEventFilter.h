#pragma once
// The before-send hook of the crash-reporting scope: cuts every event down to the members the
// service needs, and drops it when reports are switched off.

#include <optional>

#include "Services/Foundation/CrashReporting/CrashConsent.h"
#include "platform/crash/CrashEvent.h"

namespace murmurquill {

// nullopt when `consent` says no; otherwise a new event with only: event_id, timestamp, platform,
// level, release, environment; tags.process_role; extra.app_run_id; the first exception value's
// type, thread_id, mechanism and stack trace (frames' instruction_addr and the trace's
// instruction_addr_adjustment); debug_meta.images reduced to type, image_addr, image_size,
// code_id, debug_id and the last path component of code_file and debug_file.
std::optional<platform::crash::CrashEvent> filterCrashEvent(platform::crash::CrashEvent event,
                                                            const ConsentCheck& consent);

}  // namespace murmurquill
