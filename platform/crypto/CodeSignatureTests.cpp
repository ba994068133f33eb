/*
 * Puts real signatures through the checks end to end: a throwaway authority signs small files in a
 * temporary folder, and the tests read them back through the trust, signer and launcher functions.
 * The fixture trusts its authority's root before a test body runs and clears the roots afterwards,
 * because they belong to the whole process. Refusals arrive as two unrelated exception types,
 * which the tests use to tell the steps apart: trust failures throw InstallationDiagnosticError,
 * which is not a std::runtime_error, while signer failures throw std::runtime_error. The trailer
 * format and the executable lookup need no roots, so they are tested without the fixture.
 */
#include "platform/crypto/CodeSignature.h"

#include <gtest/gtest.h>

#include "platform/core/Clock.h"
#include "platform/crypto/CodeSigningTestSupport.h"
#include "platform/crypto/VersionBlock.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::crypto {
namespace {

namespace fs = std::filesystem;
using test_signing::SigningIdentity;
using test_signing::TestSigningAuthority;
using test_signing::writeSigned;

const std::string codeSigning(codeSigningUsage);
// Both identities start with `identityUsagePrefix`, and A sorts before B, which the expected order
// in SignerReadsUsagesAndCertificate relies on.
const std::string identityA = "1.3.6.1.4.1.311.97.7.1";
const std::string identityB = "1.3.6.1.4.1.311.97.7.2";
const std::string excluded(excludedIdentityUsage);

// Ten bytes, fewer than the 12-byte trailer; the tests that damage or build signatures by offset
// count on this size.
const std::vector<std::uint8_t> programBytes{'#', '!', 'p', 'r', 'o', 'g', 'r', 'a', 'm', '\n'};

// Returns the first code of a trust failure, or 0 when the file is trusted. Another exception type
// is not caught here and fails the calling test.
std::int32_t trustFailure(const fs::path& file) {
  try {
    verifyAuthenticodeTrust(file);
  } catch (const InstallationDiagnosticError& e) {
    EXPECT_EQ(e.stage(), "signature_trust");
    EXPECT_STREQ(e.what(), "signature_trust");
    EXPECT_FALSE(e.secondCode());
    return e.firstCode().value_or(0);
  }
  return 0;
}

class CodeSignatureTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the authority already has its root certificate.
  CodeSignatureTest() { configureSigningRoots(authority.rootPem()); }
  ~CodeSignatureTest() override { clearSigningRoots(); }

  // The name must be new within a test unless the earlier file is meant to be overwritten.
  fs::path signedFile(const std::string& name, const SigningIdentity& signer,
                      const std::vector<std::uint8_t>& content = programBytes) {
    writeSigned(temp / name, content, signer);
    return temp / name;
  }

  platform::testing::TempFolder temp;
  TestSigningAuthority authority;
};

TEST_F(CodeSignatureTest, TrustAcceptsOurSignatureAndRefusesEveryOtherFile) {
  const auto signer = authority.issue({codeSigning});
  const auto good = signedFile("good.exe", signer);
  EXPECT_NO_THROW(verifyAuthenticodeTrust(good));

  test_signing::writeTestFile(temp / "unsigned.exe", programBytes);
  auto tampered = test_signing::readTestFile(good);
  // Index 3 is the 'r' of the program text, and this bit turns it into 'R'. The size, CMS and
  // trailer stay as they were, so the digest is what disagrees.
  tampered[3] ^= 0x20;
  test_signing::writeTestFile(temp / "tampered.exe", tampered);
  // Has the same root name as the fixture's authority, so the refusal has to come from the key and
  // not from the name.
  TestSigningAuthority stranger;
  const auto foreign = signedFile("foreign.exe", stranger.issue({codeSigning}));
  auto brokenCms = test_signing::readTestFile(good);
  // The content fills indexes 0 to 9, so index 11 is the second byte of the CMS, where the length
  // of its outer DER sequence starts. The trailer still fits the file, but the CMS cannot be
  // parsed, which counts as no signature and not as a bad digest.
  brokenCms[programBytes.size() + 1] ^= 0xFF;
  test_signing::writeTestFile(temp / "broken.exe", brokenCms);

  struct Case {
    const char* name;
    fs::path file;
    std::int32_t code;
  } cases[] = {
      {"unsigned", temp / "unsigned.exe", trust_result::noSignature},
      {"content changed after signing", temp / "tampered.exe", trust_result::badDigest},
      {"signed under another root", foreign, trust_result::untrustedRoot},
      {"signature bytes damaged", temp / "broken.exe", trust_result::noSignature},
      {"missing file", temp / "missing.exe", trust_result::subjectUnreadable},
  };
  for (const auto& c : cases) EXPECT_EQ(trustFailure(c.file), c.code) << c.name;
}

// Two roots of the same name trusted side by side (the feed's and the launcher upgrade's in a
// local run): a signature chains to the root whose key signed it, whichever is listed first.
TEST_F(CodeSignatureTest, RootsOfTheSameNameAreToldApartByTheirKeys) {
  TestSigningAuthority second;
  // The PEM texts are joined into one call because a second call would replace the first root.
  configureSigningRoots(authority.rootPem() + second.rootPem());
  EXPECT_NO_THROW(verifyAuthenticodeTrust(signedFile("first.exe", authority.issue({codeSigning}))));
  EXPECT_NO_THROW(verifyAuthenticodeTrust(signedFile("second.exe", second.issue({codeSigning}))));
  // Shares the root name but is not configured: a matching issuer name must not be enough.
  TestSigningAuthority third;
  EXPECT_EQ(trustFailure(signedFile("third.exe", third.issue({codeSigning}))), trust_result::untrustedRoot);
}

TEST_F(CodeSignatureTest, TrustIsJudgedAtThePlatformClocksTime) {
  const auto good = signedFile("good.exe", authority.issue({codeSigning}));
  // The leaf ends 23 hours from now and its root two days from now, so three days ahead is past
  // both. The certificates take their dates from the real clock, which the override does not move.
  ManualClock later(platform::systemTimeMs() + 3LL * 86400 * 1000);
  ScopedClockOverride use(later);
  EXPECT_EQ(trustFailure(good), trust_result::expired);
}

TEST_F(CodeSignatureTest, NoConfiguredRootTrustsNothing) {
  const auto good = signedFile("good.exe", authority.issue({codeSigning}));
  // Cleared after signing, so the signature itself still verifies and the missing root is the
  // reason for the refusal.
  clearSigningRoots();
  EXPECT_EQ(trustFailure(good), trust_result::untrustedRoot);
  EXPECT_THROW(configureSigningRoots("not a certificate"), std::invalid_argument);
}

TEST_F(CodeSignatureTest, SignerReadsUsagesAndCertificate) {
  // Out of order, with a duplicate and two usages that must not become identities: the excluded
  // one, which does carry the identity prefix, and the last, which lacks it. B, A, excluded, A
  // therefore reads back as {A, B}.
  const auto signer =
      authority.issue({identityB, codeSigning, identityA, excluded, identityA, "1.3.6.1.4.1.311.10.3.13"});
  const auto read = readArtifactSigner(signedFile("a.exe", signer), false);
  EXPECT_TRUE(read.codeSigning);
  EXPECT_EQ(read.identities, (std::vector<std::string>{identityA, identityB}));
  EXPECT_FALSE(read.certificate.empty());

  const auto noUsages = readArtifactSigner(signedFile("b.exe", authority.issue({})), false);
  EXPECT_FALSE(noUsages.codeSigning);
  EXPECT_TRUE(noUsages.identities.empty());

  // A bare detached signature names the same signer.
  test_signing::writeTestFile(temp / "a.p7s", signDetached(programBytes, signer.certificatePem, signer.privateKeyPem));
  EXPECT_EQ(readArtifactSigner(temp / "a.p7s", true).certificate, read.certificate);
}

TEST_F(CodeSignatureTest, SignerOfAFileWithoutSignatureIsRefused) {
  test_signing::writeTestFile(temp / "plain.exe", programBytes);
  // No trailer, bytes that are not a CMS, and an unreadable file must end in the same message, so
  // callers see one kind of failure.
  for (const auto& [file, detached] : {std::pair{temp / "plain.exe", false}, std::pair{temp / "plain.exe", true},
                                       std::pair{temp / "missing.exe", false}}) {
    try {
      readArtifactSigner(file, detached);
      ADD_FAILURE() << file;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "The signed artifact does not contain a supported signature");
    }
  }
}

TEST_F(CodeSignatureTest, SameSignerRule) {
  // `issue` makes a new key and serial per call, so these two certificates differ although their
  // usages are equal.
  const auto plainOne = authority.issue({codeSigning});
  const auto plainTwo = authority.issue({codeSigning});
  const auto sharedOne = authority.issue({codeSigning, identityA, identityB});
  const auto sharedTwo = authority.issue({codeSigning, identityB});
  const auto otherIdentity = authority.issue({codeSigning, identityA});
  const auto excludedOnly = authority.issue({codeSigning, excluded});
  const auto noCodeSigning = authority.issue({identityA});
  auto signerOf = [&](const char* name, const SigningIdentity& who) {
    return readArtifactSigner(signedFile(name, who), false);
  };
  // sharedOne {A, B} and sharedTwo {B} meet in B, which outweighs their different certificates.
  // excludedOnly reads back with no identities, so its rows are decided by comparing certificates.
  // noCodeSigning shares identity A with itself and is still refused, because both sides need code
  // signing first.
  struct Case {
    const char* name;
    ArtifactSigner a, b;
    bool same;
  } cases[] = {
      {"same certificate without identities", signerOf("1", plainOne), signerOf("2", plainOne), true},
      {"different certificates without identities", signerOf("3", plainOne), signerOf("4", plainTwo), false},
      {"different certificates sharing an identity", signerOf("5", sharedOne), signerOf("6", sharedTwo), true},
      {"identities without one in common", signerOf("7", sharedTwo), signerOf("8", otherIdentity), false},
      {"only one side with identities", signerOf("9", sharedOne), signerOf("10", plainOne), false},
      {"excluded identity alone counts as none", signerOf("11", excludedOnly), signerOf("12", excludedOnly), true},
      {"excluded identity against another certificate", signerOf("13", excludedOnly), signerOf("14", plainOne), false},
      {"no code signing, even against itself", signerOf("15", noCodeSigning), signerOf("16", noCodeSigning), false},
  };
  for (const auto& c : cases) {
    if (c.same) {
      EXPECT_NO_THROW(requireSameSigner(c.a, c.b)) << c.name;
    } else {
      try {
        requireSameSigner(c.a, c.b);
        ADD_FAILURE() << c.name;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The artifact signer does not match Murmur Quill") << c.name;
      }
    }
  }
}

TEST_F(CodeSignatureTest, LauncherSignatureNeedsTrustOfBothAndTheSameSigner) {
  const auto ours = authority.issue({codeSigning, identityA});
  const auto host = signedFile("host", ours);
  // A different certificate from the host's; the shared identity A is what makes them the same
  // signer.
  const auto launcher = signedFile("launcher", authority.issue({codeSigning, identityA}));
  EXPECT_NO_THROW(verifyLauncherSignature(test_signing::readTestFile(launcher), host));

  // Trusted, but without an identity while the host has one. Expecting std::runtime_error shows
  // that the signer comparison refused it, since a trust failure would not match that type.
  const auto other = signedFile("other", authority.issue({codeSigning}));
  EXPECT_THROW(verifyLauncherSignature(test_signing::readTestFile(other), host), std::runtime_error);
  test_signing::writeTestFile(temp / "unsigned", programBytes);
  // The given file is judged first; an unsigned host fails after it.
  EXPECT_THROW(verifyLauncherSignature(programBytes, host), InstallationDiagnosticError);
  // The launcher bytes passed above with a signed host, so this failure comes from the host's own
  // trust check.
  EXPECT_THROW(verifyLauncherSignature(test_signing::readTestFile(launcher), temp / "unsigned"),
               InstallationDiagnosticError);
  // The running test program carries no signature.
  EXPECT_THROW(verifyLauncherSignature(launcher), InstallationDiagnosticError);
}

TEST(EmbeddedSignatureFormat, TrailerMustHoldTogether) {
  std::vector<std::uint8_t> bytes(programBytes);
  const std::uint8_t magic[] = {'M', 'Q', 'C', 'M', 'S', 'I', 'G', '1'};
  // Builds the ten program bytes plus a trailer, 22 bytes in all, with the length lowest byte
  // first: 10 becomes 0A 00 00 00.
  auto withLength = [&](std::uint32_t length) {
    auto out = bytes;
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), std::begin(magic), std::end(magic));
    return out;
  };
  EXPECT_FALSE(splitEmbeddedSignature(programBytes));
  EXPECT_FALSE(splitEmbeddedSignature(withLength(0)));
  // One more than the ten bytes in front of the trailer.
  EXPECT_FALSE(splitEmbeddedSignature(withLength(static_cast<std::uint32_t>(bytes.size() + 1))));
  // Guards against 32-bit wrap-around: 0xFFFFFFFF plus the 12 trailer bytes would become 11, which
  // seems to fit a 22-byte file.
  EXPECT_FALSE(splitEmbeddedSignature(withLength(0xFFFFFFFFu)));
  // A CMS may fill everything before the trailer, leaving empty content. The spans view a
  // temporary vector that ends with this statement, so the checks below read sizes and not bytes.
  const auto whole = splitEmbeddedSignature(withLength(static_cast<std::uint32_t>(bytes.size())));
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->content.empty());
  EXPECT_EQ(whole->cms.size(), bytes.size());
}

TEST(NativeHostExecutable, IsThisProgram) {
  // Compares the files themselves, not the path text, so a link or another spelling of the path
  // still matches.
  EXPECT_TRUE(fs::equivalent(resolveNativeHostExecutable(), "/proc/self/exe"));
}

}  // namespace
}  // namespace murmurquill::platform::crypto
