#include "platform/http/TrustStore.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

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

// Read again for each handshake, as libcurl does when its own store cache is off, the system's
// bundle took most of a loopback request's time; kept per engine by libcurl's cache, and once
// more by each web socket's own context, every holder had a copy. The stores live as long as the
// process; a list that changes gets a store of its own, so trust given to one run's certificates
// never leaks into another's. Where the system keeps its certificates is libcurl's answer, built
// into it for this system.
X509_STORE* sharedTrustStore(const std::vector<std::string>& extraPem) {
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

}  // namespace murmurquill::platform::http
