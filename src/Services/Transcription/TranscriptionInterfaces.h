#pragma once
// How the dictation controller and the capture service reach the speech-to-text client.
//
// Contract:
// 1. A service's operations never report failures to their caller; every outcome of a
//    transcription arrives through its `ITranscriptionCallback`: exactly one `onResult` or
//    `onFailure` per started transcription, on one of the client's own threads.
// 2. Callbacks are owned by the client from the call that hands them over; receivers re-post to
//    their own executor and never call back into the client on the calling thread.
// 3. `IStreamingTranscription::push` is called on the capture thread for each converted chunk of
//    the dictation, in capture order; it never blocks on the network.

#include <memory>

#include "Services/Audio/AudioCaptureInterfaces.h"
#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Transcription/TranscriptionRecords.h"
#include "Services/Transcription/TranscriptionRequest.h"

namespace murmurquill {

class ITranscriptionCallback {
 public:
  virtual ~ITranscriptionCallback() = default;
  virtual void onProgress(TranscriptionProgress progress) = 0;
  virtual void onResult(TranscriptionResult result) = 0;
  virtual void onFailure(TranscriptionFailure failure) = 0;
};

// One dictation's streaming transcription; also the sink of the dictation's captured chunks.
class IStreamingTranscription : public IAudioChunkSink {
 public:
  // Starts streaming with the request; the first call wins.
  virtual void start(TranscriptionRequest request, std::unique_ptr<ITranscriptionCallback> callback) = 0;
  // The recording ended; `audio` is the whole recording, sent again only when `replayAllowed`.
  virtual void finish(CapturedAudio audio, bool replayAllowed) = 0;
  // Gives the transcription up without a result.
  virtual void close() = 0;
};

class ITranscriptionService {
 public:
  virtual ~ITranscriptionService() = default;
  virtual TranscriptionCapabilities capabilities() const = 0;
  // Transcribes the request's stored recording in one go.
  virtual void transcribe(TranscriptionRequest request, std::unique_ptr<ITranscriptionCallback> callback) = 0;
  // Closes the operations of that dictation.
  virtual void cancel(SessionId sessionId) = 0;
  // The streaming operation of that dictation; empty when the service refuses.
  virtual std::shared_ptr<IStreamingTranscription> createStream(SessionId sessionId) = 0;
  virtual void closeAll() = 0;
  virtual void closePreparedStreams() = 0;
  // Opens a connection ahead of any audio; the request carries only its settings.
  virtual void openPreparedStream(TranscriptionRequest request) = 0;
};

}  // namespace murmurquill
