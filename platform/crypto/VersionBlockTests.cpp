#include "platform/crypto/VersionBlock.h"

#include <gtest/gtest.h>

#include "platform/crypto/CodeSignature.h"
#include "platform/crypto/CodeSigningTestSupport.h"
#include "platform/crypto/VersionNote.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::crypto {
namespace {

namespace fs = std::filesystem;

VersionBlock blockOf(std::array<std::uint16_t, 4> fileVersion) {
  VersionBlock block;
  block.fixed.fileVersion = fileVersion;
  block.fixed.productVersion = fileVersion;
  block.stringTables.push_back({0x0409, 1200, {{"ProductName", "MurmurQuill"}, {"ProductVersion", "1.2.3"}}});
  block.stringTables.push_back({0x0407, 1252, {{"ProductName", "MurmurQuill DE"}, {"CompanyName", "Quill"}}});
  return block;
}

std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

TEST(VersionBlock, RoundTripsThroughAnElfImage) {
  const auto block = blockOf({1, 2, 3, 0});
  const auto read = parseVersionBlock(*findVersionNote(makeVersionedElfImage(block)));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->fixed.fileVersion, block.fixed.fileVersion);
  EXPECT_EQ(read->fixed.signature, fixedVersionSignature);
  EXPECT_EQ(read->value("ProductName"), "MurmurQuill");
  EXPECT_EQ(read->value("CompanyName"), "Quill");
  EXPECT_EQ(read->stringTables.at(1).codePage, 1252);
  EXPECT_FALSE(read->value("FileDescription"));
}

constexpr VersionNoteContent<2> compiledVersion{{2, 7, 31, 0},
                                                {{{"ProductName", "MurmurQuill"}, {"ProductVersion", "2.7.31"}}}};

TEST(VersionBlock, TheCompiledNoteIsTheEncodedBlockInOurNoteHeader) {
  constexpr auto note = makeVersionNote<compiledVersion>();
  VersionBlock block;
  block.fixed.fileVersion = block.fixed.productVersion = {2, 7, 31, 0};
  block.stringTables.push_back({0x0409, 1200, {{"ProductName", "MurmurQuill"}, {"ProductVersion", "2.7.31"}}});
  const auto encoded = encodeVersionBlock(block);
  ASSERT_EQ(note.descriptorSize, encoded.size());
  EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), note.descriptor.begin()));
  EXPECT_EQ(note.type, versionNoteType);
  EXPECT_EQ(std::string_view(note.name.data()), versionNoteName);
  const auto parsed = parseVersionBlock(std::span(note.descriptor.data(), note.descriptorSize));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->value("ProductVersion"), "2.7.31");
}

TEST(VersionBlock, RefusesBlocksThatDoNotFit) {
  const auto good = encodeVersionBlock(blockOf({1, 2, 3, 0}));
  auto badSignature = good;
  badSignature[0] ^= 1;
  auto trailing = good;
  trailing.push_back(0);
  auto overlongKey = good;
  overlongKey[52 + 2 + 6] = 0xFF;  // first key length
  const std::vector<std::uint8_t> shortFixed(good.begin(), good.begin() + 51);
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  for (const auto& bytes : {badSignature, trailing, overlongKey, shortFixed, truncated}) {
    EXPECT_FALSE(parseVersionBlock(bytes));
  }
  EXPECT_TRUE(parseVersionBlock(good));
}

TEST(VersionBlock, FindsNothingInImagesWithoutOurNote) {
  auto image = makeVersionedElfImage(blockOf({1, 2, 3, 0}));
  auto otherName = image;
  otherName[64 + 12] = 'X';  // the note's name
  auto sectionsOutside = image;
  sectionsOutside[0x28] = 0xFF;  // e_shoff beyond the image
  const std::vector<std::uint8_t> notElf{'M', 'Z', 0, 0};
  for (const auto& bytes : {otherName, sectionsOutside, notElf}) EXPECT_FALSE(findVersionNote(bytes));
}

TEST(VersionBlock, OurOwnExecutableCarriesNoForeignBlock) {
  // Test programs are linked without the version note; the reader says so rather than guessing.
  EXPECT_FALSE(readVersionBlock("/proc/self/exe"));
}

TEST(InstallerVersion, ExpectedVersionText) {
  EXPECT_EQ(parseExpectedInstallerVersion("1.2.3"), (std::array<std::uint16_t, 3>{1, 2, 3}));
  EXPECT_EQ(parseExpectedInstallerVersion("65535.0.007"), (std::array<std::uint16_t, 3>{65535, 0, 7}));
  for (const char* bad :
       {"1.2", "1.2.3.4", "1.2.x", "1.2.65536", "1..3", "", "1.2.", " 1.2.3", "+1.2.3", "1.2.3 ", "99999999999.1.1"}) {
    EXPECT_EQ(errorOf([&] { parseExpectedInstallerVersion(bad); }), "The expected installer version is invalid") << bad;
  }
}

TEST(InstallerVersion, FileVersionMustBeTheExpectedOneWithRevisionZero) {
  platform::testing::TempFolder temp;
  test_signing::writeTestFile(temp / "a.exe", makeVersionedElfImage(blockOf({1, 2, 3, 0})));
  test_signing::writeTestFile(temp / "b.exe", makeVersionedElfImage(blockOf({1, 2, 3, 1})));
  test_signing::writeTestFile(temp / "none.exe", {'n', 'o'});
  struct Case {
    fs::path file;
    const char* expected;
    const char* error;
  } cases[] = {
      {temp / "a.exe", "1.2.3", ""},
      {temp / "a.exe", "1.2.4", "The installer version does not match the update"},
      {temp / "b.exe", "1.2.3", "The installer version does not match the update"},
      {temp / "a.exe", "1.2", "The expected installer version is invalid"},
      // The file is examined before the expected text.
      {temp / "none.exe", "1.2", "The installer version is unavailable"},
      {temp / "missing.exe", "1.2.3", "The installer version is unavailable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { checkInstallerVersion(c.file, c.expected); }), c.error) << c.file << " " << c.expected;
  }
}

TEST(InstallerArtifact, PathVersionTrustAndSigner) {
  platform::testing::TempFolder temp;
  test_signing::TestSigningAuthority authority;
  configureSigningRoots(authority.rootPem());
  const auto ours = authority.issue({std::string(codeSigningUsage)});
  const auto image = makeVersionedElfImage(blockOf({2, 0, 1, 0}));
  test_signing::writeSigned(temp / "host", image, ours);
  test_signing::writeSigned(temp / "setup.exe", image, ours);
  test_signing::writeSigned(temp / "SETUP.EXE", image, ours);
  test_signing::writeSigned(temp / "stranger.exe", image, authority.issue({std::string(codeSigningUsage)}));
  test_signing::writeTestFile(temp / "unsigned.exe", image);
  fs::create_directory(temp / "folder.exe");
  fs::create_symlink(temp / "setup.exe", temp / "link.exe");
  struct Case {
    fs::path file;
    const char* error;
  } cases[] = {
      {temp / "setup.exe", ""},
      {temp / "link.exe", ""},
      {temp / "SETUP.EXE", "The installer path is invalid"},
      {temp / "folder.exe", "The installer path is invalid"},
      {temp / "missing.exe", "The installer path is invalid"},
      {temp / ".exe", "The installer path is invalid"},
      {temp / "stranger.exe", "The artifact signer does not match Murmur Quill"},
      {temp / "unsigned.exe", "signature_trust"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { verifyInstallerArtifact(c.file, "2.0.1", temp / "host"); }), c.error) << c.file;
  }
  EXPECT_EQ(errorOf([&] { verifyInstallerArtifact(temp / "setup.exe", "2.0.2", temp / "host"); }),
            "The installer version does not match the update");
  clearSigningRoots();
}

}  // namespace
}  // namespace murmurquill::platform::crypto
