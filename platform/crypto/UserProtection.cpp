#include "platform/crypto/UserProtection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <string>

#include "platform/core/KnownFolders.h"
#include "platform/crypto/AesGcm.h"
#include "platform/crypto/Random.h"

namespace murmurquill::platform::crypto {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[4] = {'M', 'Q', 'U', 'P'};
constexpr std::size_t kKeyIdSize = 16;
constexpr std::size_t kKeyFileSize = kKeyIdSize + kAesGcmKeySize;
constexpr std::size_t kBlobOverhead = sizeof(kMagic) + kKeyIdSize + kAesGcmNonceSize + kAesGcmTagSize;

std::mutex gFolderMutex;
fs::path gFolderOverride;
std::atomic<int> gForeignBlobs{0};

CryptoError notForThisUser() { return CryptoError{CryptoStatus::failed, "not for this user"}; }
CryptoError keyUnavailable(const char* reason) { return CryptoError{CryptoStatus::unavailable, reason}; }

std::optional<fs::path> keyFolder() {
  {
    std::lock_guard lock(gFolderMutex);
    if (!gFolderOverride.empty()) return gFolderOverride;
  }
  auto local = knownFolderPath(KnownFolder::localAppData);
  if (!local) return std::nullopt;
  return *local / "murmurquill" / "user-protection";
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

enum class KeyRead { ok, missing, refused };

// Reads the key file: a regular file of the user, private to the user, of exactly 48 bytes.
KeyRead readKeyFile(const fs::path& file, SecretBytes& key) {
  Descriptor d;
  d.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (d.fd < 0) return errno == ENOENT ? KeyRead::missing : KeyRead::refused;
  struct stat info {};
  if (::fstat(d.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
      info.st_size != static_cast<off_t>(kKeyFileSize)) {
    return KeyRead::refused;
  }
  SecretBytes bytes(kKeyFileSize);
  std::size_t got = 0;
  while (got < kKeyFileSize) {
    const ssize_t n = ::read(d.fd, bytes.data() + got, kKeyFileSize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return KeyRead::refused;
    got += static_cast<std::size_t>(n);
  }
  key = std::move(bytes);
  return KeyRead::ok;
}

// Creates the key file when missing; of two concurrent creators the first link wins and the
// other reads the winner's key.
CryptoResult<SecretBytes> loadOrCreateKey(const fs::path& folder) {
  const fs::path file = folder / "user.key";
  SecretBytes key;
  switch (readKeyFile(file, key)) {
    case KeyRead::ok:
      return key;
    case KeyRead::refused:
      return keyUnavailable("user protection key not private or unreadable");
    case KeyRead::missing:
      break;
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return keyUnavailable("user protection folder unavailable");
  ::chmod(folder.c_str(), 0700);
  struct stat folderInfo {};
  if (::lstat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode) || folderInfo.st_uid != ::geteuid() ||
      (folderInfo.st_mode & 077) != 0) {
    return keyUnavailable("user protection folder not private");
  }
  SecretBytes fresh(kKeyFileSize);
  if (auto drawn = fillRandom(fresh.span()); !drawn) return drawn.error();
  const fs::path temporary = folder / ("user.key.new." + std::to_string(::getpid()));
  ::unlink(temporary.c_str());
  {
    Descriptor d;
    d.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (d.fd < 0) return keyUnavailable("user protection key not writable");
    std::size_t put = 0;
    while (put < kKeyFileSize) {
      const ssize_t n = ::write(d.fd, fresh.data() + put, kKeyFileSize - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::unlink(temporary.c_str());
        return keyUnavailable("user protection key not writable");
      }
      put += static_cast<std::size_t>(n);
    }
    if (::fsync(d.fd) != 0) {
      ::unlink(temporary.c_str());
      return keyUnavailable("user protection key not writable");
    }
  }
  const int linked = ::link(temporary.c_str(), file.c_str());
  const int linkError = errno;
  ::unlink(temporary.c_str());
  if (linked != 0 && linkError != EEXIST) return keyUnavailable("user protection key not writable");
  if (readKeyFile(file, key) != KeyRead::ok) return keyUnavailable("user protection key unreadable");
  return key;
}

}  // namespace

CryptoResult<std::vector<std::uint8_t>> protectForUser(std::span<const std::uint8_t> secret) {
  const auto folder = keyFolder();
  if (!folder) return keyUnavailable("no folder for the user protection key");
  auto key = loadOrCreateKey(*folder);
  if (!key) return key.error();
  const std::span<const std::uint8_t> keyId = key.value().span().first(kKeyIdSize);
  const std::span<const std::uint8_t> aesKey = key.value().span().subspan(kKeyIdSize);
  std::vector<std::uint8_t> blob(kBlobOverhead + secret.size());
  std::memcpy(blob.data(), kMagic, sizeof(kMagic));
  std::memcpy(blob.data() + sizeof(kMagic), keyId.data(), kKeyIdSize);
  const std::span<std::uint8_t> nonce(blob.data() + sizeof(kMagic) + kKeyIdSize, kAesGcmNonceSize);
  if (auto drawn = fillRandom(nonce); !drawn) return drawn.error();
  const std::span<std::uint8_t> body(nonce.data() + kAesGcmNonceSize, secret.size());
  const std::span<std::uint8_t> tag(body.data() + body.size(), kAesGcmTagSize);
  if (auto sealed = aesGcmSeal(aesKey, nonce, secret, body, tag); !sealed) return sealed.error();
  return blob;
}

CryptoResult<SecretBytes> unprotectForUser(std::span<const std::uint8_t> blob) {
  if (gForeignBlobs.load() > 0) return notForThisUser();
  if (blob.size() < kBlobOverhead || std::memcmp(blob.data(), kMagic, sizeof(kMagic)) != 0) {
    return CryptoError{CryptoStatus::invalidArgument, "not a protected blob"};
  }
  const auto folder = keyFolder();
  if (!folder) return keyUnavailable("no folder for the user protection key");
  SecretBytes key;
  switch (readKeyFile(*folder / "user.key", key)) {
    case KeyRead::ok:
      break;
    case KeyRead::missing:
      return notForThisUser();
    case KeyRead::refused:
      return keyUnavailable("user protection key not private or unreadable");
  }
  if (std::memcmp(blob.data() + sizeof(kMagic), key.data(), kKeyIdSize) != 0) return notForThisUser();
  const auto nonce = blob.subspan(sizeof(kMagic) + kKeyIdSize, kAesGcmNonceSize);
  const auto body = blob.subspan(sizeof(kMagic) + kKeyIdSize + kAesGcmNonceSize, blob.size() - kBlobOverhead);
  const auto tag = blob.last(kAesGcmTagSize);
  SecretBytes secret(body.size());
  if (auto opened = aesGcmOpen(key.span().subspan(kKeyIdSize), nonce, body, tag, secret.span()); !opened) {
    return opened.error().status == CryptoStatus::failed ? notForThisUser() : opened.error();
  }
  return secret;
}

ScopedUserKeyFolder::ScopedUserKeyFolder(fs::path folder) {
  std::lock_guard lock(gFolderMutex);
  previous_ = std::exchange(gFolderOverride, std::move(folder));
}

ScopedUserKeyFolder::~ScopedUserKeyFolder() {
  std::lock_guard lock(gFolderMutex);
  gFolderOverride = std::move(previous_);
}

ScopedForeignUserBlobs::ScopedForeignUserBlobs() { gForeignBlobs.fetch_add(1); }
ScopedForeignUserBlobs::~ScopedForeignUserBlobs() { gForeignBlobs.fetch_sub(1); }

}  // namespace murmurquill::platform::crypto
