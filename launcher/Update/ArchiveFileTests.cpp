/*
 * Checks the buffered reader in two ways: directly, by comparing seeks and reads with bytes kept
 * in memory, and under the ZIP library, by comparing its results with the library's own stdio
 * path. The fixture writes a patterned file and opens it anew for each test, so fill counts start
 * at zero. Several tests check the fill count beside the bytes, because a reader that refilled
 * after a seek would still return the right bytes. The last test damages an archive at offsets
 * found in its own directory and compares two text records of the walk.
 */
#include "launcher/Update/ArchiveFile.h"

#include <gtest/gtest.h>
#include <unzip.h>

#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/Update/UpdateTestSupport.h"

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t buffer = ArchiveFile::bufferSize;

// Bytes that differ from their neighbours, so a read from the wrong place shows.
std::string patterned(std::size_t size) {
  // The low byte of i * 131 repeats every 256 bytes. i >> 8 sets those runs apart and i >> 16 sets
  // blocks of 65536 apart, so a read that is wrong by exactly one buffer shows too: byte 0 is 0,
  // byte 65536 is 1.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 8) ^ (i >> 16));
  return bytes;
}

// Bytes that do not compress, so a packed entry spans several buffers.
std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  // The start value must not be zero: shifts and xors of zero give zero again. It is fixed, so
  // each run builds the same bytes.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

class ArchiveFileRead : public test::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    // 196731 bytes. The odd 123 keep the file's end off a multiple of the buffer, so a buffer laid
    // against the end starts at 131195 and not at 131072.
    bytes = patterned(3 * buffer + 123);
    path = folder / "file.bin";
    test::writeText(path, bytes);
    file = ArchiveFile::open(path);
    // A fatal failure in SetUp keeps the test body from running, so the tests use `file` without
    // checking it.
    ASSERT_TRUE(file);
  }
  std::string read(std::size_t count) {
    std::string out(count, '\0');
    // Cutting to the returned count makes a short read a shorter string, so one comparison covers
    // both length and contents.
    out.resize(file->read(out.data(), count));
    return out;
  }
  std::string expected(std::uint64_t at, std::size_t count) const {
    // substr shortens a count that runs past the end but throws when the start lies past it, hence
    // the test first.
    return at >= bytes.size() ? std::string() : bytes.substr(at, count);
  }

  std::string bytes;
  fs::path path;
  std::unique_ptr<ArchiveFile> file;
};

// Each step seeks, reads, and says how many times the buffer may have been filled by then.
TEST_F(ArchiveFileRead, SeeksInsideTheBufferReadNothingAgain) {
  struct Step {
    const char* what;
    std::int64_t offset;
    int origin;
    std::size_t count;
    std::uint64_t fillsAfter;
  } steps[] = {
      {"first read fills", 0, SEEK_SET, 4, 1},
      {"on inside the buffer", 100, SEEK_CUR, 30, 1},
      {"back inside the buffer", 10, SEEK_SET, 2, 1},
      {"up to the buffer's last byte", static_cast<std::int64_t>(buffer) - 8, SEEK_SET, 8, 1},
      {"across the buffer's end", static_cast<std::int64_t>(buffer) - 3, SEEK_SET, 10, 2},
      {"far ahead", static_cast<std::int64_t>(2 * buffer + 5), SEEK_SET, 16, 3},
      {"back, wider than the buffer", 7, SEEK_SET, 2 * buffer + 300, 6},
      {"the last bytes and past them", -5, SEEK_END, 10, 7},
      {"past the end again", 0, SEEK_CUR, 10, 7},
      {"far past the end", 1000, SEEK_END, 1, 7},
  };
  // The wide backward read takes three fills: 7 to 65543, on to 131079, then one at 131079 for the
  // last 300 bytes. That buffer ends at 196615, so the read at 196726 needs the seventh. Reads at
  // or past the end return before any fill, and the count stays at 7.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(file->seek(step.offset, step.origin));
    const std::uint64_t at = file->tell();
    const std::string got = read(step.count);
    EXPECT_EQ(got, expected(at, step.count));
    EXPECT_EQ(file->tell(), at + got.size());
    EXPECT_EQ(file->fills(), step.fillsAfter);
    EXPECT_FALSE(file->failed());
  }
}

// The search for the end of an archive: a kilobyte at a time backwards from the end, as the ZIP
// reader steps.
TEST_F(ArchiveFileRead, ABackwardSearchFillsOncePerBuffer) {
  // The fills start at 131195, 65663, 1151 and 0. The second comes from the read at 130171: it
  // ends at 131199, and the buffer is laid to end there too.
  const std::uint64_t size = bytes.size();
  std::uint64_t back = 0;
  while (back < size) {
    back = std::min<std::uint64_t>(back + 1024, size);
    const std::uint64_t at = size - back;
    // Four bytes more than the step, so neighbouring reads overlap and a four-byte signature lying
    // across a step is seen whole. The first read has just 1024 bytes left.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(1028, size - at));
    ASSERT_TRUE(file->seek(static_cast<std::int64_t>(at), SEEK_SET));
    ASSERT_EQ(read(count), expected(at, count)) << "at " << at;
  }
  // Four buffers' worth of file, the first fill laid at the end: four fills, not 196.
  EXPECT_LE(file->fills(), 4u);
}

// Position 40 makes the limits exact: 41 back is refused, 40 back lands on zero. The largest
// offset is a valid position although the file ends long before it, and one step further is
// refused.
TEST_F(ArchiveFileRead, SeeksThatWouldLeaveTheFileRangeFailAndStay) {
  ASSERT_TRUE(file->seek(40, SEEK_SET));
  struct Case {
    std::int64_t offset;
    int origin;
  } refused[] = {
      {-1, SEEK_SET},
      {-41, SEEK_CUR},
      {-static_cast<std::int64_t>(bytes.size()) - 1, SEEK_END},
      {std::numeric_limits<std::int64_t>::min(), SEEK_CUR},
      {0, 7},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(file->seek(c.offset, c.origin)) << c.offset << " from " << c.origin;
    EXPECT_EQ(file->tell(), 40u);
  }
  EXPECT_TRUE(file->seek(-40, SEEK_CUR));
  EXPECT_EQ(file->tell(), 0u);
  EXPECT_TRUE(file->seek(std::numeric_limits<std::int64_t>::max(), SEEK_SET));
  EXPECT_FALSE(file->seek(1, SEEK_CUR));
  EXPECT_EQ(read(4), "");
  EXPECT_FALSE(file->failed());
}

// A file cut short after it was opened reads to its new end; what lies past it is no error, and
// asked for again costs no read.
TEST_F(ArchiveFileRead, AFileShorterThanWhenItWasOpened) {
  // The open reader still holds the old size. Its next fill, at 65536, gets 10 bytes and then
  // none, which moves its end to 65546.
  fs::resize_file(path, buffer + 10);
  ASSERT_TRUE(file->seek(static_cast<std::int64_t>(buffer), SEEK_SET));
  EXPECT_EQ(read(100), expected(buffer, 10));
  const auto fills = file->fills();
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(read(1), "");
  EXPECT_EQ(file->fills(), fills);
  EXPECT_FALSE(file->failed());
  // SEEK_END still counts from the size at opening, not from the shorter end just found.
  ASSERT_TRUE(file->seek(0, SEEK_END));
  EXPECT_EQ(file->tell(), bytes.size());
  ASSERT_TRUE(file->seek(3, SEEK_SET));
  EXPECT_EQ(read(5), expected(3, 5));
}

// A file smaller than the buffer is read once, whatever the order of the reads.
TEST_F(ArchiveFileRead, ASmallFileIsReadWhole) {
  const std::string small = patterned(1000);
  test::writeText(folder / "small.bin", small);
  const auto little = ArchiveFile::open(folder / "small.bin");
  ASSERT_TRUE(little);
  struct Step {
    std::int64_t offset;
    int origin;
    std::size_t count;
  } steps[] = {{-22, SEEK_END, 4}, {0, SEEK_SET, 30}, {500, SEEK_SET, 600}, {-1, SEEK_END, 1}, {990, SEEK_SET, 10}};
  // The first read, at 978, lies so near the end that the buffer is laid from 0 and takes in all
  // 1000 bytes. The read of 600 at 500 comes back with 500 and adds no fill.
  for (const auto& step : steps) {
    ASSERT_TRUE(little->seek(step.offset, step.origin));
    const std::uint64_t at = little->tell();
    std::string got(step.count, '\0');
    got.resize(little->read(got.data(), step.count));
    EXPECT_EQ(got, small.substr(at, step.count)) << "at " << at;
  }
  EXPECT_EQ(little->fills(), 1u);
}

// An empty file has a buffer of no bytes and its end at 0, so the read returns before the system
// is asked and nothing can fail.
TEST_F(ArchiveFileRead, EmptyMissingAndUnreadableFiles) {
  test::writeText(folder / "empty.bin", "");
  const auto empty = ArchiveFile::open(folder / "empty.bin");
  ASSERT_TRUE(empty);
  char byte = 0;
  EXPECT_EQ(empty->read(&byte, 1), 0u);
  EXPECT_FALSE(empty->failed());
  EXPECT_FALSE(ArchiveFile::open(folder / "missing.bin"));
  // A directory opens, as with stdio, but its read is a failure, not an end.
  const auto directory = ArchiveFile::open(folder);
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->read(&byte, 1), 0u);
  EXPECT_TRUE(directory->failed());
}

// Everything the ZIP reader reports of an archive: each entry's header, its bytes and its check,
// and the first failure.
std::string walk(unzFile zip) {
  if (!zip) return "unopened";
  std::string seen;
  int step = unzGoToFirstFile(zip);
  // The limit ends the walk even if a damaged directory keeps yielding entries.
  for (int entries = 0; entries < 100; ++entries) {
    seen += "step " + std::to_string(step) + "\n";
    if (step != UNZ_OK) break;
    char name[512];
    // Zeroed, so that if the call leaves it unfilled the name's length is 0 and no uninitialised
    // byte of `name` is read.
    unz_file_info64 info{};
    const int header = unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    seen += "header " + std::to_string(header) + " " +
            std::string(name, std::min<std::size_t>(info.size_filename, 511)) + " " +
            std::to_string(info.uncompressed_size) + "\n";
    if (header == UNZ_OK) {
      const int opened = unzOpenCurrentFile(zip);
      seen += "open " + std::to_string(opened) + "\n";
      if (opened == UNZ_OK) {
        std::string data;
        std::vector<char> chunk(10000);
        int read = 0;
        // The loop ends on 0 at the end of the data or a negative code on an error. `read` keeps
        // that value for the record, so a cut entry differs from a complete one of the same
        // length.
        while ((read = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0) {
          data.append(chunk.data(), static_cast<std::size_t>(read));
        }
        seen += "read " + std::to_string(read) + " " + std::to_string(data.size()) + " " +
                std::to_string(std::hash<std::string>{}(data)) + "\n";
        // The close reports a checksum mismatch once all data was read, so its code belongs in the
        // record.
        seen += "close " + std::to_string(unzCloseCurrentFile(zip)) + "\n";
      }
    }
    step = unzGoToNextFile(zip);
  }
  unzClose(zip);
  return seen;
}

// Whole, cut short and damaged archives read exactly as they read through stdio.
TEST_F(ArchiveFileRead, DamagedArchivesReadAsThroughStdio) {
  const fs::path archive = folder / "payload.zip";
  // The order counts: below, headers[1] is taken as the big entry and headers[2] as the last one.
  writeZipArchive(archive, {{"small.txt", "small"}, {"big.bin", noise(3 * buffer + 77)}, {"after.txt", "after"}});
  const std::string whole = test::readText(archive);
  // The central directory's headers: where the end record says it starts, one after another.
  const std::size_t end = whole.rfind("PK\x05\x06");
  ASSERT_NE(end, std::string::npos);
  const auto field = [&](std::size_t at, int width) {
    std::uint64_t value = 0;
    // Lowest byte first in the file, so the loop starts at the highest: bytes 34 12 (hex) give
    // 0x1234.
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(whole[at + i]);
    return value;
  };
  std::vector<std::size_t> headers{static_cast<std::size_t>(field(end + 16, 4))};
  for (int i = 1; i < 3; ++i) {
    const std::size_t at = headers.back();
    // 46 fixed bytes, then the name, extra field and comment, whose lengths stand at 28, 30 and
    // 32.
    headers.push_back(at + 46 + field(at + 28, 2) + field(at + 30, 2) + field(at + 32, 2));
  }
  // Stops here if the walk went astray; otherwise the cases below would damage the wrong bytes.
  ASSERT_EQ(whole.substr(headers[2], 4), "PK\x01\x02");
  const auto changed = [&](std::size_t at, std::string_view bytes) {
    std::string copy = whole;
    // Overwrites in place, so later offsets stay true. The patches hold no zero byte, which would
    // end the literal early when it becomes a string_view.
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"whole", whole},
      {"junk before it", std::string(2 * buffer + 9, 'j') + whole},
      {"junk after it", whole + std::string(40000, 'j')},
      {"cut in its last entry", whole.substr(0, headers[2] + 40)},
      {"cut in the big entry", whole.substr(0, buffer)},
      {"the big entry's middle left out", whole.substr(0, buffer) + whole.substr(buffer + 5000)},
      {"an extra field past the end", changed(headers[2] + 30, "\xff\xff")},
      {"an extra field over the next headers", changed(headers[0] + 30, "\xff\xff")},
      {"a local header past the end", changed(headers[2] + 42, "\xf0\xff\xff\x7f")},
      {"packed data longer than the file", changed(headers[1] + 20, "\xf0\xff\xff\x7f")},
      {"its end record alone", whole.substr(whole.rfind("PK\x05\x06"))},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path damaged = folder / "damaged.zip";
    test::writeText(damaged, c.bytes);
    zlib_filefunc64_def functions = archiveFileFunctions();
    // This walk closes the archive before the stdio one opens the same file.
    const std::string ours = walk(unzOpen2_64(damaged.c_str(), &functions));
    EXPECT_EQ(ours, walk(unzOpen64(damaged.c_str())));
    // Two equal records could both say "unopened"; this proves that the undamaged archive was
    // walked to its last entry.
    if (c.bytes == whole) {
      EXPECT_NE(ours.find("after.txt"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace murmurquill::launcher
