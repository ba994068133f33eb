#pragma once
// The sound output of history playback: one voice playing one loaded recording from memory,
// paused and resumed in place, with a coarse status, torn down completely by `close`.
//
// Not thread-safe: the playback calls every operation with its own mutex held, possibly from
// different threads but never concurrently.

#include <cstdint>
#include <memory>

#include "Services/Audio/Recordings/RecordingArtifactStoreInterfaces.h"

namespace murmurquill {

enum class HistoryAudioOutputStatus : std::int32_t {
  playing = 0,  // a buffer is queued and the voice is running
  paused = 1,   // a buffer is queued and the voice was paused
  idle = 2,     // no voice, or the recording has been played out
  failed = 3,   // the engine reported a voice error since the last `close`
};

class IHistoryAudioOutput {
 public:
  virtual ~IHistoryAudioOutput() = default;
  // Plays the recording from its first sample on a fresh engine; true when the voice runs. The
  // output keeps `artifact` alive while the engine reads its samples.
  virtual bool open(std::shared_ptr<LoadedRecordingArtifact> artifact) = 0;
  // Resumes a paused voice; false after a voice error or without a voice.
  virtual bool start() = 0;
  // Stops the voice at its position.
  virtual void pause() = 0;
  // Releases voices, engine and recording; safe at any time and more than once.
  virtual void close() = 0;
  virtual HistoryAudioOutputStatus status() = 0;
};

// Recordings above this many samples are refused: their bytes would not fit the engine's buffer.
inline constexpr std::uint64_t largestPlayableSampleCount = std::uint64_t{1} << 30;

// The output over the platform's sound engine, loaded at every `open` until it is present.
std::unique_ptr<IHistoryAudioOutput> makeSystemHistoryAudioOutput();

}  // namespace murmurquill
