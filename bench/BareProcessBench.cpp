// The reference for the idle-footprint benchmark: a bare process that loads and initialises the
// libraries the application uses (ICU, SQLite, libcurl with OpenSSL, Opus and its Ogg encoder, the
// resampler, the XML reader, zlib, libpng, libjpeg, fmt), says it is ready, and then idles until it
// is told to stop. Whatever the application holds or wakes for beyond this is its own.
//
//   mq_bench_bare --ready-file PATH      writes PATH once initialised; exits 0 on SIGTERM

#include <curl/curl.h>
#include <jpeglib.h>
#include <opus/opus.h>
#include <opusenc.h>
#include <png.h>
#include <samplerate.h>
#include <signal.h>
#include <sqlite3.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uclean.h>
#include <zlib.h>

#include <openssl/ssl.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "platform/core/ProgramArguments.h"

int main(int argc, char** argv) {
  static constexpr murmurquill::platform::ProgramOption known[] = {{"--ready-file", true, true}};
  const auto arguments = murmurquill::platform::parseProgramArguments(
      argc, argv, {.program = "mq_bench_bare", .usage = "usage: mq_bench_bare --ready-file PATH\n", .options = known});
  if (arguments.exitCode) return *arguments.exitCode;
  const std::string readyFile = *arguments.value("--ready-file");
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Each library brought to the state the application's start leaves it in.
  UErrorCode status = U_ZERO_ERROR;
  u_init(&status);
  std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getUS(), status));
  sqlite3_initialize();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  OPENSSL_init_ssl(0, nullptr);
  SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_default_verify_paths(tls);
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
  OggOpusComments* comments = ope_comments_create();
  SRC_STATE* resampler = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
  pugi::xml_document xml;
  xml.load_string("<Grid xmlns=\"x\"><TextBlock Text=\"ready\"/></Grid>");
  z_stream zip{};
  deflateInit(&zip, Z_DEFAULT_COMPRESSION);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  jpeg_decompress_struct jpeg{};
  jpeg_error_mgr jpegErrors{};
  jpeg.err = jpeg_std_error(&jpegErrors);
  jpeg_create_decompress(&jpeg);

  std::ofstream(readyFile) << fmt::format("{{\"ready\":true,\"processId\":{}}}", ::getpid());

  int signal = 0;
  sigwait(&stopSignals, &signal);

  jpeg_destroy_decompress(&jpeg);
  png_destroy_read_struct(&png, nullptr, nullptr);
  deflateEnd(&zip);
  src_delete(resampler);
  ope_comments_destroy(comments);
  opus_encoder_destroy(encoder);
  SSL_CTX_free(tls);
  curl_multi_cleanup(multi);
  curl_global_cleanup();
  sqlite3_close(db);
  words.reset();
  u_cleanup();
  return 0;
}
