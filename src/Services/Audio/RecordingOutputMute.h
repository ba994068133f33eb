#pragma once
// Silences other applications while a dictation records: every audio session of every other
// process on every active playback endpoint is muted, sessions that appear later are muted
// within about 100 ms, and when the muting ends exactly the sessions it muted itself are
// unmuted again, unless someone unmuted them meanwhile. Sessions that were muted already and
// this process's own sessions are never touched; with the microphone on a root-enumerated
// virtual driver ("ROOT\MEDIA\..."), the playback endpoints of that same driver keep playing.
//
// Contract:
//  1. The calls of `IRecordingOutputMute` only set state and wake the worker; all audio work
//     runs on the mute's own worker thread. Nothing is reported; a failing audio call skips the
//     endpoint or session concerned. They never throw: a wake the shared pool has no thread for
//     is owed and made by the next call, whatever that call changes.
//  2. With a state file, the sessions it has muted are listed there while they are muted, so a
//     process that ends without restoring them leaves the list behind; the next mute over the
//     same file unmutes the listed sessions that are still muted, first thing on its worker,
//     and removes the file.
//  3. Destruction restores everything it muted before the worker ends; when the pool has no
//     thread for that last step, it restores on the destroying thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Services/Audio/RecordingOutputMuteControl.h"

namespace murmurquill {

// The name of the state file in the account's folder.
inline constexpr std::string_view recordingOutputMuteStateFileName = "output-mute-state.json";

// The sessions a state file lists as muted: (UTF-8 render endpoint id, UTF-8 session instance
// identifier). Empty when the file is missing or unreadable.
std::vector<std::pair<std::string, std::string>> readRecordingOutputMuteState(const std::filesystem::path& file);

// "ROOT\MEDIA\..." when the endpoint's device node hangs below a root-enumerated media device,
// else empty.
std::u16string rootMediaParentOf(std::string_view endpointId);

class RecordingOutputMute final : public IRecordingOutputMute {
 public:
  // `stateFile` empty: nothing is kept on disk. Throws std::system_error when the worker
  // cannot start.
  explicit RecordingOutputMute(std::filesystem::path stateFile = {});
  ~RecordingOutputMute() override;
  RecordingOutputMute(const RecordingOutputMute&) = delete;
  RecordingOutputMute& operator=(const RecordingOutputMute&) = delete;

  void setSession(SessionId sessionId, bool mute, std::string captureEndpointId) override;
  void releaseSession(SessionId ending, std::optional<SessionId> next) override;
  void clearSession(SessionId sessionId) override;

  class Worker;

 private:
  std::unique_ptr<Worker> worker_;
};

}  // namespace murmurquill
