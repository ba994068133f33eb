#pragma once
// Speech-to-text of dictations by the backend's WebSocket service: the one implementation of
// `ITranscriptionService`. The composition root makes one per signed-in runtime and hands it to
// the dictation controller.
//
// Contract
// 1. Construction opens nothing. The service accepts work until its destructor begins; from then
//    on `createStream` yields an empty pointer, `transcribe` drops its callback uncalled and a
//    stream's `start` closes the stream.
// 2. Each stream made by `createStream` reports exactly one `onResult` or `onFailure` to the
//    callback given to its `start`, unless it was closed first (`close`, `cancel`,
//    `closePreparedStreams`, `closeAll`, destruction): a closed stream calls nothing, except that
//    `closeAll` tells a running `transcribe` `cancelled`.
// 3. Callbacks run on the client's own threads with none of its locks held but the one that lets
//    a single dictation use the wire at a time.
// 4. The destructor closes every stream, joins every thread the client started and closes the
//    cached connection with status 1000 (waiting for the service's answer at most the connect
//    limit). No callback runs after it returned. It must not run on a callback's thread.
//    Likewise a stream's destruction joins its two threads (the session and its watchdog), which
//    are the threads its callbacks run on: its last reference must be let go elsewhere, since on
//    one of them the thread could only be detached while the stream it runs is freed.
// 5. A stream of a finished dictation that cannot reach the service in time still reports:
//    `finish` arms the stop-to-audio-end limit whether or not the stream got on the wire, and the
//    watchdog reports `resultTimeout` itself when the limit passes.
// 6. A stream for which no thread can be had (its session thread, or a thread to wait for its
//    limit, refused by the system) fails with `internalFailure`: reported by `finish` on the
//    caller's thread, or at once on the thread that found the refusal when the finish has come.
//    None of the stream's calls, nor the destructor, throws for it.

#include <memory>

#include "Services/Transcription/SpeechToTextWebSocket.h"
#include "Services/Transcription/TranscriptionInterfaces.h"

namespace murmurquill {

class SttV2WebSocketTranscriber final : public ITranscriptionService {
 public:
  // `history` may be null: then no history entry is announced. `settings` carries the user agent
  // and the backend's query decoration of the URL.
  SttV2WebSocketTranscriber(std::shared_ptr<IAccessTokenProvider> tokens,
                            std::shared_ptr<IHistoryEntryCreatedSink> history, SttConnectionSettings settings = {});
  ~SttV2WebSocketTranscriber() override;
  SttV2WebSocketTranscriber(const SttV2WebSocketTranscriber&) = delete;
  SttV2WebSocketTranscriber& operator=(const SttV2WebSocketTranscriber&) = delete;

  TranscriptionCapabilities capabilities() const override;
  void transcribe(TranscriptionRequest request, std::unique_ptr<ITranscriptionCallback> callback) override;
  void cancel(SessionId sessionId) override;
  std::shared_ptr<IStreamingTranscription> createStream(SessionId sessionId) override;
  void closeAll() override;
  void closePreparedStreams() override;
  void openPreparedStream(TranscriptionRequest request) override;

  // The next dictation opens a new connection (the learned languages changed); the open one is
  // closed when it is replaced.
  void invalidateConnections();

  struct Impl;  // the shared state, with the streaming operation

 private:
  std::shared_ptr<Impl> impl_;
};

// The delay range, in seconds, after the `failures`-th consecutive failure (counted from 0) of a
// connection warm-up: about 1, 2, 4 ... seconds, never more than 60.
struct SttBackoffRange {
  double low = 0;
  double high = 0;
};
SttBackoffRange sttWarmUpBackoff(unsigned failures);

}  // namespace murmurquill
