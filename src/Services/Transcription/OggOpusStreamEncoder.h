#pragma once
// Turns the live 16 kHz mono samples of one dictation into one Ogg Opus stream, page by page, so
// that each group of finished pages can go out while the user still speaks.
//
// Contract:
// 1. Order of calls: `create`, any number of `encode`, one `finish`, destruction. The byte
//    vectors returned, concatenated in call order, are the complete stream: the identification
//    and comment header pages first, then audio pages of at most 20 ms each, the last page
//    flagged end-of-stream.
// 2. Pages leave as soon as the library closes them: fed 20 ms runs, nearly every `encode`
//    returns a page; nothing is held back for the end.
// 3. Every failure throws; see each operation. Pages already handed out stay valid; the bytes
//    gathered during a failed call are discarded.
// 4. One thread at a time; no lock. The library calls back synchronously on the calling thread.
// 5. A moved-from encoder may only be destroyed or assigned to; any other call throws
//    std::logic_error.
//
// The stream: one logical stream, channel mapping family 0, one channel, input rate 16000 Hz,
// the comment ENCODER=Murmur Quill Windows after the library's vendor text; Opus in voice mode;
// bitrate, complexity, frame size and serial number at the library's defaults. A new encoder is
// made for every stream, also for a recording sent a second time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace murmurquill {

class OggOpusStreamEncoder {
 public:
  // Ready to encode. Throws std::bad_alloc when the library cannot make its comments, and
  // std::runtime_error "<step> failed: <library text>" when a step of the set-up fails
  // ("Adding Ogg Opus comments", "Creating Ogg Opus encoder", "Configuring Ogg Opus encoder",
  // "Configuring Ogg page duration", "Configuring streaming delay"). Nothing stays allocated.
  static OggOpusStreamEncoder create();

  OggOpusStreamEncoder(OggOpusStreamEncoder&&) noexcept;
  OggOpusStreamEncoder& operator=(OggOpusStreamEncoder&&) noexcept;
  OggOpusStreamEncoder(const OggOpusStreamEncoder&) = delete;
  OggOpusStreamEncoder& operator=(const OggOpusStreamEncoder&) = delete;
  // Releases the library encoder without draining it, finished or not.
  ~OggOpusStreamEncoder();

  // Feeds `count` signed 16-bit samples and returns every page byte written since the previous
  // call (often none before the first 20 ms). A count of 0 returns what is pending without
  // touching the library. Throws std::invalid_argument "Invalid streaming audio input" after
  // `finish`, for more than 2147483647 samples, or for a null pointer with samples; and
  // std::runtime_error "Encoding Ogg Opus audio failed: …" when the library fails or a page
  // could not be stored (then every later call with samples fails the same way).
  std::vector<std::uint8_t> encode(const std::int16_t* samples, std::size_t count);

  // Ends the stream: encodes what the library still buffers and returns the remaining pages, the
  // last one flagged end-of-stream. Without any samples before it, the stream still comes out
  // well formed: it carries one frame (20 ms) of silence. Throws std::logic_error "Audio
  // already finished" on a second call (also after a failed first one), and std::runtime_error
  // "Finalizing Ogg Opus audio failed: …" as `encode` does.
  std::vector<std::uint8_t> finish();

  // Pages written so far whose granule position is not zero (the header pages have zero). A
  // finished stream with none carried no audio.
  std::uint64_t audioPageCount() const;

 private:
  struct State;
  explicit OggOpusStreamEncoder(std::unique_ptr<State> state);
  State& checkedState() const;
  std::unique_ptr<State> state;

  friend struct OggOpusStreamEncoderTestAccess;
};

// Throws std::runtime_error "<operation> failed: <libopusenc's text for result>", with "unknown
// libopusenc error" when the library has no text for it.
[[noreturn]] void throwOggOpusError(std::string_view operation, int result);

}  // namespace murmurquill
