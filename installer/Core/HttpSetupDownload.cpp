/*
 * Transfers the setup in one GET and writes it to the destination piece by piece, either from the
 * first byte or appended to what an earlier call left. The plan comes from the caller's resume
 * state, the status and headers of the answer confirm or overturn it, and only then is the file
 * opened. The state is updated after each piece, so when a call throws midway the next one can go
 * on from there. The caller must therefore pass the same state object with the same destination
 * from call to call.
 */
#include "installer/Core/HttpSetupDownload.h"

#include <charconv>

#include "installer/Core/InstallerEvents.h"
#include "platform/core/Utf.h"
#include "platform/fs/File.h"
#include "platform/http/HttpClient.h"
#include "platform/http/ScopedHttpHandle.h"

namespace murmurquill::installer {
namespace http = platform::http;

namespace {

// Upper bound of one read, so the stop token and the size limit are looked at again at least once
// per 128 KiB.
constexpr std::uint32_t kPieceBytes = 131072;

// The query counts the length in bytes, both in and out, hence the conversions: 1,024 characters
// go in as 2,048. A query that fails for whatever reason reads as an absent header.
std::optional<std::string> header(http::Handle request, std::uint32_t level) {
  std::u16string buffer(1024, u'\0');
  auto length = static_cast<std::uint32_t>(buffer.size() * sizeof(char16_t));
  if (!http::queryHeaders(request, level, {}, buffer.data(), &length)) return std::nullopt;
  buffer.resize(length / sizeof(char16_t));
  return platform::utf16ToUtf8(buffer);
}

// The whole text must be digits that fit 64 bits: "12a", "-1" and an empty text give nullopt. A
// Content-Length that does not parse is then treated like one that was not sent.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool isIdentityCoding(std::string_view coding) {
  constexpr std::string_view identity = "identity";
  if (coding.size() != identity.size()) return false;
  for (std::size_t i = 0; i < coding.size(); ++i) {
    const char c = coding[i] >= 'A' && coding[i] <= 'Z' ? static_cast<char>(coding[i] - 'A' + 'a') : coding[i];
    if (c != identity[i]) return false;
  }
  return true;
}

bool isLoopbackHost(std::u16string_view host) { return host == u"127.0.0.1" || host == u"localhost"; }

}  // namespace

// The size test comes first: it keeps front() and back() off an empty text and stops a lone quote
// from counting as both ends. CR, LF and other control characters fail, so an accepted tag can go
// into the If-Range line as it stands.
bool isStrongEntityTag(std::string_view tag) {
  if (tag.size() < 2 || tag.size() > 1024 || tag.front() != '"' || tag.back() != '"') return false;
  for (const char ch : tag.substr(1, tag.size() - 2)) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return false;
  }
  return true;
}

void downloadFileOverHttp(const std::string& url, const std::filesystem::path& destination, std::uint64_t maximumBytes,
                          const DownloadProgress& progress, std::stop_token stop, DownloadResumeState& state) {
  // A finished transfer does not qualify, as no byte would be left to ask for: with 300,003 of
  // 300,003 written the call starts over, with 131,072 written it resumes at that offset.
  const bool resuming = isStrongEntityTag(state.validator) && state.writtenBytes > 0 &&
                        state.writtenBytes < state.expectedBytes && state.expectedBytes <= maximumBytes;
  const std::uint64_t offset = resuming ? state.writtenBytes : 0;
  std::uint64_t received = offset;
  std::uint64_t expected = resuming ? state.expectedBytes : 0;
  std::optional<std::uint32_t> status;
  // Captures by reference, so an error carries the counts and status of the moment it is thrown.
  // `offset` and `expected` are copies of the state's values, which is why errors thrown after
  // clearState() still report them.
  const auto fail = [&](std::string code, std::optional<std::uint32_t> win32 = std::nullopt) {
    DiagnosticDetail d;
    d.win32Error = win32;
    d.httpStatus = status;
    d.downloadedBytes = received;
    d.totalBytes = expected;
    d.resumedBytes = offset;
    return diagnosticError(std::move(code), d);
  };
  // Has to run right after the failed call, before another call can replace the last error.
  const auto failLast = [&](std::string code) { return fail(std::move(code), http::lastError()); };
  const auto clearState = [&] { state = DownloadResumeState{}; };

  const auto wideUrl = platform::utf8ToUtf16(url);
  http::UrlComponents parts;
  if (!wideUrl || !http::crackUrl(*wideUrl, parts)) throw fail("url_parse");
  // Checked before a session exists, so a refused URL opens no connection.
  if (!parts.secure && !isLoopbackHost(parts.host)) throw fail("url_scheme");
  http::ScopedHttpHandle session(http::openSession(u"MurmurQuillLauncher/1.0", http::accessType::automaticProxy));
  if (!session) throw failLast("http_initialize");
  if (!http::setTimeouts(session.get(), 5000, 15000, 5000, 30000)) throw failLast("http_timeouts");
  http::ScopedHttpHandle connection(http::connect(session.get(), parts.host, parts.port));
  if (!connection) throw failLast("http_connect");
  http::ScopedHttpHandle request(
      http::openRequest(connection.get(), u"GET", parts.path + parts.extraInfo, parts.secure ? http::flag::secure : 0));
  if (!request) throw failLast("http_request_create");
  // With redirects off, a 302 arrives as an ordinary status and ends in "http_status" below.
  const std::uint32_t never = http::redirectPolicy::never;
  if (!http::setOption(request.get(), http::option::redirectPolicy, &never, sizeof never)) {
    throw failLast("http_redirect_policy");
  }
  std::string headers = "Accept-Encoding: identity\r\n";
  if (resuming) {
    headers += "Range: bytes=" + std::to_string(offset) + "-\r\nIf-Range: " + state.validator + "\r\n";
  }
  if (!http::sendRequest(request.get(), platform::utf8ToUtf16OrThrow(headers), nullptr, 0, 0, 0)) {
    throw failLast("http_send");
  }
  if (!http::receiveResponse(request.get())) throw failLast("http_receive_headers");
  std::uint32_t code = 0;
  std::uint32_t codeLength = sizeof code;
  if (!http::queryHeaders(request.get(), http::query::statusCode | http::query::flagNumber, {}, &code, &codeLength)) {
    throw failLast("http_status_query");
  }
  status = code;
  const auto etag = header(request.get(), http::query::etag);
  const auto lengthText = header(request.get(), http::query::contentLength);
  const auto length = lengthText ? number(*lengthText) : std::nullopt;
  bool continuing = false;
  if (resuming && code == 416) {
    clearState();
    throw fail("download_resume_rejected");
  }
  // The answer must continue exactly where the file ends. With 131,072 of 300,003 bytes written it
  // has to say "bytes 131072-300002/300003", repeat the stored tag and announce 168,931 bytes. A
  // missing header is an empty optional, which compares unequal and so counts as a refusal.
  if (resuming && code == 206) {
    const std::string wanted = "bytes " + std::to_string(offset) + "-" + std::to_string(state.expectedBytes - 1) + "/" +
                               std::to_string(state.expectedBytes);
    if (header(request.get(), http::query::contentRange) != wanted || etag != state.validator ||
        length != state.expectedBytes - offset) {
      clearState();
      throw fail("download_resume_rejected");
    }
    continuing = true;
  } else if (code != 200) {
    // A 206 or 416 that answers a request without a range ends here too.
    throw fail("http_status");
  }
  // Coding names are case-insensitive: "Identity" is the identity coding too.
  if (const auto encoding = header(request.get(), http::query::contentEncoding); encoding && !isIdentityCoding(*encoding)) {
    clearState();
    throw fail("download_encoding");
  }
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::write;
  if (continuing) {
    // openExisting makes a missing file show up as an error, where creating one would append the
    // remainder to nothing.
    options.disposition = platform::fs::CreateDisposition::openExisting;
    options.append = true;
  } else {
    // A full answer, also to a resume the server chose not to honour: the file starts over.
    received = 0;
    // Refused before createAlways, so a file already at the destination is not truncated for it.
    if (length && *length > maximumBytes) throw fail("download_content_length");
    expected = length.value_or(0);
    // Without both a strong tag and a length the validator stays empty and a later call starts
    // from byte 0. The length is needed to check the Content-Range of a continuation.
    state.validator = etag && length && isStrongEntityTag(*etag) ? *etag : std::string();
    state.writtenBytes = 0;
    state.expectedBytes = expected;
    options.disposition = platform::fs::CreateDisposition::createAlways;
    if (platform::fs::createFolders(destination.parent_path()) != platform::win32::success) {
      throw fail("download_directory_create");
    }
  }
  auto opened = platform::fs::openFile(destination, options);
  // A partial file that is gone or no longer as long as recorded cannot be continued: the state is
  // reset and the refusal is one that is tried again, from the first byte.
  if (continuing && (!opened.handle.valid() || platform::fs::fileSize(opened.handle) != offset)) {
    clearState();
    throw fail("download_resume_rejected");
  }
  if (!opened.handle.valid()) throw fail("download_file_create", opened.error);
  std::string piece(kPieceBytes, '\0');
  while (true) {
    if (stop.stop_requested()) throw fail("download_stopped");
    std::uint32_t got = 0;
    if (!http::readData(request.get(), piece.data(), kPieceBytes, &got)) throw failLast("http_read");
    if (got == 0) break;
    // Tested before the write, so the file stays within the limit even when no length was
    // announced.
    if (received + got > maximumBytes) throw fail("download_size_limit");
    if (const auto e = platform::fs::writeFile(opened.handle, std::string_view(piece.data(), got));
        e != platform::win32::success) {
      throw fail("download_file_write", e);
    }
    received += got;
    // Moves only after a successful write, so the count does not run ahead of the file; a
    // continuation compares the two.
    state.writtenBytes = received;
    if (progress) progress(received, expected);
  }
  if (const auto e = platform::fs::flushFile(opened.handle); e != platform::win32::success) {
    throw fail("download_file_flush", e);
  }
  // An empty body is refused even without an announced length. With `expected` 0 and some bytes
  // received there is nothing to compare, and the end of the body is taken as the end of the file.
  if (received == 0 || ((expected > 0 || continuing) && received != expected)) throw fail("download_size_mismatch");
  state.httpStatus = code;
  state.resumedBytes = offset;
}

}  // namespace murmurquill::installer
