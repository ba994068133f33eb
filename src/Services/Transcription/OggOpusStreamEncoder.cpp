#include "Services/Transcription/OggOpusStreamEncoder.h"
#include "Services/Transcription/OggOpusStreamEncoderTestSupport.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include <opus/opus.h>
#include <opus/opusenc.h>

namespace murmurquill {

namespace {

constexpr opus_int32 inputSampleRate = 16000;
constexpr int channelCount = 1;
constexpr int mappingFamily = 0;
// 960 samples at 48 kHz: a page closes after at most 20 ms of audio (the library's default is a
// second, far too late for streaming).
constexpr int muxingDelay48k = 960;
// Encode a frame as soon as it is complete instead of looking ahead for frame decisions.
constexpr int decisionDelay = 0;
constexpr std::size_t oggPageHeaderBytes = 27;

}  // namespace

struct OggOpusStreamEncoder::State {
  std::vector<std::uint8_t> pending;
  bool writeFailed = false;
  std::uint64_t audioPageCount = 0;
  OggOpusEnc* encoder = nullptr;
  bool finished = false;
  bool fedSamples = false;

  ~State() {
    if (encoder) ope_encoder_destroy(encoder);
  }

  // Called by the library with one complete Ogg page.
  static int writePage(void* user, const unsigned char* page, opus_int32 length) {
    auto* self = static_cast<State*>(user);
    if (!page || length < 0) {
      self->writeFailed = true;
      return 1;
    }
    try {
      self->pending.insert(self->pending.end(), page, page + length);
    } catch (const std::bad_alloc&) {
      self->writeFailed = true;
      return 1;
    }
    // Bytes 6 to 13 hold the granule position; only pages carrying audio have a non-zero one.
    if (static_cast<std::size_t>(length) >= oggPageHeaderBytes) {
      for (int i = 6; i <= 13; ++i) {
        if (page[i] != 0) {
          ++self->audioPageCount;
          break;
        }
      }
    }
    return 0;
  }

  static int closeStream(void*) { return 0; }

  // After a library call: a failure discards the bytes of this call; otherwise they are handed out.
  std::vector<std::uint8_t> takePending(std::string_view operation, int result) {
    if (result == OPE_OK && writeFailed) result = OPE_WRITE_FAIL;
    if (result != OPE_OK) {
      pending.clear();
      throwOggOpusError(operation, result);
    }
    return std::exchange(pending, {});
  }
};

namespace {

struct CommentsDeleter {
  void operator()(OggOpusComments* comments) const { ope_comments_destroy(comments); }
};

}  // namespace

void throwOggOpusError(std::string_view operation, int result) {
  const char* text = ope_strerror(result);
  std::string message(operation);
  message += " failed: ";
  message += text ? text : "unknown libopusenc error";
  throw std::runtime_error(message);
}

OggOpusStreamEncoder OggOpusStreamEncoder::create() {
  auto state = std::make_unique<State>();
  std::unique_ptr<OggOpusComments, CommentsDeleter> comments(ope_comments_create());
  if (!comments) throw std::bad_alloc();
  if (const int result = ope_comments_add(comments.get(), "ENCODER", "Murmur Quill Windows"); result != OPE_OK) {
    throwOggOpusError("Adding Ogg Opus comments", result);
  }

  static const OpusEncCallbacks callbacks = {&State::writePage, &State::closeStream};
  int error = OPE_OK;
  state->encoder = ope_encoder_create_callbacks(&callbacks, state.get(), comments.get(), inputSampleRate, channelCount,
                                                mappingFamily, &error);
  if (!state->encoder) throwOggOpusError("Creating Ogg Opus encoder", error);

  if (const int result = ope_encoder_ctl(state->encoder, OPUS_SET_APPLICATION(OPUS_APPLICATION_VOIP));
      result != OPE_OK) {
    throwOggOpusError("Configuring Ogg Opus encoder", result);
  }
  if (const int result = ope_encoder_ctl(state->encoder, OPE_SET_MUXING_DELAY(muxingDelay48k)); result != OPE_OK) {
    throwOggOpusError("Configuring Ogg page duration", result);
  }
  if (const int result = ope_encoder_ctl(state->encoder, OPE_SET_DECISION_DELAY(decisionDelay)); result != OPE_OK) {
    throwOggOpusError("Configuring streaming delay", result);
  }
  // The library keeps its own copy of the comments; ours goes with `comments`.
  return OggOpusStreamEncoder(std::move(state));
}

OggOpusStreamEncoder::OggOpusStreamEncoder(std::unique_ptr<State> state) : state(std::move(state)) {}
OggOpusStreamEncoder::OggOpusStreamEncoder(OggOpusStreamEncoder&&) noexcept = default;
OggOpusStreamEncoder& OggOpusStreamEncoder::operator=(OggOpusStreamEncoder&&) noexcept = default;
OggOpusStreamEncoder::~OggOpusStreamEncoder() = default;

OggOpusStreamEncoder::State& OggOpusStreamEncoder::checkedState() const {
  if (!state) throw std::logic_error("Ogg Opus encoder was moved from");
  return *state;
}

std::vector<std::uint8_t> OggOpusStreamEncoder::encode(const std::int16_t* samples, std::size_t count) {
  State& s = checkedState();
  if (s.finished || count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      (count != 0 && !samples)) {
    throw std::invalid_argument("Invalid streaming audio input");
  }
  if (count == 0) return std::exchange(s.pending, {});
  s.fedSamples = true;
  const int result = ope_encoder_write(s.encoder, samples, static_cast<int>(count));
  return s.takePending("Encoding Ogg Opus audio", result);
}

std::vector<std::uint8_t> OggOpusStreamEncoder::finish() {
  State& s = checkedState();
  if (s.finished) throw std::logic_error("Audio already finished");
  // Set before the library runs, so that a failed finish cannot be repeated.
  s.finished = true;
  // Drained without any input, the library computes the end of the stream from state it never
  // set (a negative final granule position, or an assertion that ends the process). One frame of
  // silence gives it a real end; an empty stream then carries 20 ms of silence.
  if (!s.fedSamples) {
    static constexpr std::int16_t silence[320] = {};
    s.fedSamples = true;
    if (const int written = ope_encoder_write(s.encoder, silence, 320); written != OPE_OK) {
      s.pending.clear();
      throwOggOpusError("Finalizing Ogg Opus audio", written);
    }
  }
  const int result = ope_encoder_drain(s.encoder);
  return s.takePending("Finalizing Ogg Opus audio", result);
}

std::uint64_t OggOpusStreamEncoder::audioPageCount() const { return checkedState().audioPageCount; }

int OggOpusStreamEncoderTestAccess::deliverPage(OggOpusStreamEncoder& encoder, const unsigned char* page, int length) {
  return OggOpusStreamEncoder::State::writePage(&encoder.checkedState(), page, length);
}

}  // namespace murmurquill
