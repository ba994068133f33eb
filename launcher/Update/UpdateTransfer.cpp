/*
 * Fetches the update feed into memory and update files onto disk, one blocking GET at a time. Both
 * routes go through openUpdateRequest, which returns the open handles with the status already
 * read; the caller then judges status and headers before pulling the body in chunks until a read
 * yields zero bytes. The feed route throws std::runtime_error for its own refusals, while
 * connection setup and downloads report a named stage. A download's resume record carries state
 * from one call to the next: it is read before the request, rewritten when a full body starts, and
 * advanced after each written chunk.
 */
#include "launcher/Update/UpdateTransfer.h"

#include <array>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "platform/core/Utf.h"
#include "platform/crypto/CodeSignature.h"
#include "platform/fs/File.h"
#include "platform/http/HttpClient.h"

namespace murmurquill::launcher {

namespace http = platform::http;
namespace pfs = platform::fs;
using platform::crypto::InstallationDiagnosticError;

namespace {

// Also the largest step between two stop checks, progress calls and resume record updates in a
// download.
constexpr std::size_t transferChunk = 131072;
constexpr std::uint32_t feedReadChunk = 16384;

// Holds only the stage and error number; downloadUpdateFile catches it and adds the HTTP status
// and byte counts, which the throwing code may not know.
[[noreturn]] void failStage(const char* stage, std::optional<std::int32_t> code = std::nullopt) {
  throw InstallationDiagnosticError(stage, code);
}

// Call it directly after the failing call. The error number is read before the throw unwinds, so
// closing the handles on the way out cannot replace it.
[[noreturn]] void failLastError(const char* stage) { failStage(stage, static_cast<std::int32_t>(http::lastError())); }

std::u16string decimal16(std::uint64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// nullopt means no length could be read, and the length checks are then skipped. A reported 0 is a
// real value and still takes part in them.
std::optional<std::uint32_t> contentLengthOf(const UpdateHttpRequest& request) {
  std::uint32_t value = 0;
  std::uint32_t size = sizeof value;
  if (!http::queryHeaders(request.request(), http::query::contentLength | http::query::flagNumber, {}, &value, &size)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

UpdateHttpRequest::~UpdateHttpRequest() { close(); }

// Nulling the source's handles leaves its destructor nothing to close, so each handle keeps a
// single owner. The status is merely copied.
UpdateHttpRequest::UpdateHttpRequest(UpdateHttpRequest&& other) noexcept
    : statusCode(other.statusCode),
      session_(std::exchange(other.session_, nullptr)),
      connection_(std::exchange(other.connection_, nullptr)),
      request_(std::exchange(other.request_, nullptr)) {}

UpdateHttpRequest& UpdateHttpRequest::operator=(UpdateHttpRequest&& other) noexcept {
  // Without this test a self-move would close the handles it is about to take over.
  if (this != &other) {
    close();
    statusCode = other.statusCode;
    session_ = std::exchange(other.session_, nullptr);
    connection_ = std::exchange(other.connection_, nullptr);
    request_ = std::exchange(other.request_, nullptr);
  }
  return *this;
}

// Closes children before parents: request, connection, session. Each pointer is nulled as it is
// taken, so a second call, or the destructor after an explicit close, does nothing.
void UpdateHttpRequest::close() noexcept {
  if (auto* h = std::exchange(request_, nullptr)) http::closeHandle(h);
  if (auto* h = std::exchange(connection_, nullptr)) http::closeHandle(h);
  if (auto* h = std::exchange(session_, nullptr)) http::closeHandle(h);
}

UpdateHttpRequest openUpdateRequest(std::u16string_view url, std::u16string_view extraHeaders, int receiveTimeoutMs,
                                    int connectTimeoutMs) {
  http::UrlComponents parts;
  if (!http::crackUrl(url, parts))
    failStage("url_parse", static_cast<std::int32_t>(platform::win32::winhttpInvalidUrl));
  const bool secure = parts.secure;
  if (!secure && parts.host != u"localhost" && parts.host != u"127.0.0.1") failStage("url_scheme");
  // Each handle is stored here as soon as it is opened, so a throw at a later step closes the ones
  // already held.
  UpdateHttpRequest request;
  request.session_ = http::openSession(updateUserAgent, http::accessType::automaticProxy);
  if (!request.session_) failLastError("http_initialize");
  if (!http::setTimeouts(request.session_, 5000, connectTimeoutMs, 5000, receiveTimeoutMs)) {
    failLastError("http_timeouts");
  }
  request.connection_ = http::connect(request.session_, std::u16string(parts.host), parts.port);
  if (!request.connection_) failLastError("http_connect");
  request.request_ =
      http::openRequest(request.connection_, u"GET", parts.path + parts.extraInfo, secure ? http::flag::secure : 0);
  if (!request.request_) failLastError("http_request_create");
  // The layer keeps the redirect policy per request.
  const std::uint32_t policy = http::redirectPolicy::never;
  // Must come before sendRequest, since it governs how the answer to that send is treated. A 302
  // then arrives as a plain status, which both callers in this file refuse.
  if (!http::setOption(request.request_, http::option::redirectPolicy, &policy, sizeof policy)) {
    failLastError("http_redirect_policy");
  }
  if (!http::sendRequest(request.request_, extraHeaders, nullptr, 0, 0, 0)) failLastError("http_send");
  if (!http::receiveResponse(request.request_)) failLastError("http_receive_headers");
  std::uint32_t status = 0;
  std::uint32_t size = sizeof status;
  // The status exists only after receiveResponse; the number flag has it written as an integer
  // instead of text.
  if (!http::queryHeaders(request.request_, http::query::statusCode | http::query::flagNumber, {}, &status, &size)) {
    failLastError("http_status_query");
  }
  request.statusCode = status;
  return request;
}

std::string readUpdateResponse(UpdateHttpRequest& request, std::uint64_t maxBytes, std::stop_token stop) {
  std::string body;
  std::vector<char> buffer(feedReadChunk);
  for (;;) {
    // The token is looked at only between reads, so a cancel waits for the read in progress to
    // return.
    if (stop.stop_requested()) throw std::runtime_error("Update cancelled");
    std::uint32_t read = 0;
    if (!http::readData(request.request(), buffer.data(), feedReadChunk, &read)) {
      throw std::runtime_error("Unable to read update response");
    }
    if (read == 0) return body;
    // Tested before appending, so the body never grows past the limit, while reaching it exactly
    // is allowed. With a limit of 1048576 and 1040000 bytes held, 8576 more still fit and 8577
    // throw.
    if (body.size() + read > maxBytes) throw std::runtime_error("Update response is too large");
    body.append(buffer.data(), read);
  }
}

std::optional<std::u16string> queryResponseHeader(const UpdateHttpRequest& request, std::uint32_t infoLevel) {
  std::uint32_t size = 0;
  // The call without a buffer is meant to fail with insufficientBuffer and report the size needed.
  // Success or another error, as for an absent header, gives nullopt.
  if (http::queryHeaders(request.request(), infoLevel, {}, nullptr, &size) ||
      http::lastError() != platform::win32::insufficientBuffer || size < 2) {
    return std::nullopt;
  }
  // Sizes are in bytes and a UTF-16 unit takes two, so 8 bytes make room for four units. If the
  // second call then reports 6, the value is cut to three.
  std::u16string value(size / 2, u'\0');
  if (!http::queryHeaders(request.request(), infoLevel, {}, value.data(), &size)) return std::nullopt;
  value.resize(std::min<std::size_t>(value.size(), size / 2));
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  return value;
}

bool isJsonContentType(std::string_view value) {
  std::string text(value);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  // Cutting comes before trimming so that a space ahead of the semicolon goes too:
  // "Application/JSON ; charset=utf-8" ends as "application/json" and matches, while
  // "application/json-patch+json" does not.
  if (const auto semicolon = text.find(';'); semicolon != std::string::npos) text.resize(semicolon);
  while (!text.empty() && std::string_view(" \t\r\n\v\f").find(text.back()) != std::string_view::npos) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  return std::string_view(text).substr(start) == "application/json";
}

FeedResponse requestUpdateFeed(std::u16string_view url, const std::optional<std::string>& cachedETag,
                               std::uint64_t maxBytes, std::stop_token stop) {
  if (stop.stop_requested()) throw std::runtime_error("Update cancelled");
  std::u16string headers;
  if (cachedETag) {
    // The tag is pasted into a raw header block, where a line break would end this header and
    // start another. An empty tag is an error as well; a caller with no tag passes nullopt.
    if (cachedETag->empty() || cachedETag->find_first_of("\r\n") != std::string::npos) {
      throw std::runtime_error("The cached update ETag is invalid");
    }
    headers = u"If-None-Match: " + platform::utf8ToUtf16OrThrow(*cachedETag) + u"\r\n";
  }
  UpdateHttpRequest request = openUpdateRequest(url, headers, 5000, 5000);
  if (request.statusCode != 200 && request.statusCode != 304) {
    throw std::runtime_error("Update feed returned an unexpected status");
  }
  FeedResponse response;
  response.statusCode = static_cast<int>(request.statusCode);
  if (const auto type = queryResponseHeader(request, http::query::contentType)) {
    response.contentType = platform::utf16ToUtf8OrThrow(*type);
  }
  if (const auto etag = queryResponseHeader(request, http::query::etag)) {
    response.etag = platform::utf16ToUtf8OrThrow(*etag);
  }
  // A 304 leaves the body empty, so the caller has to go by statusCode before using it.
  if (request.statusCode == 200) response.body = readUpdateResponse(request, maxBytes, stop);
  return response;
}

// Weak tags such as W/"abc" fail because they do not start with a quote. Inner quotes, spaces and
// control characters fail too, so an accepted tag can go into a header line unescaped. The empty
// tag "" passes, and the 1024 limit includes both quotes.
bool isStrongEntityTag(std::u16string_view tag) {
  if (tag.size() < 2 || tag.size() > 1024 || tag.front() != u'"' || tag.back() != u'"') return false;
  for (const char16_t c : tag.substr(1, tag.size() - 2)) {
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || (c >= 0x80 && c <= 0xFF))) return false;
  }
  return true;
}

bool matchesContentRange(std::u16string_view value, std::uint64_t firstByte, std::uint64_t total) {
  constexpr std::u16string_view unit = u"bytes ";
  if (value.substr(0, unit.size()) != unit) return false;
  value.remove_prefix(unit.size());
  // Consumes one number and its delimiter from the front of value, so the calls must follow the
  // order of the text. The last number must use up everything left.
  auto number = [&value](char16_t end, bool last) -> std::optional<std::uint64_t> {
    std::size_t length = 0;
    while (length < value.size() && value[length] >= u'0' && value[length] <= u'9') ++length;
    // The largest 64-bit value has 20 digits; a 20-digit number that is still too large is caught
    // by from_chars below.
    if (length == 0 || length > 20) return std::nullopt;
    if (!last && (length >= value.size() || value[length] != end)) return std::nullopt;
    if (last && length != value.size()) return std::nullopt;
    const std::string digits(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
    std::uint64_t parsed = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
    value.remove_prefix(last ? length : length + 1);
    return parsed;
  };
  const auto first = number(u'-', false);
  const auto lastByte = first ? number(u'/', false) : std::nullopt;
  const auto whole = lastByte ? number(u'\0', true) : std::nullopt;
  // whole is set only if the two earlier numbers parsed, which makes the dereferences valid.
  // Testing total > 0 first keeps total - 1 from wrapping.
  return whole && *first == firstByte && *whole == total && total > 0 && *lastByte == total - 1;
}

void downloadUpdateFile(std::u16string_view url, const std::filesystem::path& target, std::uint64_t maxBytes,
                        const ProgressCallback& progress, std::stop_token stop, bool exactSize, int receiveTimeoutMs,
                        DownloadResumeState* resume, int connectTimeoutMs) {
  // These counters live outside the try block so that the handler can report how far the download
  // got.
  std::uint64_t received = 0;
  std::uint64_t expectedTotal = 0;
  std::uint64_t offset = 0;
  std::uint32_t status = 0;
  // A status of 0 means no answer arrived, as when sending fails, and is reported as absent. The
  // offset is included only when the caller passed a resume record.
  auto complete = [&](const InstallationDiagnosticError& error) {
    return InstallationDiagnosticError(
        error.stage(), error.firstCode(),
        status != 0 ? std::optional<std::int32_t>(static_cast<std::int32_t>(status)) : std::nullopt,
        static_cast<std::int64_t>(received), static_cast<std::int64_t>(expectedTotal),
        resume ? std::optional<std::int64_t>(static_cast<std::int64_t>(offset)) : std::nullopt);
  };
  // Clears the record and still fails this call; nothing is retried here. The next call with the
  // same record finds no validator and starts from byte zero.
  auto rejectResume = [&](std::optional<std::int32_t> code = std::nullopt) {
    if (resume) resume->reset();
    failStage("download_resume_rejected", code);
  };
  try {
    if (stop.stop_requested()) failStage("download_stopped");
    // A record failing any of these tests is ignored, not refused, and the download starts over.
    // That includes one already complete, such as 5000 of 5000 bytes, which leaves nothing to ask
    // for.
    if (resume && isStrongEntityTag(resume->validator) && resume->receivedBytes > 0 &&
        resume->receivedBytes < resume->totalBytes && resume->totalBytes <= maxBytes) {
      offset = resume->receivedBytes;
    }
    std::u16string headers;
    // Offsets count bytes of the file as stored, so a compressed body would make them meaningless.
    if (resume) headers = u"Accept-Encoding: identity\r\n";
    // An offset of 1000 asks for "bytes=1000-". If-Range has the server send the whole resource
    // with a 200 when the tag no longer matches, instead of a piece of different content.
    if (offset != 0) headers += u"Range: bytes=" + decimal16(offset) + u"-\r\nIf-Range: " + resume->validator + u"\r\n";
    UpdateHttpRequest request = openUpdateRequest(url, headers, receiveTimeoutMs, connectTimeoutMs);
    status = request.statusCode;
    if (resume) {
      resume->lastStatus = status;
      // Stays zero until the partial file has been checked, so a refused continuation never shows
      // up as a resumed one.
      resume->resumeOffset = 0;
    }
    if (offset != 0 && status == 416) rejectResume();
    // A 206 counts only as the answer to a range that was asked for.
    if (!(status == 200 || (status == 206 && offset != 0))) failStage("http_status");
    // The server sent the whole resource, so the partial file will be truncated and counting
    // restarts at zero.
    if (status == 200) offset = 0;
    const auto etag = queryResponseHeader(request, http::query::etag);
    const auto encoding = queryResponseHeader(request, http::query::contentEncoding);
    if (resume && encoding && !equalsIgnoringAsciiCase(*encoding, u"identity")) {
      resume->reset();
      failStage("download_encoding");
    }
    const auto contentLength = contentLengthOf(request);
    // Zero stands for an unknown total when the server gives no length.
    if (offset == 0) expectedTotal = contentLength.value_or(0);
    if (status == 206) {
      const auto range = queryResponseHeader(request, http::query::contentRange);
      // The length of a 206 covers just the remainder: with 1000 of 5000 bytes held it must be
      // 4000. The tag may be missing, but one that is present must equal the stored one. A nonzero
      // offset implies a record, so resume is not null here.
      if (!range || !matchesContentRange(*range, offset, resume->totalBytes) || (etag && *etag != resume->validator) ||
          (contentLength && *contentLength != resume->totalBytes - offset)) {
        rejectResume();
      }
      expectedTotal = resume->totalBytes;
    }
    if (contentLength && (*contentLength > maxBytes || (exactSize && *contentLength != maxBytes))) {
      failStage("download_content_length");
    }
    // Up to this point nothing on disk is touched, so an answer refused earlier leaves an existing
    // partial file as it was.
    if (const auto error = pfs::createFolders(target.parent_path()); error != platform::win32::success) {
      failStage("download_directory_create", static_cast<std::int32_t>(error));
    }
    pfs::FileOpenOptions options;
    options.access = pfs::fileAccess::write;
    options.share = pfs::fileShare::read;
    // openExisting makes a vanished partial file show up as an error instead of creating an empty
    // one to append to.
    options.disposition = offset == 0 ? pfs::CreateDisposition::createAlways : pfs::CreateDisposition::openExisting;
    // Resumed bytes go after the partial file, which is checked to end exactly at the offset.
    options.append = offset != 0;
    pfs::FileOpenResult opened = pfs::openFile(target, options);
    if (!opened.handle.valid()) {
      if (offset != 0 && opened.error == platform::win32::fileNotFound) {
        rejectResume(static_cast<std::int32_t>(platform::win32::fileNotFound));
      }
      failStage("download_file_create", static_cast<std::int32_t>(opened.error));
    }
    pfs::FileHandle& file = opened.handle;
    if (offset != 0) {
      const auto size = pfs::fileSize(file);
      if (!size) failStage("download_file_size");
      if (*size != offset) rejectResume();
      // Counting from the offset makes the limit, the progress and the final size check apply to
      // the whole file, not only to this transfer.
      received = offset;
    }
    if (resume && offset == 0) {
      // Without a strong tag and a known length a later continuation could not be verified, so the
      // validator is left empty and the next call starts over.
      resume->validator = etag && isStrongEntityTag(*etag) && contentLength ? *etag : std::u16string();
      resume->receivedBytes = 0;
      resume->totalBytes = expectedTotal;
    }
    const std::uint64_t reportedTotal = exactSize ? maxBytes : expectedTotal;
    if (resume) {
      resume->resumeOffset = offset;
      // With a record, progress is reported once before the first read, so the caller sees the
      // starting offset at once.
      progress(received, reportedTotal);
    }
    std::vector<char> buffer(transferChunk);
    for (;;) {
      if (stop.stop_requested()) failStage("download_stopped");
      std::uint32_t read = 0;
      if (!http::readData(request.request(), buffer.data(), static_cast<std::uint32_t>(buffer.size()), &read)) {
        failLastError("http_read");
      }
      if (read == 0) break;
      received += read;
      if (received > maxBytes) failStage("download_size_limit");
      if (offset != 0 && received > expectedTotal) rejectResume();
      if (const auto error = pfs::writeFile(file, std::string_view(buffer.data(), read));
          error != platform::win32::success) {
        failStage(error == platform::win32::diskFull ? "download_file_short_write" : "download_file_write",
                  static_cast<std::int32_t>(error));
      }
      // Advanced only after the write succeeded, so the record never counts bytes that a failed
      // write dropped. The next call compares it with the file's size.
      if (resume) resume->receivedBytes = received;
      progress(received, reportedTotal);
    }
    if (const auto error = pfs::flushFile(file); error != platform::win32::success) {
      failStage("download_file_flush", static_cast<std::int32_t>(error));
    }
    // An empty body is a failure even when the server announced a length of 0. With no announced
    // length, exact size or offset, any other count is accepted.
    if (received == 0 || (exactSize && received != maxBytes) ||
        ((contentLength || offset != 0) && received != expectedTotal)) {
      failStage("download_size_mismatch");
    }
  } catch (const InstallationDiagnosticError& error) {
    // Other exception types, such as one thrown by the progress callback, pass through unchanged.
    throw complete(error);
  }
}

}  // namespace murmurquill::launcher
