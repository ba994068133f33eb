#pragma once
// A stand-in of the speech-to-text service on loopback (ws, or wss with the test authority): it
// takes the client's upgrade with its bearer token, reads "config", "audio_start", the Ogg Opus
// pages, "audio_end" and "audio_cancel", checks every byte of them, decodes the audio, and answers
// as a script says, per audio id.
//
// Contract
// 1. What the client sends is checked, never trusted: a message out of order, a config or
//    audio_start of the wrong shape, an Ogg stream that breaks the container rules (capture
//    pattern, checksums, one serial, page sequence, OpusHead then OpusTags, granule positions,
//    end of stream) or audio that does not decode is a violation: it is recorded, and the stream
//    is answered with an "error" naming it, so a faulty client cannot pass a test by accident.
// 2. Each finished stream is recorded with its decoded duration (48 kHz samples after the
//    pre-skip, as the decoder counts them) and its audio at 16 kHz.
// 3. Scripts are taken per audio id in order, one per stream (a replay takes the next one); a
//    stream without a script of its own takes the default script.
// 4. In recognising mode the final text is what the recogniser heard in the decoded audio,
//    constrained by the grammar it was given.
// 5. Everything runs on the server's thread; the members may be called from any thread.
// 6. In recognising mode an edit whose heard words are one of the spoken edit commands
//    (`spokenEditCommand`) answers with the command applied to the edit's selected text, and
//    says "no_op" when that changes nothing; other heard words replace the selection as they are.
// 7. With `recordDictationsIn`, every dictation ("mode" "dictate") answered with "processed" (a
//    held one when it is released) is recorded for the account of its connection's token, with
//    the final text's words, its decoded duration and the tone it named, before the answer goes
//    out: the backend stand-in reading the same records counts it (DictationRecords.h). A record
//    that cannot be written leaves the answer as it is and is listed in `unrecordedDictations`.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standins/common/DictationRecords.h"
#include "standins/common/LoopbackWebSocketServer.h"

namespace murmurquill::standins {

// How the stand-in answers one stream.
struct SttStreamScript {
  enum class Ending {
    processed,  // optional "transcription" messages, then "processed" with `text`
    error,      // an "error" message with `errorText` (and the audio id unless `errorWithoutAudioId`)
    close,      // a close frame with `closeStatus`
    drop,       // the connection is dropped
    stall,      // nothing more is read or written on the connection
    hold,       // no answer until `releaseHeld`
    malformed,  // a message that is not JSON
  };
  Ending ending = Ending::processed;
  std::string text = "Hello from the stand-in.";
  std::vector<std::string> transcriptions;  // "transcription" texts before the final message
  std::optional<std::string> mode;          // "mode" of "processed"; default: audio_start's mode
  std::optional<std::string> editAction;    // "edit_action" of "processed" for an edit
  std::string errorText = "transcription backend failed";
  bool errorWithoutAudioId = false;
  std::uint16_t closeStatus = 1000;
  // Raw messages sent right after audio_start's "audio_started", and after the final answer
  // ("{audio_id}" becomes the stream's audio id): history_entry_created variants, stale errors.
  std::vector<std::string> onStart;
  std::vector<std::string> afterFinal;
  // Drops the connection when the first audio page arrives (a network drop while speaking).
  bool dropOnFirstAudio = false;
  // No "audio_canceled" answers this stream's "audio_cancel".
  bool withholdCanceled = false;
};

// One stream as the stand-in saw it.
struct SttStreamRecord {
  std::size_t connection = 0;
  std::string audioId;
  std::string config;      // the bytes of "config"
  std::string audioStart;  // the bytes of "audio_start"
  std::string mode;
  std::optional<std::string> selectedText;  // "selected_text" of an edit's context
  std::size_t oggBytes = 0;
  std::size_t pages = 0;
  bool ended = false;      // "audio_end" arrived
  bool cancelled = false;  // "audio_cancel" arrived
  std::int64_t decodedSamples48k = 0;
  std::vector<std::int16_t> audio16k;
  std::optional<std::string> recognised;
};

// What the stand-in makes of heard words over an edit's selected text: "make it upper case" and
// "make it lower case" change the case of its ASCII letters, "delete it" leaves nothing; none for
// words that are no command.
std::optional<std::string> spokenEditCommand(const std::string& heard, const std::string& selectedText);

// Listens for real: a recogniser over the decoded 16 kHz audio.
class SttRecogniser {
 public:
  virtual ~SttRecogniser() = default;
  virtual std::string recognise(const std::vector<std::int16_t>& samples16k) = 0;
};

// The recogniser of Debian's pocketsphinx with its US English model, constrained by a JSGF
// grammar (its text): it can only hear the grammar's sentences, or nothing. Throws
// std::runtime_error when the model or the grammar cannot be loaded.
std::unique_ptr<SttRecogniser> makeGrammarRecogniser(const std::string& jsgfGrammar);

class SpeechToTextStandin {
 public:
  struct Options {
    const TestCertificateAuthority* authority = nullptr;  // wss when set
    std::vector<std::string> hostNames{"127.0.0.1", "localhost"};
  };
  SpeechToTextStandin();
  explicit SpeechToTextStandin(Options options);
  ~SpeechToTextStandin();
  SpeechToTextStandin(const SpeechToTextStandin&) = delete;
  SpeechToTextStandin& operator=(const SpeechToTextStandin&) = delete;

  LoopbackWebSocketServer& server();
  // "ws(s)://127.0.0.1:<port>/stt-v2".
  std::string url() const;

  // Bearer tokens the upgrade must carry; empty (the default): any non-empty token.
  void acceptToken(std::string token);
  // The next upgrades are answered with these statuses, in order (401, 403, 500 ...), before
  // ordinary answers resume.
  void refuseNextUpgrades(std::vector<unsigned> statuses);

  void setDefaultScript(SttStreamScript script);
  void addScript(const std::string& audioId, SttStreamScript script);
  void setRecogniser(std::unique_ptr<SttRecogniser> recogniser);
  // Where finished dictations are recorded from now on (none: nowhere).
  void recordDictationsIn(std::shared_ptr<DictationRecords> records);

  // Sends the final answer of a held stream.
  bool releaseHeld(const std::string& audioId);

  std::vector<SttStreamRecord> streams() const;
  std::vector<std::string> violations() const;
  // Audio ids of answered dictations whose record could not be written, in order.
  std::vector<std::string> unrecordedDictations() const;
  // Waits until that many streams ended (audio_end or audio_cancel); false when `bound` passes.
  bool waitForStreams(std::size_t count, std::chrono::milliseconds bound) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
