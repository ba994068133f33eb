#include "platform/http/TransferEngineImpl.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace murmurquill::platform::http {

bool holdsHashedCertificates(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Eight hex digits, a dot and a sequence number: what `openssl rehash` writes.
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.find('.');
    if (dot != 8 || name.size() == 9) continue;
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (std::all_of(name.begin(), name.begin() + 8, hex) && std::all_of(name.begin() + 9, name.end(), digit))
      return true;
  }
  return false;
}

X509_STORE* newTrustStore(const SystemTrust& system, const std::vector<std::string>& extraPem) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  bool loaded = true;
  if (holdsHashedCertificates(system.folder)) {
    loaded = X509_STORE_load_path(store, system.folder.c_str()) == 1;
  } else {
    if (!system.bundle.empty()) loaded = X509_STORE_load_file(store, system.bundle.c_str()) == 1;
    if (!system.folder.empty()) X509_STORE_load_path(store, system.folder.c_str());
  }
  for (const auto& pem : extraPem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) {
      loaded = false;
      break;
    }
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    BIO_free(bio);
  }
  // The end of the PEM text leaves an error on the thread's queue; the TLS handshake that
  // follows must not mistake it for its own.
  ERR_clear_error();
  if (!loaded) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

// The system's certificates, with the extra ones of a run (tests, local runs against the
// stand-ins), in one store per list of extra certificates, shared by every handshake of every
// engine. Read again for each, as libcurl does when its own store cache is off, the system's
// bundle took most of a loopback request's time; kept per engine by libcurl's cache, each engine
// held a copy. The stores live as long as the process; a list that changes gets a store of its
// own, so trust given to one run's certificates never leaks into another's.
X509_STORE* trustWithExtraCertificates(const std::vector<std::string>& extraPem) {
  static const SystemTrust system = [] {
    SystemTrust d;
    if (CURL* probe = curl_easy_init()) {
      char* text = nullptr;
      if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK && text) d.bundle = text;
      text = nullptr;
      if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &text) == CURLE_OK && text) d.folder = text;
      curl_easy_cleanup(probe);
    }
    return d;
  }();
  struct Kept {
    std::vector<std::string> pem;
    X509_STORE* store;
  };
  static std::mutex mutex;
  static auto& kept = *new std::vector<Kept>;  // never destroyed: handshakes may run during exit
  std::lock_guard lock(mutex);
  for (const auto& k : kept) {
    if (k.pem == extraPem) return k.store;
  }
  X509_STORE* store = newTrustStore(system, extraPem);
  if (store) kept.push_back({extraPem, store});
  return store;
}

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
  X509_STORE* store = trustWithExtraCertificates(t->extraCaPem);
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  // The context takes a reference of its own; its previous, empty store goes.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), store);
  return CURLE_OK;
}

}  // namespace murmurquill::platform::http
