// The reference for the idle-footprint benchmark: a bare process that loads the libraries the
// application links and initialises those the application's start uses (ICU, SQLite, libcurl with
// OpenSSL, Opus and its Ogg encoder, the resampler, the XML reader, zlib, libpng, libjpeg, fmt,
// Pango with its fonts on Cairo, librsvg), says it is ready, and then idles until it is told to
// stop. Whatever the application holds or wakes for beyond this is its own. (scripts/bench
// compares the libraries both processes have mapped and names any the application has beyond it.)
//
//   mq_bench_bare --ready-file PATH      writes PATH once initialised; exits 0 on SIGTERM

#include <atspi/atspi.h>
#include <cairo.h>
#include <curl/curl.h>
#include <date/tz.h>
#include <dbus/dbus.h>
#include <jpeglib.h>
#include <librsvg/rsvg.h>
#include <opus/opus.h>
#include <opusenc.h>
#include <pango/pangocairo.h>
#include <png.h>
#include <pulse/pulseaudio.h>
#include <samplerate.h>
#include <signal.h>
#include <sqlite3.h>
#include <systemd/sd-bus.h>
#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uclean.h>
#include <webp/decode.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>
#include <zlib.h>

// The local unwinder only, as the crash handler links it.
#define UNW_LOCAL_ONLY
#include <libunwind-ptrace.h>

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
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace {

// Libraries the application links for what begins after its start (the display's windows and
// keyboard, the sound server, the accessibility and session buses, crash unwinding, WebP and time
// zone data): one entry point of each is referenced so that they are loaded as the application's
// are, whatever the linker's options. `retain` keeps the table through the linker's removal of
// unreferenced sections, without which the references, and then the libraries, would be dropped.
[[gnu::used, gnu::retain]] const void* const laterLibraries[] = {
    reinterpret_cast<const void*>(&xcb_connect),
    reinterpret_cast<const void*>(&xcb_ewmh_init_atoms),
    reinterpret_cast<const void*>(&xcb_icccm_get_wm_class),
    reinterpret_cast<const void*>(&xcb_xfixes_query_version),
    reinterpret_cast<const void*>(&xcb_input_xi_query_version),
    reinterpret_cast<const void*>(&xcb_test_fake_input),
    reinterpret_cast<const void*>(&xkb_x11_get_core_keyboard_device_id),  // and through it the keyboard extension
    reinterpret_cast<const void*>(&pa_mainloop_new),
    reinterpret_cast<const void*>(&atspi_init),
    reinterpret_cast<const void*>(&dbus_connection_open),
    reinterpret_cast<const void*>(&sd_bus_open_user),
    reinterpret_cast<const void*>(&_UPT_create),  // and through it libunwind, as the application loads it
    reinterpret_cast<const void*>(&WebPDecodeRGBA),
    reinterpret_cast<const void*>(&date::locate_zone),
};

// Pango's font map with a font loaded, Cairo's image surface, librsvg's parser: the window's
// first frame lays out text and draws pictures.
void initialiseDrawing() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 32);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_text(layout, "ready", -1);
  pango_layout_get_pixel_size(layout, nullptr, nullptr);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  static constexpr char picture[] =
      "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16'/></svg>";
  if (RsvgHandle* svg =
          rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(picture), sizeof picture - 1, nullptr)) {
    const RsvgRectangle viewport{0, 0, 16, 16};
    rsvg_handle_render_document(svg, cr, &viewport, nullptr);
    g_object_unref(svg);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace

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
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getUS(), status));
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
  initialiseDrawing();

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
  collator.reset();
  words.reset();
  u_cleanup();
  return 0;
}
