/*
 * Exercises named shared sections from both ends: creating, opening and refusing names within one
 * process, and passing bytes between a parent test and a child process. The first five tests run
 * normally; three of them start a child that runs one of the DISABLED_ bodies at the end, which
 * gtest leaves out of an ordinary run. The test first points the runtime folder at a temp folder,
 * and the child inherits that setting, so both sides meet the same names. Each child does its work
 * before it signals ready, and the parent inspects results only after that signal.
 */
#include "platform/sync/SharedSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/fs/File.h"
#include "platform/sync/SyncTestSupport.h"

namespace murmurquill::platform::sync {
namespace {

// Parent tests and child bodies both use this constant, so a child finds the parent's section
// without being told its name.
constexpr const char* sectionName = "job-7.Startup.v3.4242";
constexpr std::size_t sectionSize = 3920;
using testing::childBound;

// Checks each byte over the view's whole size; an empty view would count as zero, so the first
// test asserts validity and size beforehand.
bool allZero(const MappedView& view) {
  const auto* p = static_cast<const unsigned char*>(view.data());
  for (std::size_t i = 0; i < view.size(); ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(SharedSection, CreateIsZeroFilledAndAnExistingNameIsOpenedOrRefused) {
  testing::ScopedRuntimeFolder runtime;
  auto created = SharedSection::createAnonymous(sectionName, sectionSize);
  ASSERT_EQ(created.error, win32::success);
  EXPECT_FALSE(created.alreadyExisted);
  auto view = created.section.map();
  ASSERT_TRUE(view.valid());
  ASSERT_EQ(view.size(), sectionSize);
  EXPECT_TRUE(allZero(view));
  // A nonzero mark in memory just shown to be all zero: if the second create returned separate
  // memory, byte 100 would read 0 there instead of 0x5A.
  static_cast<unsigned char*>(view.data())[100] = 0x5A;

  auto again = SharedSection::createAnonymous(sectionName, sectionSize);
  ASSERT_EQ(again.error, win32::success);
  EXPECT_TRUE(again.alreadyExisted) << "the original ERROR_ALREADY_EXISTS case";
  auto secondView = again.section.map();
  EXPECT_EQ(static_cast<unsigned char*>(secondView.data())[100], 0x5A) << "the same memory";

  // With false as third argument an existing name is an error instead of being opened. The two
  // earlier sections are still in scope here, so the name is certainly taken.
  EXPECT_EQ(SharedSection::createAnonymous(sectionName, sectionSize, false).error, win32::alreadyExists);
  EXPECT_EQ(SharedSection::createAnonymous(sectionName, 0).error, win32::invalidParameter);
}

// Two handles hold the name, the creator's and the opener's. Closing the creator's first shows
// that the name belongs to whichever handle is last, not to the creator.
TEST(SharedSection, NameGoesWithTheLastHandleButViewsStayMapped) {
  testing::ScopedRuntimeFolder runtime;
  auto created = SharedSection::createAnonymous(sectionName, sectionSize);
  ASSERT_EQ(created.error, win32::success);
  auto opened = SharedSection::open(sectionName);
  ASSERT_EQ(opened.error, win32::success);
  EXPECT_EQ(opened.section.size(), sectionSize);
  auto view = opened.section.map();
  created.section.close();
  // The section opened here is a temporary that goes at the end of the statement. Kept in a
  // variable, it would hold the name and the fileNotFound check below would fail.
  EXPECT_EQ(SharedSection::open(sectionName).error, win32::success) << "one handle still open";
  opened.section.close();
  EXPECT_EQ(SharedSection::open(sectionName).error, win32::fileNotFound);
  // The write also marks the old memory while its name is already gone. If the section created
  // next reused that memory, byte 0 would be 1 and the allZero check would fail.
  static_cast<unsigned char*>(view.data())[0] = 1;  // still mapped: no crash
  auto fresh = SharedSection::createAnonymous(sectionName, sectionSize);
  EXPECT_FALSE(fresh.alreadyExisted);
  EXPECT_TRUE(allZero(fresh.section.map())) << "a new section, not the old memory";
}

TEST(SharedSection, AnotherProcessSeesTheWritesOfTheCreator) {
  testing::ScopedRuntimeFolder runtime;
  auto created = SharedSection::createAnonymous(sectionName, sectionSize);
  ASSERT_EQ(created.error, win32::success);
  auto view = created.section.map();
  // The text takes bytes 16 to 26, without its terminator, which leaves the first eight bytes free
  // for the number the child stores. The two messages never overlap.
  std::memcpy(static_cast<char*>(view.data()) + 16, "from-parent", 11);
  testing::ChildProcess child("SharedSection.DISABLED_ChildAnswersThroughSection", {});
  // The child signals only after its store, so an assertion that fails in it ends the body with
  // the signal unsent.
  ASSERT_TRUE(child.waitReady(childBound));
  EXPECT_EQ(child.wait(), 0) << "the child saw the parent's bytes";
  // Reads through the view mapped before the child started, which shows that the child's store
  // reaches an existing mapping. The atomic type matches the one the child stores with.
  auto* tick = reinterpret_cast<std::atomic<std::uint64_t>*>(view.data());
  EXPECT_EQ(tick->load(), 0x1122334455667788ull);
}

TEST(SharedSection, FileBackedSectionExtendsTheFileAndKeepsTheChildsWrites) {
  testing::ScopedRuntimeFolder runtime;
  testing::TempFolder folder;
  const auto record = folder / "0b7e4c1a-3f7e-4a9b-9a51-2a5c0e1d7f11.wer";
  fs::FileOpenOptions options;
  options.access = fs::fileAccess::read | fs::fileAccess::write;
  options.share = fs::fileShare::none;
  // The section must do all the growing: createNew starts from a file that did not exist, so its
  // 19656 bytes can come only from createFileBacked.
  options.disposition = fs::CreateDisposition::createNew;
  auto file = fs::openFile(record, options);
  ASSERT_EQ(file.error, win32::success);
  const std::string name = "Local\\MurmurQuill.Wer.v1.4242.01dc6f1a2b3c4d5e";
  auto section = SharedSection::createFileBacked(file.handle, name, 19656);
  ASSERT_EQ(section.error, win32::success);
  EXPECT_FALSE(section.alreadyExisted);
  EXPECT_EQ(std::filesystem::file_size(record), 19656u) << "extended to zero bytes";

  // The size of 10 plays no part in the expected refusal; the name alone, held by the file-backed
  // section, decides it.
  auto clash = SharedSection::createAnonymous(name, 10, false);
  EXPECT_EQ(clash.error, win32::alreadyExists) << "one name space for both kinds";

  testing::ChildProcess child("SharedSection.DISABLED_ChildFillsRecord", {{"MQ_TEST_SECTION", name}});
  ASSERT_TRUE(child.waitReady(childBound));
  EXPECT_EQ(child.wait(), 0);
  // The parent never maps this section, so the text found in the file can come only from the
  // child's view. Section and file are closed before the file is read back.
  section.section.close();
  file.handle.close();
  std::ifstream in(record, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  ASSERT_EQ(bytes.str().size(), 19656u);
  // The six bytes at 19496 end at 19502, inside the 19656, so finding them also shows that the
  // child's write left the file's length alone.
  EXPECT_EQ(bytes.str().substr(19496, 6), std::string("filled"));
}

TEST(SharedSection, SectionOfAKilledCreatorIsGoneAndTheNameIsFree) {
  testing::ScopedRuntimeFolder runtime;
  testing::ChildProcess child("SharedSection.DISABLED_ChildCreatesAndHangs", {});
  ASSERT_TRUE(child.waitReady(childBound));
  // Again a temporary: a handle kept in this process would outlive the killed child and keep the
  // name in use.
  EXPECT_EQ(SharedSection::open(sectionName).error, win32::success);
  child.kill();
  // Waiting after the kill makes sure the child has ended before the name is looked up; without it
  // the lookup could run while the child still holds its handle.
  child.wait();
  EXPECT_EQ(SharedSection::open(sectionName).error, win32::fileNotFound);
  auto fresh = SharedSection::createAnonymous(sectionName, sectionSize, false);
  EXPECT_EQ(fresh.error, win32::success);
}

TEST(SharedSection, DISABLED_ChildAnswersThroughSection) {
  // Keeps the body from running when disabled tests are switched on by hand, where no parent has
  // made the section.
  if (!testing::isTestChild()) GTEST_SKIP() << "runs only as a child of another test";
  auto opened = SharedSection::open(sectionName);
  ASSERT_EQ(opened.error, win32::success);
  auto view = opened.section.map();
  ASSERT_TRUE(view.valid());
  ASSERT_EQ(std::memcmp(static_cast<char*>(view.data()) + 16, "from-parent", 11), 0);
  reinterpret_cast<std::atomic<std::uint64_t>*>(view.data())->store(0x1122334455667788ull);
  testing::signalParentReady();
}

TEST(SharedSection, DISABLED_ChildFillsRecord) {
  if (!testing::isTestChild()) GTEST_SKIP() << "runs only as a child of another test";
  auto opened = SharedSection::open(std::getenv("MQ_TEST_SECTION"));
  ASSERT_EQ(opened.error, win32::success);
  ASSERT_EQ(opened.section.size(), 19656u);
  auto view = opened.section.map();
  std::memcpy(static_cast<char*>(view.data()) + 19496, "filled", 6);
  testing::signalParentReady();
}

TEST(SharedSection, DISABLED_ChildCreatesAndHangs) {
  if (!testing::isTestChild()) GTEST_SKIP() << "runs only as a child of another test";
  auto created = SharedSection::createAnonymous(sectionName, sectionSize);
  ASSERT_EQ(created.error, win32::success);
  // The signal comes after the creation, so the parent's open cannot run too early. The pause then
  // keeps `created` in scope, and its handle open, until the parent kills this process.
  testing::signalParentReady();
  ::pause();
}

}  // namespace
}  // namespace murmurquill::platform::sync
