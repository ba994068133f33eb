// The system's trust as the transfers read it: a folder of hashed certificate names is read one
// certificate at a time, as chains need them; a bundle only where there is no such folder.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/TrustStore.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill::platform::http {
namespace {

namespace fs = std::filesystem;

// Certificates and stores go back through OpenSSL's own free functions, also when a failed ASSERT
// leaves a test early.
struct X509Free {
  void operator()(X509* c) const noexcept { X509_free(c); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const noexcept { X509_STORE_free(s); }
};
using Certificate = std::unique_ptr<X509, X509Free>;
using Store = std::unique_ptr<X509_STORE, StoreFree>;

// The memory BIO reads `pem` in place, so the text has to outlive the parse. The result is null
// when no certificate can be parsed from it.
Certificate readPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Certificate c(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return c;
}

// The name `openssl rehash` gives a certificate: its subject's hash and a sequence number.
std::string hashedName(const std::string& pem) {
  // Eight digits with leading zeros: a hash of 0x1a2b3c becomes "001a2b3c.0". Unpadded, the file
  // would not carry the name a store looks for.
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(readPem(pem).get()));
  return name;
}

// The stream closes on return, so the text is on disk before a store is built from it.
void write(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// No intermediate certificates are handed over, so the issuer has to come from `store`. Only the
// chain is judged, not the host name. Verifying can also add certificates to the store, which
// matters to anyone counting them.
bool verifies(X509_STORE* store, const std::string& leafPem) {
  Certificate leaf = readPem(leafPem);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf.get(), nullptr);
  const bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  return ok;
}

// The object list belongs to the store and is only counted here. It holds what has been loaded so
// far, so a folder not yet consulted adds nothing.
std::size_t certificatesHeld(X509_STORE* store) {
  return static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)));
}

// Gives each test an empty folder of its own. The process id and the test's name keep parallel
// runs apart, and clearing it first removes what an interrupted run with the same id left.
class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("mq-trust-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// Builds a fresh store for each row and asks it about two leaf certificates with the same host
// name, so that only the issuer can make the answers differ.
TEST_F(TrustStoreTest, SystemCertificatesAreFoundInTheirFormAndReadOnlyAsChainsNeedThem) {
  const standins::TestCertificateAuthority system("System root");
  const standins::TestCertificateAuthority other("Another root");
  const std::string leaf = system.issue({"api.example.test"}).certificatePem;
  const std::string otherLeaf = other.issue({"api.example.test"}).certificatePem;

  // `missing` differs from `none` in that the path is set in SystemTrust but the folder is never
  // created.
  enum class Folder { none, hashed, plainNames, missing };
  struct Case {
    const char* what;
    Folder folder;
    bool bundle;
    bool extraOther;          // the other authority given as an extra certificate
    bool readAtOnce;          // certificates in the store before any chain asked for one
    bool systemLeafVerifies;  // a certificate the system's authority issued
    bool otherLeafVerifies;   // one the other authority issued
  };
  const Case cases[] = {
      {"hashed folder beside the bundle: the folder, read as chains ask", Folder::hashed, true, false, false, true,
       false},
      {"hashed folder alone", Folder::hashed, false, false, false, true, false},
      {"folder without hashed names: the bundle, read whole", Folder::plainNames, true, false, true, true, false},
      {"no folder: the bundle", Folder::none, true, false, true, true, false},
      {"a folder named that is not there: the bundle", Folder::missing, true, false, true, true, false},
      {"extra certificates beside a hashed folder: both trusted", Folder::hashed, true, true, true, true, true},
      {"nothing of the system's: nothing verifies", Folder::none, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row's index names its folder, so the loop has to take rows by reference: the third row
    // works in root_/2, untouched by the files of the others.
    const fs::path dir = root_ / std::to_string(&c - cases);
    fs::create_directories(dir);
    SystemTrust trust;
    if (c.bundle) {
      // A bundle holds several authorities, the system's among them.
      write(dir / "bundle.pem",
            standins::TestCertificateAuthority("Bundled root").certificatePem() + system.certificatePem());
      trust.bundle = (dir / "bundle.pem").string();
    }
    if (c.folder != Folder::none) {
      const fs::path folder = dir / "certs";
      trust.folder = folder.string();
      if (c.folder != Folder::missing) {
        fs::create_directories(folder);
        // The same certificate is written in both forms, so the file name alone decides whether
        // the folder counts as hashed.
        write(folder / (c.folder == Folder::hashed ? hashedName(system.certificatePem()) : "system.pem"),
              system.certificatePem());
        write(folder / "README", "not a certificate");
      }
    }
    std::vector<std::string> extra;
    if (c.extraOther) extra.push_back(other.certificatePem());
    Store store(newTrustStore(trust, extra));
    ASSERT_NE(store, nullptr);
    // Counted before the first verification, because verifying is what pulls certificates in from
    // a hashed folder. With an extra certificate the count is above zero from the start, even
    // beside such a folder.
    EXPECT_EQ(certificatesHeld(store.get()) != 0, c.readAtOnce);
    EXPECT_EQ(verifies(store.get(), leaf), c.systemLeafVerifies);
    EXPECT_EQ(verifies(store.get(), otherLeaf), c.otherLeafVerifies);
    // A chain read from the folder keeps its authority for the next handshake.
    if (c.folder == Folder::hashed && c.systemLeafVerifies) {
      EXPECT_NE(certificatesHeld(store.get()), 0u);
    }
  }
}

// A bundle that is named but absent fails the whole store, unlike the row above with no bundle and
// no folder, which yields a store that trusts nothing.
TEST_F(TrustStoreTest, ABundleThatCannotBeReadGivesNoStore) {
  SystemTrust trust;
  trust.bundle = (root_ / "absent.pem").string();
  EXPECT_EQ(Store(newTrustStore(trust, {})), nullptr);
}

// A name counts with exactly eight lower-case hex digits, a dot and a decimal number. One such
// name among others is enough, as "b204d74a.12" shows; seven or nine digits are refused.
TEST_F(TrustStoreTest, HashedNamesAreTheRehashForm) {
  struct Case {
    std::vector<std::string> names;
    bool hashed;
  };
  const Case cases[] = {
      {{"5ad8a5d6.0"}, true},
      {{"README", "ca-certificates.crt", "b204d74a.12"}, true},
      {{"5ad8a5d6.r0"}, false},  // revocation lists alone hold no certificate
      {{"5ad8a5d6."}, false},
      {{"5AD8A5D6.0"}, false},
      {{"5ad8a5d.0", "5ad8a5d6a.0"}, false},
      {{"ca.pem", "README"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    const fs::path folder = root_ / std::to_string(&c - cases);
    fs::create_directories(folder);
    // The files are empty: the answer has to come from the names, without a certificate being
    // parsed.
    for (const auto& name : c.names) write(folder / name, "");
    EXPECT_EQ(holdsHashedCertificates(folder.string()), c.hashed) << folder;
  }
  EXPECT_FALSE(holdsHashedCertificates(""));
  EXPECT_FALSE(holdsHashedCertificates((root_ / "not-there").string()));
}

}  // namespace
}  // namespace murmurquill::platform::http
