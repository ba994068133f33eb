#include "platform/http/TransferEngineImpl.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace murmurquill::platform::http {

int TransferEngine::Impl::prerequest(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->prerequestSeen = true;
  t->lastActivity = activityNow();
  return CURL_PREREQFUNC_OK;
}

int TransferEngine::Impl::debug(CURL*, curl_infotype type, char*, size_t, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Header lines of a proxy tunnel come before the prerequest call; only the request's own
  // header block counts as sent.
  if (type == CURLINFO_HEADER_OUT && t->prerequestSeen) {
    std::lock_guard lock(t->request->mutex);
    t->request->headersSent = true;
    t->lastActivity = activityNow();
    if (t->request->uploaded >= t->request->optionalLength) t->request->sendComplete = true;
  }
  return 0;
}

size_t TransferEngine::Impl::readBody(char* out, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto& r = *t->request;
  std::lock_guard lock(r.mutex);
  if (r.closed) return CURL_READFUNC_ABORT;
  const std::size_t room = size * count;
  std::size_t given = 0;
  if (r.uploaded < r.optionalLength) {
    given = std::min<std::size_t>(room, r.optionalLength - r.uploaded);
    std::memcpy(out, r.optional + r.uploaded, given);
  } else if (r.writeChunk != nullptr && r.writeChunkOffset < r.writeChunkLength) {
    given = std::min<std::size_t>(room, r.writeChunkLength - r.writeChunkOffset);
    std::memcpy(out, r.writeChunk + r.writeChunkOffset, given);
    r.writeChunkOffset += static_cast<std::uint32_t>(given);
  } else if (r.uploaded < r.totalLength) {
    r.sendPaused = true;
    return CURL_READFUNC_PAUSE;
  } else {
    return 0;
  }
  r.uploaded += given;
  t->lastActivity = activityNow();
  if (r.headersSent && r.uploaded >= r.optionalLength) r.sendComplete = true;
  return given;
}

// A kept connection that died before the answer is retried on a new one, which sends the body
// again from its start (also a redirect that keeps the method). A body the caller streams is
// gone by then; those transfers never go on a kept connection (see `start`).
int TransferEngine::Impl::seekBody(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  auto& r = *t->request;
  std::lock_guard lock(r.mutex);
  if (r.closed || origin != SEEK_SET || offset != 0 || r.uploaded > r.optionalLength) return CURL_SEEKFUNC_CANTSEEK;
  r.uploaded = 0;
  // The new connection may begin with a proxy tunnel, whose header lines come first again.
  t->prerequestSeen = false;
  return CURL_SEEKFUNC_OK;
}

size_t TransferEngine::Impl::header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto& r = *t->request;
  const std::string_view delivered(data, size * count);
  std::lock_guard lock(r.mutex);
  t->lastActivity = activityNow();
  t->responseSeen = true;
  const bool followsRedirects =
      r.redirectPolicy != redirectPolicy::never && (r.disabledFeatures & disableFeatureFlag::redirects) == 0;
  // One line a call, except after a pause of the receive: libcurl then hands over every header
  // line it kept meanwhile in one call.
  std::string_view rest = delivered;
  while (!rest.empty() && !r.headersComplete) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    auto head = takeResponseHeadLine(r.parsingHead, line, followsRedirects);
    if (!head) continue;
    r.statusCode = head->statusCode;
    r.version = std::move(head->version);
    r.statusText = std::move(head->statusText);
    r.responseHeaders = std::move(head->headers);
    r.rawHeaders = std::move(head->rawHeaders);
    r.headersComplete = true;
    // A response can only come after the request went out.
    r.sendComplete = r.sendComplete || r.uploaded >= r.optionalLength;
  }
  // What follows the head is trailers.
  return delivered.size();
}

size_t TransferEngine::Impl::writeBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto& r = *t->request;
  std::lock_guard lock(r.mutex);
  t->lastActivity = activityNow();
  if (r.closed) return size * count;
  if (r.buffered() >= receiveHighWater) {
    r.receivePaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (r.bodyOffset > receiveLowWater && r.bodyOffset * 2 > r.body.size()) {
    r.body.erase(0, r.bodyOffset);
    r.bodyOffset = 0;
  }
  r.body.append(data, size * count);
  return size * count;
}

CURLcode TransferEngine::Impl::sslContext(CURL*, void* sslCtx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  X509_STORE* store = sharedTrustStore(t->extraCaPem);
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  // The context takes a reference of its own; its previous, empty store goes.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), store);
  return CURLE_OK;
}

}  // namespace murmurquill::platform::http
