/*
 * Checks the encoder by reading its output back with other libraries: libogg splits the bytes into
 * pages, and opusfile opens and decodes them. Samples go in as 20 ms runs through encodeInRuns,
 * the returned bytes are gathered with append, and finish adds the tail; splitPages then shows the
 * page layout and decode the sound. Two of the failure tests go around the library and put pages
 * straight into the encoder's write callback through OggOpusStreamEncoderTestAccess. Encoders are
 * made inside the tests, so no state passes from one test to the next.
 */
#include "Services/Transcription/OggOpusStreamEncoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <ogg/ogg.h>
#include <opus/opusenc.h>
#include <opusfile.h>

#include "Services/Transcription/OggOpusStreamEncoderTestSupport.h"

namespace murmurquill {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t runSamples = 320;  // 20 ms at 16 kHz, as the streaming session feeds it

// The phase is zero at index 0, so equal arguments give equal samples. The amplitude has to stay
// at or below 32767 for the cast to hold the value; the default is about a quarter of full scale.
std::vector<std::int16_t> sine(std::size_t count, double hertz, double amplitude = 8000.0) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int16_t>(amplitude * std::sin(2.0 * std::numbers::pi * hertz * i / 16000.0));
  }
  return samples;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

struct Page {
  Bytes header;
  Bytes body;
  std::int64_t granule = 0;
  bool bos = false;
  bool eos = false;
};

// Splits a byte stream into Ogg pages with the reference Ogg library; fails the test on bytes
// that are not whole pages.
std::vector<Page> splitPages(const Bytes& stream) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(stream.size()));
  if (!stream.empty()) std::memcpy(buffer, stream.data(), stream.size());
  ogg_sync_wrote(&sync, static_cast<long>(stream.size()));
  std::vector<Page> pages;
  std::size_t consumed = 0;
  ogg_page page;
  // A result of 1 is a whole page, 0 asks for more data and -1 reports skipped bytes. The loop
  // stops at both of the latter, and the comparison of `consumed` with the stream size then shows
  // what was left over.
  while (ogg_sync_pageout(&sync, &page) == 1) {
    // The page's pointers lead into the buffer owned by `sync`, which ogg_sync_clear frees, so
    // header and body are copied here.
    pages.push_back({Bytes(page.header, page.header + page.header_len), Bytes(page.body, page.body + page.body_len),
                     ogg_page_granulepos(&page), ogg_page_bos(&page) != 0, ogg_page_eos(&page) != 0});
    consumed += static_cast<std::size_t>(page.header_len + page.body_len);
  }
  ogg_sync_clear(&sync);
  EXPECT_EQ(consumed, stream.size()) << "bytes outside whole pages";
  return pages;
}

struct OpusFileDeleter {
  void operator()(OggOpusFile* file) const { op_free(file); }
};
using OpusFile = std::unique_ptr<OggOpusFile, OpusFileDeleter>;

// opusfile reads from the caller's memory and makes no copy, so `stream` must outlive the returned
// file. A refused stream is recorded as a test failure and comes back as a null pointer, which
// callers have to check.
OpusFile openStream(const Bytes& stream) {
  int error = 0;
  OpusFile file(op_open_memory(stream.data(), stream.size(), &error));
  EXPECT_EQ(error, 0) << "opusfile refused the stream";
  return file;
}

// Decodes the whole stream at 48 kHz, mono.
std::vector<opus_int16> decode(const Bytes& stream) {
  OpusFile file = openStream(stream);
  std::vector<opus_int16> pcm;
  if (!file) return pcm;
  // Room for 120 ms at 48 kHz (0.12 * 48000 = 5760), the longest an Opus packet can last, so one
  // read can take a whole packet.
  opus_int16 buffer[5760];
  for (;;) {
    // op_read counts samples per channel; with one channel that is also the number of values
    // written. Zero is the end of the stream, and a negative error code ends the loop as well.
    const int read = op_read(file.get(), buffer, static_cast<int>(std::size(buffer)), nullptr);
    EXPECT_GE(read, 0) << "decoding failed";
    if (read <= 0) break;
    pcm.insert(pcm.end(), buffer, buffer + read);
  }
  return pcm;
}

// Does not call finish, so the tail stays in the encoder. The last run may be short: 800 samples
// go in as 320, 320 and 160. `callsWithPages` is added to, not reset, so the caller starts it at
// zero.
Bytes encodeInRuns(OggOpusStreamEncoder& encoder, const std::vector<std::int16_t>& samples,
                   std::size_t* callsWithPages = nullptr) {
  Bytes stream;
  for (std::size_t offset = 0; offset < samples.size(); offset += runSamples) {
    const std::size_t count = std::min(runSamples, samples.size() - offset);
    const Bytes pages = encoder.encode(samples.data() + offset, count);
    if (callsWithPages && !pages.empty()) ++*callsWithPages;
    append(stream, pages);
  }
  return stream;
}

TEST(OggOpusStreamEncoder, StreamBeginsWithTheTwoHeaderPages) {
  OggOpusStreamEncoder encoder = OggOpusStreamEncoder::create();
  const auto samples = sine(16000, 440.0);
  Bytes stream = encodeInRuns(encoder, samples);
  append(stream, encoder.finish());

  const std::vector<Page> pages = splitPages(stream);
  // Two header pages and at least one page of audio; the indexing below relies on it.
  ASSERT_GE(pages.size(), 3u);
  EXPECT_TRUE(pages[0].bos);
  EXPECT_EQ(pages[0].granule, 0);
  // 19 bytes is the size of an identification header with mapping family 0, and its first 8 are
  // the magic text compared next.
  ASSERT_GE(pages[0].body.size(), 19u);
  EXPECT_EQ(std::string(pages[0].body.begin(), pages[0].body.begin() + 8), "OpusHead");
  EXPECT_EQ(pages[1].granule, 0);
  ASSERT_GE(pages[1].body.size(), 8u);
  EXPECT_EQ(std::string(pages[1].body.begin(), pages[1].body.begin() + 8), "OpusTags");
  EXPECT_EQ(encoder.audioPageCount(), pages.size() - 2) << "header pages counted as audio";
  EXPECT_TRUE(pages.back().eos);

  OpusFile file = openStream(stream);
  ASSERT_TRUE(file);
  const OpusHead* head = op_head(file.get(), -1);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->channel_count, 1);
  EXPECT_EQ(head->input_sample_rate, 16000u);
  EXPECT_EQ(head->mapping_family, 0);
  const OpusTags* tags = op_tags(file.get(), -1);
  ASSERT_NE(tags, nullptr);
  const char* encoderTag = opus_tags_query(tags, "ENCODER", 0);
  ASSERT_NE(encoderTag, nullptr);
  EXPECT_STREQ(encoderTag, "Murmur Quill Windows");
  EXPECT_EQ(opus_tags_query_count(tags, "ENCODER"), 1);
}

TEST(OggOpusStreamEncoder, PagesLeaveWhileSamplesArriveNotOnlyAtTheEnd) {
  OggOpusStreamEncoder encoder = OggOpusStreamEncoder::create();
  const auto samples = sine(16000, 300.0);  // one second, 50 runs of 20 ms
  std::size_t callsWithPages = 0;
  const Bytes live = encodeInRuns(encoder, samples, &callsWithPages);
  const std::uint64_t livePages = encoder.audioPageCount();

  // A second of speech must not wait for the end of the dictation: nearly every run leaves.
  EXPECT_GE(callsWithPages, 45u);
  // 45 of 50 leaves room for the first runs, which the encoder may keep while it fills its
  // look-ahead.
  EXPECT_GE(livePages, 45u);

  Bytes stream = live;
  append(stream, encoder.finish());
  const std::vector<Page> pages = splitPages(stream);
  // Granule positions in Ogg Opus count samples at 48 kHz whatever the input rate, so 20 ms is 960
  // and not 320. The loop starts at index 2 to pass over the header pages, whose position is zero.
  std::int64_t previous = 0;
  for (std::size_t i = 2; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(pages[i].granule, previous);
    EXPECT_LE(pages[i].granule - previous, 960) << "a page holds more than 20 ms at 48 kHz";
    previous = pages[i].granule;
  }
}

TEST(OggOpusStreamEncoder, StreamDecodesBackToTheSameSound) {
  OggOpusStreamEncoder encoder = OggOpusStreamEncoder::create();
  const auto samples = sine(32000, 440.0);  // two seconds
  Bytes stream = encodeInRuns(encoder, samples);
  append(stream, encoder.finish());

  const std::vector<opus_int16> pcm = decode(stream);
  // Output runs at 48 kHz: three samples per input sample, the encoder's look-ahead trimmed.
  EXPECT_EQ(pcm.size(), samples.size() * 3);
  ASSERT_GT(pcm.size(), 48000u);

  // The middle second: same loudness and the same pitch (880 sign changes per second at 440 Hz).
  double energy = 0.0;
  int crossings = 0;
  // One second of output, from 0.5 s to 1.5 s, which keeps the start and the end of the stream out
  // of the measurement. Zero counts as positive, so a sample of exactly 0 does not add a crossing
  // of its own.
  for (std::size_t i = 24000; i < 72000; ++i) {
    energy += static_cast<double>(pcm[i]) * pcm[i];
    if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
  }
  const double rms = std::sqrt(energy / 48000.0);
  // The RMS of a sine is its amplitude divided by the square root of two: about 5657 here, with
  // 1200 allowed either way because the codec is lossy.
  EXPECT_NEAR(rms, 8000.0 / std::sqrt(2.0), 8000.0 * 0.15);
  // Two crossings per period: 850 to 910 crossings in the second stand for 425 to 455 Hz.
  EXPECT_NEAR(crossings, 880, 30);
}

TEST(OggOpusStreamEncoder, FinishWithoutSamplesStillGivesAWellFormedStream) {
  OggOpusStreamEncoder encoder = OggOpusStreamEncoder::create();
  EXPECT_TRUE(encoder.encode(nullptr, 0).empty()) << "an empty run before any audio touches the library";
  const Bytes stream = encoder.finish();
  const std::vector<Page> pages = splitPages(stream);
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(std::string(pages[0].body.begin(), pages[0].body.begin() + 8), "OpusHead");
  EXPECT_TRUE(pages.back().eos);
  // A peer refuses a stream whose end lies before its start.
  for (const Page& page : pages) EXPECT_GE(page.granule, 0);
  EXPECT_TRUE(openStream(stream));
}

TEST(OggOpusStreamEncoder, EmptyRunBetweenAudioReturnsNothingNew) {
  OggOpusStreamEncoder encoder = OggOpusStreamEncoder::create();
  const auto samples = sine(runSamples * 5, 440.0);
  encodeInRuns(encoder, samples);
  const std::uint64_t pagesBefore = encoder.audioPageCount();
  // encodeInRuns has already collected the pages of the five runs, so nothing is pending. The
  // pointer is valid here, which shows that the count alone decides.
  EXPECT_TRUE(encoder.encode(samples.data(), 0).empty());
  EXPECT_EQ(encoder.audioPageCount(), pagesBefore);
}

TEST(OggOpusStreamEncoder, FinishIsOnceAndClosesTheInput) {
  OggOpusStreamEncoder encoder = OggOpusStreamEncoder::create();
  const auto samples = sine(runSamples, 440.0);
  encoder.encode(samples.data(), samples.size());
  encoder.finish();
  EXPECT_THAT([&] { encoder.finish(); }, ::testing::ThrowsMessage<std::logic_error>("Audio already finished"));
  EXPECT_THAT([&] { encoder.encode(samples.data(), samples.size()); },
              ::testing::ThrowsMessage<std::invalid_argument>("Invalid streaming audio input"));
  // With no samples this call would be allowed before finish; afterwards the finished state wins
  // over the empty count.
  EXPECT_THAT([&] { encoder.encode(samples.data(), 0); },
              ::testing::ThrowsMessage<std::invalid_argument>("Invalid streaming audio input"));
}

TEST(OggOpusStreamEncoder, RefusesRunsTheLibraryCannotTake) {
  OggOpusStreamEncoder encoder = OggOpusStreamEncoder::create();
  const std::int16_t one = 0;
  // The count is checked before anything is read.
  EXPECT_THAT([&] { encoder.encode(&one, std::size_t{2147483648u}); },
              ::testing::ThrowsMessage<std::invalid_argument>("Invalid streaming audio input"));
  // A null pointer is refused because samples are announced with it; null with a count of 0 is
  // accepted, as the test of an empty stream shows.
  EXPECT_THAT([&] { encoder.encode(nullptr, 320); },
              ::testing::ThrowsMessage<std::invalid_argument>("Invalid streaming audio input"));
  // Still usable afterwards.
  const auto samples = sine(runSamples * 3, 440.0);
  encodeInRuns(encoder, samples);
  EXPECT_NO_THROW(encoder.finish());
}

// Takes the expected wording from the library itself, so the tests do not depend on how it phrases
// its errors.
std::string libraryText(int code) { return ope_strerror(code); }

TEST(OggOpusStreamEncoder, APageThatCannotBeStoredFailsThisAndEveryLaterCall) {
  struct Case {
    std::string_view name;
    const unsigned char* page;
    int length;
  };
  // 27 bytes is the fixed part of an Ogg page header. The length of -1 has to be refused by its
  // value, since the pointer beside it is valid.
  const unsigned char somePage[27] = {'O', 'g', 'g', 'S'};
  const Case cases[] = {{"a null page", nullptr, 10}, {"a negative length", somePage, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OggOpusStreamEncoder encoder = OggOpusStreamEncoder::create();
    const auto samples = sine(runSamples * 4, 440.0);
    encodeInRuns(encoder, samples);
    // A nonzero result tells the library that the write failed. The encoder must also remember it,
    // because the next calls are what the user of the class sees.
    EXPECT_EQ(OggOpusStreamEncoderTestAccess::deliverPage(encoder, c.page, c.length), 1);

    const std::string encodeError = "Encoding Ogg Opus audio failed: " + libraryText(OPE_WRITE_FAIL);
    EXPECT_THAT([&] { encoder.encode(samples.data(), runSamples); },
                ::testing::ThrowsMessage<std::runtime_error>(encodeError));
    EXPECT_THAT([&] { encoder.encode(samples.data(), runSamples); },
                ::testing::ThrowsMessage<std::runtime_error>(encodeError))
        << "a lost page must keep failing the stream";
    // The failed finish still uses up the one call allowed: the next one gets the logic error and
    // not the write failure again.
    EXPECT_THAT([&] { encoder.finish(); }, ::testing::ThrowsMessage<std::runtime_error>(
                                               "Finalizing Ogg Opus audio failed: " + libraryText(OPE_WRITE_FAIL)));
    EXPECT_THAT([&] { encoder.finish(); }, ::testing::ThrowsMessage<std::logic_error>("Audio already finished"));
  }
}

TEST(OggOpusStreamEncoder, OnlyPagesWithAGranulePositionCountAsAudio) {
  OggOpusStreamEncoder encoder = OggOpusStreamEncoder::create();
  // The bytes after the magic are zero, and so is the granule position, which makes this look like
  // a header page.
  unsigned char page[27] = {'O', 'g', 'g', 'S'};
  EXPECT_EQ(OggOpusStreamEncoderTestAccess::deliverPage(encoder, page, sizeof page), 0);
  EXPECT_EQ(encoder.audioPageCount(), 0u);
  // The field covers bytes 6 to 13, lowest byte first, so this sets its highest byte. A count that
  // looked at the low bytes alone would miss the page.
  page[13] = 1;  // the granule position's last byte
  EXPECT_EQ(OggOpusStreamEncoderTestAccess::deliverPage(encoder, page, sizeof page), 0);
  EXPECT_EQ(encoder.audioPageCount(), 1u);
  // 13 bytes end at index 12, one short of the granule position's end. The page is stored all the
  // same but does not count as audio.
  EXPECT_EQ(OggOpusStreamEncoderTestAccess::deliverPage(encoder, page, 13), 0) << "too short to be a page";
  EXPECT_EQ(encoder.audioPageCount(), 1u);
  // Stored pages come out with the next call.
  EXPECT_EQ(encoder.encode(nullptr, 0).size(), 27u + 27u + 13u);
}

TEST(OggOpusStreamEncoder, LibraryErrorsCarryTheOperationAndTheLibrarysText) {
  EXPECT_THAT(
      [] { throwOggOpusError("Configuring streaming delay", OPE_BAD_ARG); },
      ::testing::ThrowsMessage<std::runtime_error>("Configuring streaming delay failed: " + libraryText(OPE_BAD_ARG)));
}

TEST(OggOpusStreamEncoder, UnfinishedAndMovedEncodersReleaseCleanly) {
  const auto samples = sine(runSamples * 10, 440.0);
  {
    OggOpusStreamEncoder encoder = OggOpusStreamEncoder::create();
    encodeInRuns(encoder, samples);
  }  // destroyed without finish: the sanitizer reports anything left behind

  OggOpusStreamEncoder first = OggOpusStreamEncoder::create();
  encodeInRuns(first, samples);
  OggOpusStreamEncoder second = std::move(first);
  // The state went with the move, so `first` has nothing to finish and throws, while `second`
  // still ends the stream that `first` began.
  EXPECT_THROW(first.finish(), std::logic_error);  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(second.finish().empty());
}

}  // namespace
}  // namespace murmurquill
