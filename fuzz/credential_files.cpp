// The sign-in host's credential files as a start finds them on disk (damaged, edited, or left by an
// older build): "Local State" with the protected master key, and the sealed client token, business
// token and desktop sign-in recovery files. The first input byte picks what the rest is:
//   'L', 'C', 'B', 'R': the bytes of "Local State" or of the client token, business token or
//       recovery file, put in place of that file;
//   'b', 'r': the business token record or the recovery record in plain text, sealed by the store
//       itself (the one opened for the readers), so the input reaches the record readers behind
//       the seal.
// Each input starts from a folder holding a good key and one good value of each kind, puts the
// input in place and opens the store as the host does, then runs the readers of the file the input
// stands for: the client token's load; the business token's load, the business record with a
// sign-in that may reuse its token, the blocked-session check; the recovery record's load and the
// page's recovery call (again for a browser request when the page's own call is answered
// "pending"). An input of "Local State", under whose key every value is sealed, runs them all. The
// other files are the good ones every input starts from: their readers would answer alike for
// every input.
//
// Opening may fail only with the store's documented errors (its own text, a file-system error, the
// JSON library's error); a reader only with those and the errors the host answers as a failed call
// (std::invalid_argument, std::runtime_error). Besides memory and undefined-behaviour faults, a
// finding is any other exception, and a store that opened but cannot save a value and read it back.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/NativeShell/Auth/BusinessCredentialStore.h"
#include "App/NativeShell/Auth/BusinessTokenClaims.h"
#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/CredentialStorageCalls.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "fuzz/FuzzScratch.h"
#include "platform/core/Clock.h"
#include "platform/crypto/UserProtection.h"
#include "platform/fs/LocalPath.h"

namespace {

using namespace murmurquill;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "credential_files: %s: %s\n", what, detail.c_str());
  std::abort();
}

// Runs `step`; an error outside the documented ones is a finding.
bool documented(const char* step, const std::function<void()>& run) {
  try {
    run();
    return true;
  } catch (const json::exception&) {
  } catch (const fs::filesystem_error&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  } catch (const std::exception& e) {
    finding(step, e.what());
  } catch (...) {
    finding(step, "an exception that is not a std::exception");
  }
  return false;
}

// A new file `name` in the folder open as `folder`, holding `bytes`; with `keepOpen`, its
// descriptor is returned (readable) instead of closed.
int writeFile(int folder, const std::string& name, std::string_view bytes, const char* step, bool keepOpen = false) {
  const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    finding(step, name);
  }
  if (keepOpen) return fd;
  ::close(fd);
  return -1;
}

// A scratch folder in memory where the machine has one (every save is flushed); removed at exit.

struct Rig {
  Rig() {
    fuzz::discardDiagnosticLines();
    // An hour after boot, so a stored uptime can lie before now.
    clock.advance(1h);
    root = fuzz::makeScratchFolder("credentials");
    keys.emplace(root / "user-keys");
    // The folder the inputs are put in is a scratch folder of its own: every access checks each
    // folder above a file for links, and one level fewer is that much less of the same work.
    userData = fuzz::makeScratchFolder("credentials-data");
    // The good folder every input starts from.
    {
      ClerkCredentialStore store(root / "good", "test");
      store.saveClientToken("client-token-of-an-earlier-run");
      store.saveBusinessJwt(R"({"schema":1,"blockedSession":"sess_0"})");
      store.saveRecoveryState(R"({"sessions":["sess_1"],"notBefore":1765872000123,"startedUptimeMs":1000})");
    }
    for (const auto& entry : fs::directory_iterator(root / "good")) {
      std::ifstream in(entry.path(), std::ios::binary);
      goodFiles.push_back({entry.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {})});
    }
  }

  // The good folder's files are kept in memory and written back whole for every input: the same
  // bytes a copy of the folder gives, without the copy's stat calls and file pairs. The folder
  // itself stays; what a run left in it (files only: nothing here makes folders) goes first. The
  // file the input takes the place of (`replaced`) is left for the input to write.
  // The folder and its listing stay open for the whole run: rewinding a listing reads the folder
  // as it is now, as a new one would, without opening it and allocating its buffer each time.
  // A good file the last input left as it was written stays: still the file written here (the
  // descriptor kept from its writing names the same inode), of its mode and size, and holding its
  // bytes, read back through that descriptor. The store replaces a file it writes by a new one,
  // so most inputs leave all but one or two of them alone.
  void resetFolder(std::string_view replaced) {
    if (list == nullptr) {
      folder = ::open(dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      list = folder < 0 ? nullptr : ::fdopendir(::dup(folder));
      if (list == nullptr) finding("restoring the good folder", "cannot list it");
    } else {
      ::rewinddir(list);
    }
    for (GoodFile& good : goodFiles) good.intact = false;
    while (const dirent* entry = ::readdir(list)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      GoodFile* good = nullptr;
      for (GoodFile& candidate : goodFiles) {
        if (candidate.name == name) good = &candidate;
      }
      if (good != nullptr && name != replaced && intact(*good)) {
        good->intact = true;
        continue;
      }
      if (::unlinkat(folder, entry->d_name, 0) != 0) finding("restoring the good folder", std::string(name));
    }
    for (GoodFile& good : goodFiles) {
      if (good.intact || good.name == replaced) continue;
      if (good.fd >= 0) ::close(good.fd);
      good.fd = writeFile(folder, good.name, good.bytes, "restoring the good folder", true);
      struct stat info {};
      if (::fstat(good.fd, &info) != 0) finding("restoring the good folder", good.name);
      good.device = info.st_dev;
      good.inode = info.st_ino;
    }
  }
  void putInput(std::string_view replaced, std::string_view bytes) const {
    writeFile(folder, std::string(replaced), bytes, "putting the input in place");
  }
  const fs::path& dir() const { return userData; }

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  platform::fs::ScopedDriveTypeOverride fixedDrive{platform::fs::DriveType::fixed};
  fs::path root;
  fs::path userData;
  struct GoodFile {
    std::string name;
    std::string bytes;
    int fd = -1;  // open on the file last written under `name`, or -1
    dev_t device = 0;
    ino_t inode = 0;
    bool intact = false;
  };
  // Whether the folder's `good.name` is still the file written for it, unchanged.
  bool intact(const GoodFile& good) {
    struct stat info {};
    if (good.fd < 0 || ::fstatat(folder, good.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (info.st_dev != good.device || info.st_ino != good.inode || info.st_mode != (S_IFREG | 0600) ||
        info.st_nlink != 1 || static_cast<std::size_t>(info.st_size) != good.bytes.size()) {
      return false;
    }
    readBack.resize(good.bytes.size() + 1);
    return ::pread(good.fd, readBack.data(), readBack.size(), 0) == static_cast<ssize_t>(good.bytes.size()) &&
           std::string_view(readBack.data(), good.bytes.size()) == good.bytes;
  }
  std::vector<GoodFile> goodFiles;
  std::string readBack;
  std::optional<platform::crypto::ScopedUserKeyFolder> keys;
  int folder = -1;  // the folder of `dir()`, with `list` on a descriptor of its own
  DIR* list = nullptr;
};

const BusinessTokenProfile& profile() {
  static const BusinessTokenProfile p = *businessTokenProfile("test");
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig& rig = *new Rig;
  if (size == 0) return 0;
  const char kind = static_cast<char>(data[0]);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The file the input stands for, when it is a file's bytes.
  std::string_view replaced;
  switch (kind) {
    case 'L':
      replaced = "Local State";
      break;
    case 'C':
      replaced = "clerk-tokens-test.json";
      break;
    case 'B':
      replaced = "business-jwt-test.json";
      break;
    case 'R':
      replaced = "desktop-auth-recovery-test.json";
      break;
    case 'b':
    case 'r':
      if (rest.empty()) return 0;  // values are 1 byte or more
      break;
    default:
      return 0;
  }
  rig.resetFolder(replaced);
  const fs::path dir = rig.dir();
  if (!replaced.empty()) rig.putInput(replaced, rest);

  std::unique_ptr<ClerkCredentialStore> store;
  if (!documented("opening", [&] { store = std::make_unique<ClerkCredentialStore>(dir, "test"); })) return 0;
  // A record is sealed by the store the readers then use: opening reads no value while the key
  // record is good, so a store opened after the save would do the same work over again, on the
  // same folder but for the record's bytes.
  if (kind == 'b' || kind == 'r') {
    documented("sealing the record", [&] {
      if (kind == 'b') {
        store->saveBusinessJwt(rest);
      } else {
        store->saveRecoveryState(rest);
      }
    });
  }

  const bool everyFile = kind == 'L';
  if (everyFile || kind == 'C') documented("client token", [&] { (void)store->loadClientToken(); });
  if (everyFile || kind == 'B' || kind == 'b') {
    documented("business token", [&] { (void)store->loadBusinessJwt(); });
    BusinessCredentialStore business(*store, profile());
    documented("business record", [&] { business.loadRecord(); });
    documented("blocked session", [&] { (void)business.hasBlockedSession(); });
    static const json signedIn = {{"status", "signedIn"}, {"sessionId", "sess_1"}, {"profile", {{"userId", "user_1"}}}};
    documented("sign-in", [&] { business.applySessionResult(signedIn, business.epoch()); });
    documented("token reply", [&] { (void)business.tokenReply(); });
  }
  if (everyFile || kind == 'R' || kind == 'r') {
    documented("recovery record", [&] { (void)store->loadRecoveryState(); });
    // The recovery call for a browser request differs from the page's own call only where that one
    // is answered "pending" (the clock stands still and the call writes nothing): elsewhere it would
    // do the same work to the same end.
    bool pending = false;
    for (const json& params : {json::object(), json{{"browserRequestId", 7}}}) {
      json copy = params;
      documented("recovery call", [&] {
        try {
          (void)runCredentialStorageCall(*store, "desktop.storage.recover", copy, platform::steadyNow());
        } catch (const std::runtime_error& e) {
          pending = std::string_view(e.what()) == "Desktop recovery pending";
          throw;
        }
      });
      if (!pending) break;
    }
  }

  documented("saving after the reads", [&] {
    store->saveClientToken("a token saved after the reads");
    const auto back = store->loadClientToken();
    if (!back || back->view() != "a token saved after the reads") finding("a saved value", "did not read back");
  });
  return 0;
}
