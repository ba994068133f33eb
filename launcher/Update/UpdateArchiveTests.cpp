#include "launcher/Update/UpdateArchive.h"

#include <gtest/gtest.h>

#include <limits>

#include "launcher/Update/PayloadPacking.h"
#include "launcher/Update/UpdateTestSupport.h"

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
using test::readText;

class UpdateArchive : public test::ScratchFolder {
 protected:
  std::string extractError(const std::vector<ArchiveEntry>& entries, std::stop_token stop = {}) {
    const auto archive = folder / "payload.zip";
    writeZipArchive(archive, entries);
    try {
      extractUpdateArchive(archive, folder / "out", stop);
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  }
};

TEST_F(UpdateArchive, ExtractsFilesAndDirectories) {
  EXPECT_EQ(
      extractError(
          {{"assets/", ""}, {"app/x.dll", "dll"}, {"a..b/c", "c"}, {"deep/a/b.bin", "b"}, {"win\\style.txt", "w"}}),
      "");
  EXPECT_TRUE(fs::is_directory(folder / "out" / "assets"));
  EXPECT_EQ(readText(folder / "out" / "app" / "x.dll"), "dll");
  EXPECT_EQ(readText(folder / "out" / "a..b" / "c"), "c");
  EXPECT_EQ(readText(folder / "out" / "deep" / "a" / "b.bin"), "b");
  EXPECT_EQ(readText(folder / "out" / "win" / "style.txt"), "w");
}

// Entries that span several copy buffers (and end inside one) come out whole, both extracted and
// read as signed metadata.
TEST_F(UpdateArchive, EntriesLargerThanOneCopyBuffer) {
  std::string big(300007, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const auto archive = folder / "payload.zip";
  writeZipArchive(archive, {{"small.txt", "s"}, {"big.bin", big}, {"after.txt", "after"}});
  extractUpdateArchive(archive, folder / "out", {});
  EXPECT_EQ(readText(folder / "out" / "big.bin"), big);
  EXPECT_EQ(readText(folder / "out" / "after.txt"), "after");
  EXPECT_EQ(readUpdateArchiveEntry(archive, "big.bin", big.size()), big);
  EXPECT_EQ(readUpdateArchiveEntry(archive, "small.txt", 1), "s");
  EXPECT_THROW((void)readUpdateArchiveEntry(archive, "big.bin", big.size() - 1), std::runtime_error);
}

TEST_F(UpdateArchive, AProgramStaysRunnableAndNothingElseBecomesIt) {
  EXPECT_EQ(extractError({{"app/MurmurQuill.exe", "program", 0100755u << 16},
                          {"app/data.bin", "data", 0100644u << 16},
                          {"app/windows-attributes.bin", "data", 0x20}}),
            "");
  auto runnable = [&](const char* name) {
    return (fs::status(folder / "out" / "app" / name).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  EXPECT_TRUE(runnable("MurmurQuill.exe"));
  EXPECT_FALSE(runnable("data.bin"));
  EXPECT_FALSE(runnable("windows-attributes.bin"));
}

TEST_F(UpdateArchive, RefusesUnsafeNamesAndLinks) {
  struct Case {
    const char* name;
    std::uint32_t attributes;
    const char* error;
  } cases[] = {
      {"../x", 0, "Unsafe path in update archive"},
      {"a/../../x", 0, "Unsafe path in update archive"},
      {"./x", 0, "Unsafe path in update archive"},
      {"C:x", 0, "Unsafe path in update archive"},
      {"C:/x", 0, "Unsafe path in update archive"},
      {"/x", 0, "Unsafe path in update archive"},
      {"\\x", 0, "Unsafe path in update archive"},
      {"\\\\server\\share\\x", 0, "Unsafe path in update archive"},
      {"x:stream", 0, "Unsafe path in update archive"},
      {"a\\..\\x", 0, "Unsafe path in update archive"},
      {"link", 0120777u << 16, "Links are not allowed in update archives"},
      {"reparse", 0x400, "Links are not allowed in update archives"},
      {"bad\xff", 0, "Invalid UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / "out");
    EXPECT_EQ(extractError({{c.name, "data", c.attributes}}), c.error);
    EXPECT_TRUE(fs::is_empty(folder / "out"));
    EXPECT_FALSE(fs::exists(folder / "x"));
  }
  // A regular file's mode in the upper half is no link.
  EXPECT_EQ(extractError({{"plain", "data", 0100644u << 16}}), "");
}

TEST_F(UpdateArchive, SizeBudgetCrcAndNameLength) {
  ArchiveEntry half("a.bin", "a");
  half.declaredSize = 1073741824;
  ArchiveEntry otherHalf("b.bin", "b");
  otherHalf.declaredSize = 1073741824;
  EXPECT_EQ(extractError({half, otherHalf}), "");

  ArchiveEntry oneMore("c.bin", "c");
  oneMore.declaredSize = 1;
  fs::remove_all(folder / "out");
  EXPECT_EQ(extractError({half, otherHalf, oneMore}), "Update archive expands beyond the safety limit");
  EXPECT_FALSE(fs::exists(folder / "out" / "c.bin"));

  // A declared size that would wrap the running sum back under the budget.
  ArchiveEntry wrapping("d.bin", "d");
  wrapping.declaredSize = std::numeric_limits<std::uint64_t>::max();
  fs::remove_all(folder / "out");
  EXPECT_EQ(extractError({oneMore, wrapping}), "Update archive expands beyond the safety limit");
  EXPECT_FALSE(fs::exists(folder / "out" / "d.bin"));

  ArchiveEntry corrupt("bad.bin", "hello");
  corrupt.declaredCrc = 0x12345678;
  EXPECT_EQ(extractError({corrupt}), "Update archive entry failed its CRC check");
  EXPECT_EQ(readText(folder / "out" / "bad.bin"), "hello");

  // 4,095 bytes pass the length rule (what follows depends on the host's own path limits).
  EXPECT_NE(extractError({{std::string(4095, 'n'), "x"}}), "Update archive entry name is too long");
  EXPECT_EQ(extractError({{std::string(4096, 'n'), "x"}}), "Update archive entry name is too long");
}

TEST_F(UpdateArchive, EmptyUnreadableAndStopped) {
  // The ZIP reader refuses an archive without entries when it opens it.
  EXPECT_EQ(extractError({}), "Unable to open update archive");
  EXPECT_FALSE(fs::exists(folder / "out"));
  test::writeText(folder / "junk.zip", "not an archive");
  EXPECT_THROW(
      {
        try {
          extractUpdateArchive(folder / "junk.zip", folder / "out", {});
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Unable to open update archive");
          throw;
        }
      },
      std::runtime_error);
  // An archive that opens but whose first entry's header is unreadable.
  writeZipArchive(folder / "bad-first.zip", {{"a", "b"}, {"c", "d"}});
  std::string bytes = readText(folder / "bad-first.zip");
  const auto central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  bytes[central + 3] = '\x09';
  test::writeText(folder / "bad-first.zip", bytes);
  try {
    extractUpdateArchive(folder / "bad-first.zip", folder / "out", {});
    ADD_FAILURE() << "an unreadable first entry was extracted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Update archive is empty");
  }
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(extractError({{"a", "b"}}, stop.get_token()), "Update cancelled");
}

TEST(UpdateArchivePaths, SafeRelativePathTable) {
  const std::pair<const char*, bool> cases[] = {
      {"app/x.dll", true}, {"a..b/c", true}, {"dir/", true},   {"", false},     {"..", false},
      {"a/./b", false},    {"C:", false},    {"a/b:c", false}, {"/abs", false}, {"\\abs", false},
      {"a\\b", true},      {"a\\..", false}, {"...", true},    {"a//b", true},
  };
  for (const auto& [path, safe] : cases) EXPECT_EQ(isSafeRelativePath(path), safe) << path;
}

}  // namespace
}  // namespace murmurquill::launcher
