/*
 * Exercises opening, sharing, reading, writing, renaming, duplicating and deleting through the
 * file layer, on real files in temp folders. Three option sets stand for recurring roles: a lock
 * that shares reading and goes away on close, an exclusive new record, and an importer that reads
 * and deletes. Tests open one path through several handles to show who is kept out, then close
 * them in a chosen order to show when the file or its lock goes. What depends on the death of a
 * process uses a child that runs one of the tests here.
 */
#include "platform/fs/File.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/fs/FileFaults.h"
#include "platform/fs/FileReplace.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::fs {
namespace {

// The lock tests open with these same options, so a second open is refused by the first one's
// share mode: it asks for write, and the first shares only read.
FileOpenOptions lockFileOptions() {
  // The instance lock: write, share read, create always, delete on close.
  FileOpenOptions o;
  o.access = fileAccess::write;
  o.share = fileShare::read;
  o.disposition = CreateDisposition::createAlways;
  o.deleteOnClose = true;
  return o;
}

FileOpenOptions createNewOptions() {
  FileOpenOptions o;
  o.access = fileAccess::read | fileAccess::write;
  o.share = fileShare::none;
  o.disposition = CreateDisposition::createNew;
  return o;
}

FileOpenOptions importerOptions() {
  // Read + delete, no sharing, existing only, never through a link.
  FileOpenOptions o;
  // Delete access is what lets markForDeletion succeed on the handle.
  o.access = fileAccess::read | fileAccess::remove;
  o.share = fileShare::none;
  o.disposition = CreateDisposition::openExisting;
  o.openReparsePoint = true;
  return o;
}

// The creation mask for one test, put back after it.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one, so one call both changes and remembers it.
  // The mask belongs to the whole process, not to a thread.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  // lstat reports on a link itself. 07777 stands for failure: it equals none of the modes expected
  // here, so a missing file fails the comparison.
  if (::lstat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

TEST(File, WhatThisLayerCreatesIsTheUsersAloneWhateverTheUmask) {
  testing::TempFolder temp;
  // With a mask of 0 nothing is taken away, so the modes seen are those the layer asked for; under
  // 022 a request for 0644 and one for 0666 would look alike.
  const ScopedUmask permissive(0);
  ASSERT_EQ(createFolders(temp / "a" / "b" / "c"), win32::success);
  for (const auto& folder : {temp / "a", temp / "a" / "b", temp / "a" / "b" / "c"}) {
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  }
  struct Case {
    const char* name;
    CreateDisposition disposition;
  };
  for (const Case c : {Case{"new", CreateDisposition::createNew}, Case{"always", CreateDisposition::createAlways},
                       Case{"open always", CreateDisposition::openAlways}}) {
    FileOpenOptions options = createNewOptions();
    options.disposition = c.disposition;
    EXPECT_EQ(openFile(temp / c.name, options).error, win32::success) << c.name;
    EXPECT_EQ(modeOf(temp / c.name), 0600u) << c.name;
  }
  ASSERT_EQ(replaceFileDurably(temp / "replaced", "r"), win32::success);
  EXPECT_EQ(modeOf(temp / "replaced"), 0600u);
  ASSERT_EQ(createPrivateFileIfMissing(temp / "database"), win32::success);
  EXPECT_EQ(modeOf(temp / "database"), 0600u);

  // Something already there is left as it is.
  testing::writeFileBytes(temp / "existing", "kept");
  ::chmod((temp / "existing").c_str(), 0640);
  // An existing file is a success and keeps its wider mode: 0640 is not narrowed to 0600.
  EXPECT_EQ(createPrivateFileIfMissing(temp / "existing"), win32::success);
  EXPECT_EQ(modeOf(temp / "existing"), 0640u);
  EXPECT_EQ(testing::readFileBytes(temp / "existing"), "kept");
}

TEST(File, ReadFileReadsUpToItsBoundWhateverTheFileSize) {
  testing::TempFolder folder;
  struct Case {
    std::size_t size;
    std::size_t bound;
  };
  // Around the 64 KiB where a buffer once started and its doublings, below, at and above the bound.
  const Case cases[] = {{0, 10},          {5, 0},           {5, 5},           {5, 1 << 23},
                        {65535, 65536},   {65536, 65536},   {65537, 65536},   {65537, 1 << 23},
                        {300000, 131072}, {300000, 131073}, {300000, 300000}, {300000, 1 << 23}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, bound " + std::to_string(c.bound));
    std::string content(c.size, '\0');
    // A period of 23 does not divide the power-of-two block sizes, so a lost or repeated block
    // shows: 65536 bytes put the letters 9 places off.
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>('a' + i % 23);
    const auto path = folder / "data";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    FileOpenOptions o;
    o.access = fileAccess::read;
    auto opened = openFile(path, o);
    ASSERT_EQ(opened.error, win32::success);
    // Old contents must be replaced, not appended to, even when nothing is read.
    std::string read = "left over";
    EXPECT_EQ(readFile(opened.handle, c.bound, read), win32::success);
    // substr stops at the end of the text, so one line covers both limits: 5 bytes with bound 0
    // give none, and 300000 with bound 131073 give 131073.
    EXPECT_EQ(read, content.substr(0, c.bound));
  }
  // A file whose size says nothing of its content (procfs reports none) is read to its end.
  std::string expected;
  {
    // Read through the standard library for comparison; the process's own command line stays the
    // same between the two reads.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    expected.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(expected.empty());
  FileOpenOptions o;
  o.access = fileAccess::read;
  auto opened = openFile("/proc/self/cmdline", o);
  ASSERT_EQ(opened.error, win32::success);
  std::string read;
  EXPECT_EQ(readFile(opened.handle, 1 << 23, read), win32::success);
  EXPECT_EQ(read, expected);
}

// The buffer's first size comes from the file's size when a read starts; a read later on the same
// handle, after the file grew, still gets what was added from where the handle stands.
// What a caller says of the size only sizes the first buffer: a size that is stale (the file grew
// or shrank since), missing or zero reads the same bytes.
TEST(File, ReadFileGetsTheSameBytesWhateverSizeTheCallerExpected) {
  testing::TempFolder folder;
  const auto path = folder / "data";
  std::string content(70000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  std::ofstream(path, std::ios::binary) << content;
  struct Case {
    std::optional<std::size_t> expected;
    std::size_t bound;
  };
  // Around the true size of 70000 the hint is one short, exact and one over, and SIZE_MAX is a
  // hint that cannot be allocated as given. A bound of 100 still wins over an exact hint of 70000.
  const Case cases[] = {
      {std::nullopt, 1 << 20}, {0, 1 << 20},       {1, 1 << 20},   {69999, 1 << 20}, {70000, 1 << 20},
      {70001, 1 << 20},        {1 << 19, 1 << 20}, {70000, 70000}, {70000, 100},     {SIZE_MAX, 1 << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.expected.value_or(123456789)) + " expected, bound " + std::to_string(c.bound));
    FileOpenOptions o;
    o.access = fileAccess::read;
    auto opened = openFile(path, o);
    ASSERT_EQ(opened.error, win32::success);
    std::string read = "left over";
    // A hint of 1 for 70000 bytes must not end the read early, and one of 524288 must not leave
    // filler at the end.
    EXPECT_EQ(readFile(opened.handle, c.bound, read, c.expected), win32::success);
    EXPECT_EQ(read, content.substr(0, c.bound));
  }
}

TEST(File, ReadFileOnAHandleGetsWhatTheFileGrewBy) {
  testing::TempFolder folder;
  const auto path = folder / "data";
  std::ofstream(path, std::ios::binary) << "first";
  FileOpenOptions o;
  o.access = fileAccess::read;
  auto opened = openFile(path, o);
  ASSERT_EQ(opened.error, win32::success);
  std::string read;
  EXPECT_EQ(readFile(opened.handle, 1 << 20, read), win32::success);
  EXPECT_EQ(read, "first");
  // Far longer than the first 5 bytes, so a buffer sized from the earlier contents would not hold
  // it.
  const std::string added(70000, 'x');
  std::ofstream(path, std::ios::binary | std::ios::app) << added;
  // The handle stands at offset 5 after the first read, so only the added bytes come back and
  // "first" is not repeated.
  EXPECT_EQ(readFile(opened.handle, 1 << 20, read), win32::success);
  EXPECT_EQ(read, added);
}

TEST(File, ReadWholeFileReadsEveryByteWhatTheSizeSaysAndRefusesWhatIsNoFile) {
  testing::TempFolder folder;
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{5}, std::size_t{65536}, std::size_t{65537}, std::size_t{300000}}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    std::string content(size, '\0');
    // The values run from 0 to 250, so zero bytes and newlines are among them and must come back
    // unchanged.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i % 251);
    testing::writeFileBytes(folder / "data", content);
    EXPECT_EQ(readWholeFile(folder / "data"), content);
  }
  // The kernel's files report a size of 0 and still have content.
  const auto status = readWholeFile("/proc/self/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("Pid:"), std::string::npos);
  EXPECT_EQ(readWholeFile(folder / "missing"), std::nullopt);
  // Linux lets a folder be opened for reading, so it has to be told apart from an empty file: the
  // answer is nullopt, not an empty string.
  EXPECT_EQ(readWholeFile(folder.path()), std::nullopt);
}

TEST(File, ReadBoundedFileTakesAFileUpToItsLimitAndNothingLarger) {
  testing::TempFolder folder;
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool read;
  };
  // Around the limit, and around the reads' block size (16 KiB), where a block boundary meets it.
  for (const Case c : {Case{0, 0, true}, Case{1, 0, false}, Case{5, 5, true}, Case{6, 5, false},
                       Case{16384, 16384, true}, Case{16385, 16384, false}, Case{16384, 16383, false},
                       Case{40000, 1 << 20, true}, Case{300000, 299999, false}}) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i % 251);
    testing::writeFileBytes(folder / "data", content);
    // One byte decides it: 16384 bytes with limit 16384 are returned whole, while 16385 give
    // nullopt and no shortened text.
    const auto read = readBoundedFile(folder / "data", c.limit);
    if (c.read) {
      EXPECT_EQ(read, content);
    } else {
      EXPECT_EQ(read, std::nullopt);
    }
  }
  EXPECT_EQ(readBoundedFile(folder / "missing", 10), std::nullopt);
  EXPECT_EQ(readBoundedFile(folder.path(), 10), std::nullopt);
}

TEST(File, CreateNewNeverOverwritesAFileOrALink) {
  testing::TempFolder folder;
  const auto record = folder / "r.wer";
  std::ofstream(record) << "precious";
  auto second = openFile(record, createNewOptions());
  EXPECT_EQ(second.error, win32::fileExists);
  EXPECT_FALSE(second.handle.valid());
  EXPECT_EQ(testing::readFileBytes(record), "precious");

  const auto link = folder / "link.wer";
  std::filesystem::create_symlink(record, link);
  // The link itself takes the name, so the open fails with the same error as for a file and
  // nothing behind the link changes.
  EXPECT_EQ(openFile(link, createNewOptions()).error, win32::fileExists);
  EXPECT_EQ(testing::readFileBytes(record), "precious");

  auto fresh = openFile(folder / "new.wer", createNewOptions());
  ASSERT_EQ(fresh.error, win32::success);
  EXPECT_EQ(writeFile(fresh.handle, "abc"), win32::success);
  EXPECT_EQ(fileSize(fresh.handle), 3u);
  // For a creating open the missing part is the folder, so the error is pathNotFound and not
  // fileNotFound.
  EXPECT_EQ(openFile(folder / "nowhere" / "x", createNewOptions()).error, win32::pathNotFound);
}

TEST(File, LockFileRefusesASecondOwnerWithoutTruncatingAndVanishesOnClose) {
  testing::TempFolder folder;
  const auto lock = folder / "native.lock";
  auto owner = openFile(lock, lockFileOptions());
  ASSERT_EQ(owner.error, win32::success);
  ASSERT_EQ(writeFile(owner.handle, "owner"), win32::success);

  // Both opens come from one process, so the exclusion has to hold between handles and not only
  // between processes.
  auto second = openFile(lock, lockFileOptions());
  EXPECT_EQ(second.error, win32::sharingViolation);
  EXPECT_EQ(testing::readFileBytes(lock), "owner") << "a refused create-always must not truncate the owner's file";

  FileOpenOptions appender;
  appender.access = fileAccess::write;
  appender.disposition = CreateDisposition::openAlways;
  EXPECT_EQ(openFile(lock, appender).error, win32::sharingViolation) << "the owner did not share write";

  owner.handle.close();
  EXPECT_FALSE(std::filesystem::exists(lock));
  auto next = openFile(lock, lockFileOptions());
  EXPECT_EQ(next.error, win32::success);
  // existed is false because the close removed the file and this open made a new one.
  EXPECT_FALSE(next.existed);
}

TEST(File, DeleteOnCloseSparesAFileThatReplacedOurs) {
  testing::TempFolder folder;
  const auto lock = folder / "native.lock";
  auto owner = openFile(lock, lockFileOptions());
  ASSERT_EQ(owner.error, win32::success);
  // The owner's handle keeps the removed file's inode in use, so the new file under the same name
  // has a different one. The close must compare the file, not just the name, before it deletes.
  std::filesystem::remove(lock);
  std::ofstream(lock) << "someone else's";
  owner.handle.close();
  EXPECT_EQ(testing::readFileBytes(lock), "someone else's");
}

TEST(File, ImporterOpenFailsWhileTheWriterHoldsTheRecordAndDeletesByDisposition) {
  testing::TempFolder folder;
  const auto record = folder / "r.wer";
  auto writer = openFile(record, createNewOptions());
  ASSERT_EQ(writer.error, win32::success);
  // The writer shares nothing, so a record still being written cannot be opened for import.
  EXPECT_EQ(openFile(record, importerOptions()).error, win32::sharingViolation);
  writer.handle.close();
  EXPECT_TRUE(std::filesystem::exists(record)) << "a plain close keeps the file";

  auto importer = openFile(record, importerOptions());
  ASSERT_EQ(importer.error, win32::success);
  // This handle asks only for read, and is refused all the same because the importer granted no
  // reading to others.
  FileOpenOptions readOnly;
  readOnly.access = fileAccess::read;
  readOnly.share = fileShare::none;
  auto readerHandle = openFile(record, readOnly);
  EXPECT_EQ(readerHandle.error, win32::sharingViolation);

  auto plain = openFile(record, FileOpenOptions{});
  EXPECT_EQ(plain.error, win32::sharingViolation) << "the importer shares nothing";
  // deleteOnClose was not set at the open, so the removal comes from this mark alone.
  EXPECT_EQ(markForDeletion(importer.handle), win32::success);
  importer.handle.close();
  EXPECT_FALSE(std::filesystem::exists(record));
}

TEST(File, MarkForDeletionNeedsDeleteAccess) {
  testing::TempFolder folder;
  std::ofstream(folder / "f") << "x";
  auto h = openFile(folder / "f", FileOpenOptions{});
  ASSERT_EQ(h.error, win32::success);
  // The default options ask for no delete access, so the mark is refused and the close leaves the
  // file.
  EXPECT_EQ(markForDeletion(h.handle), win32::accessDenied);
  h.handle.close();
  EXPECT_TRUE(std::filesystem::exists(folder / "f"));
}

TEST(File, ReparsePointsAreRefusedAndDetected) {
  testing::TempFolder folder;
  std::ofstream(folder / "target") << "x";
  std::filesystem::create_symlink(folder / "target", folder / "link");
  // With these options the open neither follows the link nor opens the link itself: it fails, and
  // the delete access does not reach the target.
  auto opened = openFile(folder / "link", importerOptions());
  EXPECT_EQ(opened.error, win32::cantAccessFile);
  EXPECT_TRUE(std::filesystem::exists(folder / "target"));
  EXPECT_TRUE(isReparsePoint(folder / "link"));
  EXPECT_FALSE(isReparsePoint(folder / "target"));
  EXPECT_FALSE(isReparsePoint(folder / "missing")) << "cannot examine = not a reparse point";
}

// An open that refuses links on the path fails wherever a link stands, above the file or at its
// name, and leaves the link and what it leads to as they were; a path without one opens as any
// other. Both ways of checking give the same answers: the kernel's lookup and the element-wise
// checks of a kernel without it.
TEST(File, ALinkAtAnyElementFailsAnOpenThatRefusesLinksOnThePath) {
  namespace stdfs = std::filesystem;
  struct Case {
    const char* name;
    const char* path;  // under the folder, which holds "real/inner/file" and the links below
    CreateDisposition disposition;
    win32Error error;
  };
  // "file-link" leads to real/inner/file, "nowhere" to nothing, "folder-link" to real and
  // "inner-link" (in real) to real/inner.
  const Case cases[] = {
      {"no link", "real/inner/file", CreateDisposition::openExisting, win32::success},
      {"no link, missing", "real/inner/missing", CreateDisposition::openExisting, win32::fileNotFound},
      {"no link, created", "real/inner/new", CreateDisposition::createNew, win32::success},
      {"link at the name", "file-link", CreateDisposition::openExisting, win32::cantAccessFile},
      {"link at the name, open always", "file-link", CreateDisposition::openAlways, win32::cantAccessFile},
      {"link at the name, create always", "file-link", CreateDisposition::createAlways, win32::cantAccessFile},
      {"link at the name, create new", "file-link", CreateDisposition::createNew, win32::fileExists},
      {"dangling link at the name", "nowhere", CreateDisposition::openExisting, win32::cantAccessFile},
      {"dangling link at the name, open always", "nowhere", CreateDisposition::openAlways, win32::cantAccessFile},
      {"dangling link at the name, create new", "nowhere", CreateDisposition::createNew, win32::fileExists},
      {"link as the folder", "real/inner-link/file", CreateDisposition::openExisting, win32::cantAccessFile},
      {"link as the folder, missing file", "real/inner-link/missing", CreateDisposition::openExisting,
       win32::cantAccessFile},
      {"link as the folder, created", "real/inner-link/new", CreateDisposition::createNew, win32::cantAccessFile},
      {"link as the folder, open always", "real/inner-link/new", CreateDisposition::openAlways, win32::cantAccessFile},
      {"link two folders up", "folder-link/inner/file", CreateDisposition::openExisting, win32::cantAccessFile},
      {"link two folders up, created", "folder-link/inner/new", CreateDisposition::createAlways, win32::cantAccessFile},
      {"link before a trailing separator", "folder-link/", CreateDisposition::openExisting, win32::cantAccessFile},
      {"link then doubled separators", "folder-link//inner//file", CreateDisposition::openExisting,
       win32::cantAccessFile},
  };
  for (const bool elementwise : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (elementwise ? ", element-wise checks" : ", kernel lookup"));
      // A new folder for each case, since a successful create leaves a file that the next case
      // must not find.
      testing::TempFolder folder;
      stdfs::create_directories(folder / "real" / "inner");
      testing::writeFileBytes(folder / "real" / "inner" / "file", "kept");
      stdfs::create_symlink(folder / "real" / "inner" / "file", folder / "file-link");
      stdfs::create_symlink(folder / "elsewhere", folder / "nowhere");
      stdfs::create_directory_symlink(folder / "real", folder / "folder-link");
      stdfs::create_directory_symlink(folder / "real" / "inner", folder / "real" / "inner-link");
      // Stays empty in the first pass. When set, it lives until the end of the iteration, so the
      // open and the close both happen under it.
      std::optional<ScopedElementwiseLinkChecks> checks;
      if (elementwise) checks.emplace();
      FileOpenOptions options;
      options.access = fileAccess::read | fileAccess::write;
      options.disposition = c.disposition;
      options.refuseLinksOnPath = true;
      // Joined as text so that trailing and doubled separators reach openFile as the table writes
      // them.
      auto opened = openFile(folder.path().native() + "/" + c.path, options);
      EXPECT_EQ(opened.error, c.error);
      EXPECT_EQ(opened.handle.valid(), c.error == win32::success);
      opened.handle.close();
      // Nothing was written or made through a link.
      EXPECT_EQ(testing::readFileBytes(folder / "real" / "inner" / "file"), "kept");
      // Following "nowhere" with a creating disposition would make "elsewhere". symlink_status
      // looks at the name itself, so even a link left there would count.
      EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(folder / "elsewhere")));
      for (const char* link : {"file-link", "nowhere", "folder-link", "real/inner-link"}) {
        EXPECT_TRUE(stdfs::is_symlink(folder / link)) << link;
      }
      // "new" may exist after one case only; the others that name it go through a link and must
      // not create it.
      EXPECT_EQ(stdfs::exists(folder / "real" / "inner" / "new"), std::string_view(c.name) == "no link, created");
    }
  }
}

// A handle opened refusing links names its file without following a link at the name: a link
// swapped in before it closes is not its file, even where it leads to it, and stays.
TEST(File, DeleteOnCloseOfAnOpenRefusingLinksSparesALinkSwappedIn) {
  testing::TempFolder folder;
  FileOpenOptions options = lockFileOptions();
  options.refuseLinksOnPath = true;
  auto owner = openFile(folder / "native.lock", options);
  ASSERT_EQ(owner.error, win32::success);
  // The owner's file keeps its inode under the new name, and the link leads to that same inode. A
  // check that followed the link would take it for the owner's file and delete the link.
  std::filesystem::rename(folder / "native.lock", folder / "moved");
  std::filesystem::create_symlink(folder / "moved", folder / "native.lock");
  owner.handle.close();
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "native.lock"));
  EXPECT_TRUE(std::filesystem::exists(folder / "moved"));
}

TEST(File, WriteReportsACutWriteAndReadOnlyHandles) {
  testing::TempFolder folder;
  auto h = openFile(folder / "f", createNewOptions());
  ASSERT_EQ(h.error, win32::success);
  {
    // Two of the six bytes reach the file before the error, so the caller gets diskFull and not a
    // short success.
    ScopedFileFault fault(FileFault(FileOperation::write, win32::diskFull).cutAfter(2));
    EXPECT_EQ(writeFile(h.handle, "abcdef"), win32::diskFull);
  }
  EXPECT_EQ(fileSize(h.handle), 2u) << "the cut write left two bytes, and said so";
  h.handle.close();
  auto reader = openFile(folder / "f", FileOpenOptions{});
  EXPECT_EQ(writeFile(reader.handle, "x"), win32::accessDenied);
  std::string bytes;
  EXPECT_EQ(readFile(reader.handle, 100, bytes), win32::success);
  EXPECT_EQ(bytes, "ab");
  // A default-constructed handle is open on nothing, which is told apart from a handle without the
  // right access.
  FileHandle closed;
  EXPECT_EQ(writeFile(closed, "x"), win32::invalidHandle);
}

TEST(File, AppendCreatesAndAppendsAndFoldersAreNotFiles) {
  testing::TempFolder folder;
  EXPECT_EQ(appendToFile(folder / "log", "one\n"), win32::success);
  EXPECT_EQ(appendToFile(folder / "log", "two\n"), win32::success);
  EXPECT_EQ(testing::readFileBytes(folder / "log"), "one\ntwo\n");
  EXPECT_EQ(appendToFile(folder / "missing" / "log", "x"), win32::pathNotFound);
  EXPECT_EQ(openFile(folder.path(), FileOpenOptions{}).error, win32::accessDenied);
  EXPECT_EQ(openFile(folder / "absent", FileOpenOptions{}).error, win32::fileNotFound);
  EXPECT_EQ(createFolders(folder / "a" / "b"), win32::success);
  EXPECT_EQ(createFolders(folder / "a" / "b"), win32::success);
  EXPECT_EQ(createFolders(folder / "log"), win32::pathNotFound) << "a file where the folder should be";
  EXPECT_EQ(createFolders(folder / "log" / "sub"), win32::pathNotFound) << "a file on the way";
}

TEST(File, IdentityMatchesDifferentPathFormsOfOneObject) {
  testing::TempFolder folder;
  std::filesystem::create_directories(folder / "profile");
  const auto a = fileIdentity(folder / "profile");
  // The path text differs but leads to the same folder, so the identity must come from the object
  // and not from the spelling.
  const auto b = fileIdentity(folder / "profile" / ".." / "profile" / ".");
  // Comes before the comparison, as two empty results would be equal too.
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  std::filesystem::create_directories(folder / "other");
  EXPECT_NE(a, fileIdentity(folder / "other"));
  EXPECT_FALSE(fileIdentity(folder / "missing"));
}

TEST(File, LockIsHeldAgainstAnotherProcessAndReleasedWhenItDies) {
  testing::TempFolder folder;
  const auto lock = folder / "native.lock";
  testing::ChildProcess child("File.DISABLED_ChildHoldsLockFile", {{"MQ_TEST_LOCK_PATH", lock.string()}});
  // Without this wait the open below could run before the child holds the lock, and succeed.
  ASSERT_TRUE(child.waitReady(std::chrono::seconds(30))) << "child never took the lock";
  EXPECT_EQ(openFile(lock, lockFileOptions()).error, win32::sharingViolation);
  child.kill();
  // A process ended by a signal is reported in the shell's form, here 128 + 9 = 137.
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  // The killed owner cannot delete its file, but the lock went with it.
  auto next = openFile(lock, lockFileOptions());
  // The leftover file does not block the open: what excludes others is the lock, not the file's
  // presence.
  EXPECT_EQ(next.error, win32::success);
}

// The DISABLED_ prefix keeps GoogleTest from running this in an ordinary run; the test above names
// it in full for its child process.
TEST(File, DISABLED_ChildHoldsLockFile) {
  if (!testing::isTestChild()) GTEST_SKIP() << "runs only as a child of another test";
  auto owner = openFile(std::getenv("MQ_TEST_LOCK_PATH"), lockFileOptions());
  // On failure the test returns before signalling, so the parent's wait fails instead of going on
  // without a lock.
  ASSERT_EQ(owner.error, win32::success);
  // Signals only once the lock is held. owner stays in scope during the pause, so the lock lasts
  // until the parent kills the process.
  testing::signalParentReady();
  ::pause();
}

}  // namespace
}  // namespace murmurquill::platform::fs

namespace murmurquill::platform::fs {
namespace {

TEST(File, RenameReplacesAndRemoveReportsMissingFiles) {
  testing::TempFolder folder;
  std::ofstream(folder / "a") << "a";
  std::ofstream(folder / "b") << "b";
  EXPECT_EQ(renameFile(folder / "a", folder / "b"), win32::success);
  EXPECT_EQ(testing::readFileBytes(folder / "b"), "a");
  // The first rename moved "a" away, so the source is now missing and is reported as fileNotFound.
  EXPECT_EQ(renameFile(folder / "a", folder / "b"), win32::fileNotFound);
  EXPECT_EQ(removeFile(folder / "b"), win32::success);
  EXPECT_EQ(removeFile(folder / "b"), win32::fileNotFound);
  {
    ScopedFileFault fault(FileFault(FileOperation::rename, win32::accessDenied));
    std::ofstream(folder / "c") << "c";
    EXPECT_EQ(renameFile(folder / "c", folder / "d"), win32::accessDenied);
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "c"));
}

}  // namespace
}  // namespace murmurquill::platform::fs

namespace murmurquill::platform::fs {
namespace {

TEST(File, DuplicateKeepsTheLockAndTheFileUntilTheLastHandleCloses) {
  testing::TempFolder folder;
  const auto lock = folder / "native.lock";
  auto guard = openFile(lock, lockFileOptions());
  ASSERT_EQ(guard.error, win32::success);
  // Both handles stand for one open of the file, so the lock and the delete-on-close last until
  // the second of them closes.
  auto lent = duplicateFile(guard.handle);
  ASSERT_EQ(lent.error, win32::success);
  EXPECT_EQ(fileIdentity(lent.handle), fileIdentity(guard.handle));
  guard.handle.close();
  EXPECT_TRUE(std::filesystem::exists(lock)) << "the duplicate still holds it";
  EXPECT_EQ(openFile(lock, lockFileOptions()).error, win32::sharingViolation) << "and still excludes";
  lent.handle.close();
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_EQ(duplicateFile(FileHandle{}).error, win32::invalidHandle);
}

// The kernel gives a closed descriptor's number to the next open: a raw handle value names
// whatever holds that number now, never the file that held it before.
TEST(File, ARawHandleValueNamesTheFileOpenUnderItNow) {
  testing::TempFolder folder;
  const auto first = folder / "first.lock";
  const auto second = folder / "second.lock";
  int number = -1;
  {
    auto earlier = openFile(first, lockFileOptions());
    ASSERT_EQ(earlier.error, win32::success);
    // Only the number outlives the block, whose end closes the handle and frees the number for the
    // next open.
    number = earlier.handle.nativeHandle();
  }
  auto now = openFile(second, lockFileOptions());
  ASSERT_EQ(now.error, win32::success);
  // An assertion, because without the reuse the checks below would say nothing about a stale
  // value.
  ASSERT_EQ(now.handle.nativeHandle(), number) << "the lowest free number is reused";
  auto lent = duplicateNativeHandle(number);
  ASSERT_EQ(lent.error, win32::success);
  // The path is that of the file open now, not first.lock, which the layer had under the same
  // number before.
  EXPECT_EQ(lent.handle.path(), second);
  EXPECT_EQ(fileIdentity(lent.handle), fileIdentity(second));
  now.handle.close();
  EXPECT_TRUE(std::filesystem::exists(second)) << "the duplicate shares the delete-on-close disposition";
  lent.handle.close();
  EXPECT_FALSE(std::filesystem::exists(second));

  // A number this layer no longer holds, taken by a descriptor opened elsewhere, carries none of
  // the disposition of the handle that had it.
  {
    // Opened and closed again so that the layer last knew the number as a delete-on-close handle
    // on first.lock.
    auto earlier = openFile(first, lockFileOptions());
    ASSERT_EQ(earlier.error, win32::success);
    number = earlier.handle.nativeHandle();
  }
  // Opened with the system call itself, so the descriptor does not come from openFile.
  const int raw = ::open(second.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(raw, number);
  {
    // The duplicate's close at the end of the block is what would delete second.lock if the old
    // disposition had stayed with the number.
    auto borrowed = duplicateNativeHandle(raw);
    ASSERT_EQ(borrowed.error, win32::success);
    EXPECT_EQ(fileIdentity(borrowed.handle), fileIdentity(second));
  }
  EXPECT_TRUE(std::filesystem::exists(second)) << "no delete-on-close came with the number";
  ::close(raw);
}

}  // namespace
}  // namespace murmurquill::platform::fs
