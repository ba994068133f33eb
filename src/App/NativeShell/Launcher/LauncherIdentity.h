#pragma once
// Who the launcher is, and starting a new launcher that adopts this running application.
//
// 1. A process instance is its id together with its creation time text: the system's 64-bit file
//    time of its creation as unsigned decimal digits without leading zeros. Launcher and
//    application exchange it ("MURMURQUILL_LAUNCHER_CREATED", "MURMURQUILL_ADOPT_CREATED", the
//    handshake's "created").
// 2. The adoption launcher gets this process's own environment with the four adoption variables
//    set, ordered by name as UTF-16 code units; it runs outside the run's job, in its own folder,
//    with no arguments and no inherited descriptors. It is started from the very file whose
//    signature was checked: the file stays open from the check to the start, and a file written
//    to in between is never started.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/DetachedStart.h"

namespace murmurquill {

// Throws std::runtime_error "Process identity unavailable" when the system cannot report it.
std::string queryProcessCreationTime(const platform::process::ProcessHandle& process);

// `environment` entries "NAME=value" (cut at the first '=' from the second character on; entries
// without one are skipped; a later repeat wins), the adoption variables set over them, as the new
// block's entries in name order.
std::vector<std::string> buildAdoptionEnvironment(const std::vector<std::string>& environment,
                                                  platform::process::ProcessId applicationPid,
                                                  const std::string& applicationCreated, const std::string& nonce,
                                                  const std::string& runtimeJob);

// 32 lower-case hexadecimal digits: a random version-4 identifier without its '-'.
std::string newAdoptionNonce();

// Starts the opened launcher file with the adoption environment. Throws "Unable to read process
// environment" or "Unable to start adoption Launcher outside runtime group".
platform::process::ProcessHandle startAdoptionLauncher(const platform::process::OpenedExecutable& launcher,
                                                       platform::process::ProcessId applicationPid,
                                                       const std::string& applicationCreated, const std::string& nonce,
                                                       const std::string& runtimeJob);

}  // namespace murmurquill
