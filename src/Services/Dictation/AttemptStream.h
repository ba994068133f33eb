#pragma once
// The speech stream of an attempt, made with its capture request so that the microphone's chunks
// go to it from the first (`IStreamingTranscription`): started once the attempt knows its
// request, finished with the whole recording, or closed when the capture is given up or the
// recording is silent. Beside it, the onboarding's wish for a stream opened ahead of the next
// attempt (`ITranscriptionService::openPreparedStream`), asked for while the onboarding runs and
// once the system or the network comes back.
//
// Not synchronised: the controller's executor alone reads and writes it.

#include <memory>
#include <optional>

#include "Services/Transcription/TranscriptionInterfaces.h"

namespace murmurquill {

class AttemptStream {
 public:
  // A capture is about to be requested with `stream` (none without a transcription service) as its
  // sink, in place of the last one. The session of the capture asked for before, which the
  // capture service continues from; none before the first.
  std::optional<SessionId> replaceStream(std::shared_ptr<IStreamingTranscription> stream);
  // The capture of `sessionId` was asked for.
  void captureAsked(SessionId sessionId) noexcept { lastCaptureSession_ = sessionId; }

  // The stream made and not yet started.
  bool startable() const noexcept { return stream_ && !started_; }
  // Starts it with `request`; only when `startable`.
  void start(TranscriptionRequest request, std::unique_ptr<ITranscriptionCallback> callback);
  // The whole recording goes to the started stream (`connected`: the network may carry it again);
  // false, `audio` untouched, when no stream started: the recording is transcribed in one go.
  bool finish(CapturedAudio& audio, bool connected);
  // The stream is given up, if there is one.
  void close();

  // The onboarding runs or ends; true when it just ended. It asks for a prepared stream as it starts.
  bool onboarding(bool active) noexcept;
  // The system or the network is back (or goes, `wanted` false): a prepared stream is wanted again.
  void wantPrepared(bool wanted) noexcept { preparedWanted_ = wanted; }
  // A prepared stream is wanted now: asked for, and the onboarding runs.
  bool preparedWanted() const noexcept { return preparedWanted_ && onboarding_; }
  // The prepared stream was opened: not again until it is asked for.
  void preparedOpened() noexcept { preparedWanted_ = false; }

 private:
  std::shared_ptr<IStreamingTranscription> stream_;
  bool started_ = false;
  std::optional<SessionId> lastCaptureSession_;
  bool onboarding_ = false;
  bool preparedWanted_ = false;
};

}  // namespace murmurquill
