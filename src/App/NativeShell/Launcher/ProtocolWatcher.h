#pragma once
// Starting the protocol watcher: a helper program of the installation that runs beside the
// application. The application hands it a small JSON request naming this process, starts it
// and waits until it reports ready through a second JSON file.
//
// The watcher is a program, started directly (no shell, no interpreter); the process entry only
// accepts one that lies inside the installation's own folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill {

// "protocol-guard-<pid>-<created>.json"
std::string protocolWatcherRequestName(std::uint32_t processId, std::uint64_t createdAt);

// The request's compact JSON text (members "commandLine", "createdAt", "processId", "readyPath").
std::string protocolWatcherRequestJson(const std::string& commandLine, std::uint64_t createdAt, std::uint32_t processId,
                                       const std::filesystem::path& readyPath);

// What the watcher's ready file says: its "ready" member (false when it has none); nullopt while
// the text is not a JSON object yet (half written) or "ready" is not a boolean.
std::optional<bool> parseProtocolWatcherReady(std::string_view text);

// Writes the request into `stateRoot`, starts `watcher` with "-RequestPath <request>" in a session
// of its own (it keeps running when our process group is signalled or we end) and waits up to
// 10000 ms for the ready file. Throws std::runtime_error: "Missing protocol watcher" (not an
// absolute path to a regular file), "Process identity unavailable", "Protocol watcher input
// unavailable", "Protocol watcher could not start outside the debugger Job", "Protocol watcher
// did not become ready".
void startProtocolWatcher(const std::filesystem::path& watcher, const std::filesystem::path& stateRoot);

}  // namespace murmurquill
