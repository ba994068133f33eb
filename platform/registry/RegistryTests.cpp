/*
 * Exercises the hive against real files in a throwaway folder, checking both the Win32 results
 * callers get and the bytes and names left on disk. Most tests build a RegistryHive on the
 * fixture's root, write through it, then read back through the same hive or a second one built on
 * that root, which stands in for another process. Several step around the hive and damage, edit or
 * remove key files directly, since a read must answer from the file as it is at that moment. The
 * two-process test starts a child that runs the disabled writer test near the end, and the two
 * keep in step through a ready and go exchange.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::registry {
namespace {
namespace fs = std::filesystem;

// Three components, so its values live in software/murmurquill/diagnostics.key under the root,
// with the first two components as folders.
constexpr std::string_view diagnosticsKey = "Software\\MurmurQuill\\Diagnostics";

// Gives each test its own root folder, so keys, lock files and leftovers of one test cannot reach
// another. Tests may delete or damage anything below root_, as nothing else uses it.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test processes running side by side, and the random number
    // separates tests within one process and runs that happen to get the same id.
    root_ = fs::temp_directory_path() /
            ("mq-registry-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown; a folder
    // that cannot be removed is left behind without failing the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(RegistryTest, ReadResultsCallersBranchOn) {
  RegistryHive hive(root_);
  // The parent key gets a string of its own so that a dword read of it finds a value of the wrong
  // type. Without it the parent case would give fileNotFound and prove nothing about types.
  ASSERT_EQ(hive.setString("Software\\MurmurQuill", "Name", "text"), win32::success);
  ASSERT_EQ(hive.setDword(diagnosticsKey, "Other", 7), win32::success);
  ASSERT_EQ(hive.setString(diagnosticsKey, "AsString", "1"), win32::success);
  ASSERT_EQ(hive.setDword(diagnosticsKey, "Enabled", 0), win32::success);

  struct Case {
    std::string_view name;
    std::string_view key;
    std::string_view value;
    win32Error expected;
  };
  const Case cases[] = {
      {"missing key", "Software\\Nobody\\Diagnostics", "Enabled", win32::fileNotFound},
      {"missing value in existing key", diagnosticsKey, "Absent", win32::fileNotFound},
      {"string where a dword is asked", diagnosticsKey, "AsString", win32::unsupportedType},
      {"dword zero reads", diagnosticsKey, "Enabled", win32::success},
      {"case of key and value ignored", "SOFTWARE\\murmurquill\\DIAGNOSTICS", "ENABLED", win32::success},
      {"parent key holding only a string", "Software\\MurmurQuill", "Name", win32::unsupportedType},
      {"dot-dot component refused", "Software\\..\\..\\etc", "x", win32::invalidParameter},
      {"slash inside a component refused", "Software\\a/b", "x", win32::invalidParameter},
      {"empty component refused", "Software\\\\Diagnostics", "x", win32::invalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value no case stores, so a read that reports success without filling in its
    // output fails the comparison with 0.
    std::uint32_t out = 99;
    EXPECT_EQ(hive.getDword(c.key, c.value, out), c.expected);
    if (c.expected == win32::success) {
      EXPECT_EQ(out, 0u);
    }
  }
}

TEST_F(RegistryTest, WritesLandInOneFilePerKeyInsideTheRoot) {
  RegistryHive hive(root_);
  ASSERT_EQ(hive.setDword(diagnosticsKey, "StartupReportsEnabled", 1), win32::success);
  // Key components become lower-case path parts: the leading ones are folders and the last gets
  // the .key suffix. Lower-casing is what lets differently cased spellings of a key meet in one
  // file.
  EXPECT_TRUE(fs::exists(root_ / "software" / "murmurquill" / "diagnostics.key"));
  // A component with odd characters is escaped instead of forming a path of its own.
  ASSERT_EQ(hive.setDword("Software\\a b%", "v", 1), win32::success);
  // A space is written as %20 and the percent sign itself as %25. Escaping the percent sign keeps
  // a key literally named "a%20b" from sharing a file with "a b".
  EXPECT_TRUE(fs::exists(root_ / "software" / "a%20b%25.key"));
  // A root given with a trailing separator names the same folder.
  RegistryHive slashed(root_.string() + "/");
  ASSERT_EQ(slashed.setDword("Software\\Slashed", "v", 1), win32::success);
  EXPECT_TRUE(fs::exists(root_ / "software" / "slashed.key"));
  // Walks the whole tree, because a temporary is created next to its key file and could be left in
  // any of the folders written above.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
        << "temporary sibling left behind: " << entry.path();
  }
}

// A writer's temporary is recognised by the key's file name, then ".tmp", then digits. The decoys
// each miss one part of that: another key's name, no digits, a letter before the digit, or a link
// instead of a regular file.
TEST_F(RegistryTest, AKeysNextWriteRemovesTheTemporariesKilledWritersLeftOfItOnly) {
  RegistryHive hive(root_);
  ASSERT_EQ(hive.setDword(diagnosticsKey, "Runs", 1), win32::success);
  ASSERT_EQ(hive.setDword("Software\\MurmurQuill\\Other", "Runs", 1), win32::success);
  const fs::path folder = root_ / "software" / "murmurquill";
  const fs::path outside = root_ / "outside";
  testing::writeFileBytes(outside, "outside");
  // What a writer killed between creating its temporary and the rename leaves, per process.
  for (const char* name : {"diagnostics.key.tmp4242", "diagnostics.key.tmp7"}) {
    testing::writeFileBytes(folder / name, "{\"values\":{");
  }
  testing::writeFileBytes(folder / "other.key.tmp4242", "{");
  testing::writeFileBytes(folder / "diagnostics.key.tmp", "not a writer's");
  testing::writeFileBytes(folder / "diagnostics.key.tmpx1", "not a writer's");
  // The name fits the pattern completely, so being a link is the one thing that spares it. The
  // target holds known text to show that the cleanup did not write or delete through the link.
  fs::create_symlink(outside, folder / "diagnostics.key.tmp99");

  ASSERT_EQ(hive.setDword(diagnosticsKey, "Runs", 2), win32::success);
  EXPECT_FALSE(fs::exists(folder / "diagnostics.key.tmp4242"));
  EXPECT_FALSE(fs::exists(folder / "diagnostics.key.tmp7"));
  EXPECT_TRUE(fs::exists(folder / "other.key.tmp4242")) << "another key's write clears its own";
  EXPECT_TRUE(fs::exists(folder / "diagnostics.key.tmp"));
  EXPECT_TRUE(fs::exists(folder / "diagnostics.key.tmpx1"));
  // is_symlink looks at the link itself, whereas exists would follow it and answer for the target.
  EXPECT_TRUE(fs::is_symlink(folder / "diagnostics.key.tmp99")) << "a link is neither followed nor removed";
  EXPECT_EQ(testing::readFileBytes(outside), "outside");
  std::uint32_t runs = 0;
  EXPECT_EQ(hive.getDword(diagnosticsKey, "Runs", runs), win32::success);
  EXPECT_EQ(runs, 2u);
  // The cleanup belongs to the write path, and removing a value rewrites the key's file, so the
  // leftover that survived the other key's write goes now.
  ASSERT_EQ(hive.deleteValue("Software\\MurmurQuill\\Other", "Runs"), win32::success);
  EXPECT_FALSE(fs::exists(folder / "other.key.tmp4242")) << "a deletion is a write of the key too";
}

TEST_F(RegistryTest, ValuesRoundTripWithTheirTypes) {
  RegistryHive hive(root_);
  // The number needs more than the 53 bits a double holds exactly, so a round trip through
  // floating point would change its low digits and fail here.
  ASSERT_EQ(hive.setValue("K", "q", RegistryValue::fromQword(0x1122334455667788ull)), win32::success);
  ASSERT_EQ(hive.setValue("K", "b", RegistryValue::fromBinary({0, 1, 255})), win32::success);
  ASSERT_EQ(hive.setString("K", "s", "caf\xC3\xA9"), win32::success);
  std::uint64_t q = 0;
  EXPECT_EQ(hive.getQword("K", "q", q), win32::success);
  EXPECT_EQ(q, 0x1122334455667788ull);
  RegistryValue b;
  EXPECT_EQ(hive.getValue("K", "b", restrictType::binary, b), win32::success);
  EXPECT_EQ(b.bytes, (std::vector<std::uint8_t>{0, 1, 255}));
  std::string s;
  EXPECT_EQ(hive.getString("K", "s", s), win32::success);
  EXPECT_EQ(s, "caf\xC3\xA9");
  EXPECT_EQ(hive.getString("K", "s", s, 5), win32::moreData) << "5 bytes plus terminator do not fit 5";
  RegistryValue any;
  EXPECT_EQ(hive.getValue("K", "s", restrictType::any, any), win32::success);
  EXPECT_EQ(any.type, ValueType::string);
}

TEST_F(RegistryTest, TextThatIsNotUtf8IsRefusedAndOldValueStays) {
  RegistryHive hive(root_);
  ASSERT_EQ(hive.setString("K", "s", "old"), win32::success);
  // The bytes FF and FE never occur in UTF-8, and the C3 in the next line is a lead byte with
  // nothing after it. The dword write shows that the name is checked even when the value carries
  // no text.
  EXPECT_EQ(hive.setString("K", "s", "pl\xFF\xFE"), win32::invalidParameter);
  EXPECT_EQ(hive.setString("K", "s\xC3", "new"), win32::invalidParameter);
  EXPECT_EQ(hive.setDword("K", "d\xFF", 1), win32::invalidParameter);
  std::string s;
  EXPECT_EQ(hive.getString("K", "s", s), win32::success);
  EXPECT_EQ(s, "old");
}

TEST_F(RegistryTest, OversizeValueIsRefusedAndOldValueStays) {
  RegistryHive hive(root_);
  ASSERT_EQ(hive.setString("K", "s", "old"), win32::success);
  // The text alone is exactly the limit of 1048576 bytes. With its terminator it is over the limit
  // however it is counted: 1048577 bytes as UTF-8 or 2097154 as UTF-16.
  EXPECT_EQ(hive.setString("K", "s", std::string(maxValueBytes, 'x')), win32::invalidParameter);
  std::string s;
  EXPECT_EQ(hive.getString("K", "s", s), win32::success);
  EXPECT_EQ(s, "old");
}

TEST_F(RegistryTest, InjectedFaultsAnswerForTheValueOrTheWholeKey) {
  RegistryHive hive(root_);
  ASSERT_EQ(hive.setDword(diagnosticsKey, "StartupReportsEnabled", 1), win32::success);
  RegistryHive sameHive = hive;  // copies share injected faults
  sameHive.injectFault(diagnosticsKey, "StartupReportsEnabled", win32::accessDenied);
  std::uint32_t out = 0;
  EXPECT_EQ(hive.getDword(diagnosticsKey, "StartupReportsEnabled", out), win32::accessDenied);
  // Tries to store 0 over the 1 written earlier. The final read, after the faults are cleared,
  // must still give 1, which shows that an injected fault stops a write before the file changes.
  EXPECT_EQ(hive.setDword(diagnosticsKey, "StartupReportsEnabled", 0), win32::accessDenied);
  EXPECT_EQ(hive.setDword(diagnosticsKey, "Other", 0), win32::success) << "other values unaffected";
  hive.clearFaults();
  // An empty name covers every value of the key, so "Other", which was unaffected by the previous
  // fault, now fails too. The faults are cleared first so that just this one is in force.
  hive.injectFault(diagnosticsKey, "", win32::unsupportedType);
  EXPECT_EQ(hive.getDword(diagnosticsKey, "Other", out), win32::unsupportedType);
  hive.clearFaults();
  EXPECT_EQ(hive.getDword(diagnosticsKey, "StartupReportsEnabled", out), win32::success);
  EXPECT_EQ(out, 1u) << "the refused write did not change the value";
}

// Runs the same values through setValue one at a time and through setValues at once, in two
// separate hives, then compares the answers, the listings and the file bytes. The expected list
// guards against both ways being wrong alike.
TEST_F(RegistryTest, SeveralValuesInOneWriteLeaveTheKeyAsOneWriteEachWould) {
  using Values = std::vector<RegistryHive::NamedValue>;
  const std::string key = "Software\\MurmurQuill\\Several";
  struct Case {
    const char* name;
    Values values;
    std::vector<win32Error> expected;
  };
  const Case cases[] = {
      {"distinct values of each type",
       {{"d", RegistryValue::fromDword(7)},
        {"s", RegistryValue::fromString("text")},
        {"b", RegistryValue::fromBinary({1, 2, 3})},
        {"q", RegistryValue::fromQword(1ull << 40)}},
       {win32::success, win32::success, win32::success, win32::success}},
      {"a later value of a name wins, without regard to case",
       {{"Name", RegistryValue::fromDword(1)}, {"NAME", RegistryValue::fromString("second")}},
       {win32::success, win32::success}},
      {"refused values are left out and the others written",
       {{"ok", RegistryValue::fromDword(1)},
        {"bad\xFF", RegistryValue::fromDword(2)},
        {"text", RegistryValue::fromString("pl\xFF")},
        {"huge", RegistryValue::fromBinary(std::vector<std::uint8_t>(maxValueBytes + 1, 0))},
        {"after", RegistryValue::fromDword(3)}},
       {win32::success, win32::invalidParameter, win32::invalidParameter, win32::invalidParameter, win32::success}},
      {"nothing writable leaves the key absent", {{"bad\xFF", RegistryValue::fromDword(2)}}, {win32::invalidParameter}},
      {"no values at all", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path oneByOne = root_ / "one-by-one";
    const fs::path together = root_ / "together";
    // Both hives start from nothing in each case, as values left by the previous case would show
    // up in the listings and in the files.
    fs::remove_all(oneByOne);
    fs::remove_all(together);
    RegistryHive single(oneByOne);
    RegistryHive batch(together);
    // A value already there stays unless written again.
    for (RegistryHive* hive : {&single, &batch}) ASSERT_EQ(hive->setDword(key, "Earlier", 5), win32::success);
    std::vector<win32Error> singleResults;
    // The single writes go on after a refusal, just as the batch leaves a refused value out and
    // writes the rest, so the two result lists line up by position.
    for (const auto& v : c.values) singleResults.push_back(single.setValue(key, v.name, v.value));
    std::vector<win32Error> results;
    EXPECT_EQ(batch.setValues(key, c.values, results), win32::success);
    EXPECT_EQ(results, c.expected);
    EXPECT_EQ(results, singleResults);
    std::vector<std::pair<std::string, std::size_t>> listed[2];
    for (int i = 0; i < 2; ++i) {
      RegistryHive& hive = i == 0 ? single : batch;
      EnumeratedValue value;
      // The name and data limits are large enough for everything stored here, so the loop ends at
      // noMoreItems and not at an entry that did not fit.
      for (std::uint32_t index = 0; hive.enumValue(key, index, 1024, maxValueBytes, value) == win32::success; ++index) {
        listed[i].emplace_back(value.name, value.dataBytes);
      }
    }
    EXPECT_EQ(listed[1], listed[0]);
    const auto keyFile = [](const fs::path& root) {
      std::ifstream in(root / "software" / "murmurquill" / "several.key", std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // A file that cannot be opened reads as an empty string, and two empty strings would compare
    // equal. Finding the earlier value first rules that out; it appears in lower case because the
    // file indexes values by their folded name.
    EXPECT_NE(keyFile(together).find("earlier"), std::string::npos);
    EXPECT_EQ(keyFile(together), keyFile(oneByOne)) << "the same bytes on disk";
  }
}

TEST_F(RegistryTest, SeveralValuesAnswerForTheirInjectedFaultsAndTheirInterceptions) {
  RegistryHive hive(root_);
  hive.injectFault("K", "Blocked", win32::accessDenied);
  int intercepted = 0;
  hive.interceptNextWrite("K", "Watched", [&] { ++intercepted; });
  std::vector<win32Error> results;
  EXPECT_EQ(hive.setValues("K",
                           {{"Blocked", RegistryValue::fromDword(1)},
                            {"Watched", RegistryValue::fromDword(2)},
                            {"Plain", RegistryValue::fromDword(3)}},
                           results),
            win32::success);
  // The answers keep the order of the values passed in. The blocked value gets its fault while its
  // neighbours are written, and the call itself still reports the success of the write.
  EXPECT_EQ(results, (std::vector<win32Error>{win32::accessDenied, win32::success, win32::success}));
  EXPECT_EQ(intercepted, 1);
  hive.clearFaults();
  std::uint32_t out = 0;
  // With the fault gone, the read reaches the file and shows that the blocked value was never
  // stored, not merely hidden by the fault.
  EXPECT_EQ(hive.getDword("K", "Blocked", out), win32::fileNotFound);
  EXPECT_EQ(hive.getDword("K", "Plain", out), win32::success);
  EXPECT_EQ(out, 3u);
  // A refusal of the key path shows up per value in results, while the return value is success
  // because no write was attempted. Callers must therefore look at results and not at the return
  // value alone. The three answers of the previous call are replaced by one.
  EXPECT_EQ(hive.setValues("K\\..", {{"x", RegistryValue::fromDword(1)}}, results), win32::success);
  EXPECT_EQ(results, (std::vector<win32Error>{win32::invalidParameter})) << "a malformed key path reaches no file";
}

TEST_F(RegistryTest, AnotherWriterBetweenAWriteAndItsReadBackIsSeen) {
  RegistryHive hive(root_);
  // Built from the path and not copied from hive, so it shares neither the injected faults nor the
  // interception and meets the first hive through the files alone, as another process would.
  RegistryHive otherProcess(root_);
  // The callback writes the very key being written. That can finish only because the key's lock is
  // released before the callback runs; a lock still held would leave the inner write waiting for
  // the outer one.
  hive.interceptNextWrite("A\\Id", "DeviceId",
                          [&] { EXPECT_EQ(otherProcess.setString("A\\Id", "DeviceId", "theirs"), win32::success); });
  EXPECT_EQ(hive.setString("A\\Id", "DeviceId", "mine"), win32::success);
  std::string stored;
  ASSERT_EQ(hive.getString("A\\Id", "DeviceId", stored), win32::success);
  EXPECT_EQ(stored, "theirs") << "the read-back sees the other writer's value";
  EXPECT_EQ(hive.setString("A\\Id", "DeviceId", "mine"), win32::success);
  ASSERT_EQ(hive.getString("A\\Id", "DeviceId", stored), win32::success);
  EXPECT_EQ(stored, "mine") << "the interception runs once";
}

// Where each key lives is kept for the keys used last; every key still reads and writes its own
// file, past the number kept and in any case, and a key whose folders went away gets them again.
TEST_F(RegistryTest, EachKeyKeepsItsOwnFileAndGetsItsFoldersBackAfterTheyWereRemoved) {
  RegistryHive hive(root_);
  // Enough keys that some fall out of the hive's record of recently used places, so reads cover
  // both remembered and freshly worked out paths.
  constexpr std::uint32_t keys = 40;
  const auto keyOf = [](std::uint32_t i, const char* top) { return std::string(top) + "\\K" + std::to_string(i); };
  for (std::uint32_t i = 0; i < keys; ++i) ASSERT_EQ(hive.setDword(keyOf(i, "Software"), "v", i), win32::success);
  for (const char* top : {"Software", "SOFTWARE", "Software"}) {
    // Reads in the reverse of the writing order, from 39 down to 0. The decrement sits in the
    // condition so that the unsigned counter still visits 0 and then stops.
    for (std::uint32_t i = keys; i-- > 0;) {
      // Keys hold 0 to 39, so 40 is a value none of them has, and a read answering from the wrong
      // file or not at all is noticed.
      std::uint32_t out = keys;
      ASSERT_EQ(hive.getDword(keyOf(i, top), "v", out), win32::success) << top << " " << i;
      EXPECT_EQ(out, i);
    }
  }

  // Takes the folders away beneath a hive that has already used them. What it remembers about a
  // key's place must not make the key seem to exist, nor let a later write assume its folder is
  // still there.
  fs::remove_all(root_);
  std::uint32_t out = 0;
  EXPECT_EQ(hive.getDword(keyOf(3, "Software"), "v", out), win32::fileNotFound);
  EXPECT_FALSE(hive.keyExists(keyOf(3, "Software")));
  ASSERT_EQ(hive.setDword(keyOf(3, "Software"), "v", 7), win32::success);
  ASSERT_EQ(hive.setDword(keyOf(3, "Software") + "\\Deeper", "w", 8), win32::success);
  // A key with subkeys has both a file, k3.key, and a folder, k3, side by side, so creating the
  // subkey leaves the parent's value readable.
  EXPECT_TRUE(fs::exists(root_ / "software" / "k3" / "deeper.key"));
  EXPECT_EQ(hive.getDword(keyOf(3, "Software"), "v", out), win32::success);
  EXPECT_EQ(out, 7u);

  // A file where a key's folder belongs: refused, and nothing is made in its place.
  std::ofstream(root_ / "blocked") << "x";
  // The second attempt meets whatever the hive kept from the first failure; it must be refused as
  // well and must leave the regular file alone.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_NE(hive.setDword("Blocked\\Key", "v", 1), win32::success);
    EXPECT_TRUE(fs::is_regular_file(root_ / "blocked"));
  }
}

TEST_F(RegistryTest, DeleteValueAndTree) {
  RegistryHive hive(root_);
  ASSERT_EQ(hive.setDword("A\\B", "v", 1), win32::success);
  ASSERT_EQ(hive.setDword("A\\B\\C", "w", 1), win32::success);
  EXPECT_EQ(hive.deleteValue("A\\B", "v"), win32::success);
  EXPECT_EQ(hive.deleteValue("A\\B", "v"), win32::fileNotFound);
  // The key's own value is already gone, but the subkey below still holds one. Deleting the tree
  // must succeed and take the subkey along, which the read of "w" confirms.
  EXPECT_EQ(hive.deleteTree("A\\B"), win32::success);
  std::uint32_t out = 0;
  EXPECT_EQ(hive.getDword("A\\B\\C", "w", out), win32::fileNotFound);
  EXPECT_FALSE(hive.keyExists("A\\B"));
  EXPECT_EQ(hive.deleteTree("A\\B"), win32::fileNotFound);
}

TEST_F(RegistryTest, CorruptKeyFileReadsAsInvalidDataAndIsRewrittenOnWrite) {
  RegistryHive hive(root_);
  ASSERT_EQ(hive.setDword("K", "v", 1), win32::success);
  {
    std::FILE* f = std::fopen((root_ / "k.key").c_str(), "w");
    std::fputs("{not json", f);
    std::fclose(f);
  }
  std::uint32_t out = 0;
  EXPECT_EQ(hive.getDword("K", "v", out), win32::invalidData);
  // A write normally merges into the values already in the file. When those cannot be parsed it
  // starts from an empty key instead of failing, so a damaged file does not block the key for
  // good, though its old contents are lost.
  EXPECT_EQ(hive.setDword("K", "v", 2), win32::success);
  EXPECT_EQ(hive.getDword("K", "v", out), win32::success);
  EXPECT_EQ(out, 2u);
}

TEST_F(RegistryTest, SeveralValuesReadTogetherAnswerAsEachReadAloneWould) {
  RegistryHive hive(root_);
  ASSERT_EQ(hive.setDword("K", "Number", 7), win32::success);
  ASSERT_EQ(hive.setString("K", "Text", "seven"), win32::success);
  // 1 shifted left by 40 does not fit in 32 bits, so a value cut to dword size on the way would
  // differ.
  ASSERT_EQ(hive.setValue("K", "Wide", RegistryValue::fromQword(1ull << 40)), win32::success);
  ASSERT_EQ(hive.setDword("K", "Blocked", 1), win32::success);
  ASSERT_EQ(hive.setDword("Damaged", "v", 1), win32::success);
  testing::writeFileBytes(root_ / "damaged.key", "{not json");
  hive.injectFault("K", "Blocked", win32::accessDenied);
  hive.injectFault("Faulty", "", win32::unsupportedType);
  struct Case {
    std::string_view key;
    std::string_view name;
    std::uint32_t restrictFlags;
  };
  const Case cases[] = {
      {"K", "Number", restrictType::dword},   {"K", "NUMBER", restrictType::any},
      {"K", "Text", restrictType::dword},     {"K", "Text", restrictType::string},
      {"K", "Wide", restrictType::qword},     {"K", "Absent", restrictType::any},
      {"K", "Blocked", restrictType::dword},  {"Missing\\Key", "Number", restrictType::any},
      {"Damaged", "v", restrictType::any},    {"Faulty", "v", restrictType::any},
      {"K\\..", "Number", restrictType::any},
  };
  // getValues works on one key at a time, so the cases are gathered by key and each group is
  // answered by a single call. The groups include a missing key, a damaged file, a fault on a
  // whole key and a malformed path.
  for (const std::string_view key : {"K", "Missing\\Key", "Damaged", "Faulty", "K\\.."}) {
    std::vector<RegistryHive::ValueRead> reads;
    for (const Case& c : cases) {
      if (c.key != key) continue;
      auto& read = reads.emplace_back();
      read.name = c.name;
      read.restrictFlags = c.restrictFlags;
    }
    // Passes the vector as a span, so the answers are written into its elements. The names are
    // views of string literals and stay valid throughout.
    hive.getValues(key, reads);
    for (const auto& read : reads) {
      SCOPED_TRACE(std::string(key) + " " + std::string(read.name));
      RegistryValue alone;
      EXPECT_EQ(read.result, hive.getValue(key, read.name, read.restrictFlags, alone));
      if (read.result != win32::success) continue;
      EXPECT_EQ(read.value.type, alone.type);
      EXPECT_EQ(read.value.number, alone.number);
      EXPECT_EQ(read.value.text, alone.text);
    }
  }
}

// Rewrites a file in place (same inode) and puts its modification time back, as an editor saving
// within the file system's time granularity would leave it.
void rewriteInPlaceKeepingTimes(const fs::path& file, const std::string& text) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // Opened without truncation and without a temporary, so the inode stays the same, unlike the
  // hive's own writes, which replace the file by a rename.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  // Cuts off the old tail when the new text is shorter; with text of equal length it changes
  // nothing.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(text.size())), 0);
  // futimens takes the access time first and the modification time second. It has to come after
  // the write and the truncation, since both set the modification time anew.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // Confirms the disguise worked: if the inode or the time had changed, a hive relying on them
  // would notice the edit and the callers would pass without testing anything.
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The hive reuses the parse of the bytes it last read or wrote of a key; whoever changes the file
// and however (another process's replacing write, an edit in place that keeps the size and the
// modification time, a removal), the next read sees the file as it is.
TEST_F(RegistryTest, EveryChangeToAKeyFileIsSeenAtTheNextRead) {
  const fs::path file = root_ / "k.key";
  struct Change {
    std::string_view name;
    std::function<void()> apply;
    win32Error expected;
    std::uint32_t value;
  };
  const Change changes[] = {
      {"another process sets the value", [&] { ASSERT_EQ(RegistryHive(root_).setDword("K", "v", 2), win32::success); },
       win32::success, 2},
      {"edited in place to the same size and time",
       [&] {
         std::string text = testing::readFileBytes(file);
         // The search text ends in the digit itself: its first seven characters are the quoted
         // word and the colon, so the offset of 7 below lands on the 1 and turns it into a 7
         // without changing the length.
         const std::size_t at = text.find("\"data\":1");
         ASSERT_NE(at, std::string::npos) << text;
         text[at + 7] = '7';
         rewriteInPlaceKeepingTimes(file, text);
       },
       win32::success, 7},
      {"edited in place to text that is no key file",
       [&] { rewriteInPlaceKeepingTimes(file, std::string(testing::readFileBytes(file).size(), ' ')); },
       win32::invalidData, 0},
      {"removed", [&] { fs::remove(file); }, win32::fileNotFound, 0},
  };
  // The hive may know a file's contents from its own write or from a read of someone else's, and
  // either kind of remembered parse must give way to the changed file.
  for (const bool lastSeenByItsOwnWrite : {true, false}) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(change.name) + (lastSeenByItsOwnWrite ? " after the hive's write" : " after its read"));
      fs::remove(file);
      RegistryHive hive(root_);
      RegistryHive otherProcess(root_);
      ASSERT_EQ((lastSeenByItsOwnWrite ? hive : otherProcess).setDword("K", "v", 1), win32::success);
      std::uint32_t out = 0;
      ASSERT_EQ(hive.getDword("K", "v", out), win32::success);
      ASSERT_EQ(out, 1u);
      change.apply();
      // Reset to 0 because the failing changes expect 0: a failed read must leave the output alone
      // and not hand back the remembered 1.
      out = 0;
      EXPECT_EQ(hive.getDword("K", "v", out), change.expected);
      EXPECT_EQ(out, change.value);
      // And a write starts from the file as it is, not from what the hive saw before.
      ASSERT_EQ(hive.setDword("K", "w", 3), win32::success);
      out = 0;
      // After the blanked or removed file, the write of "w" begins with an empty key, so "v" is
      // absent rather than invalid. Had the hive merged into its remembered parse, the old 1 would
      // come back here.
      EXPECT_EQ(hive.getDword("K", "v", out), change.expected == win32::success ? win32::success : win32::fileNotFound);
      EXPECT_EQ(out, change.value);
    }
  }
}

// A hand-edited key file may hold numbers whose text a write does not keep as it was ("-0" is
// written back as 0): after the hive's write, its reads answer as the written file does for any
// reader.
TEST_F(RegistryTest, ReadsAfterAWriteAnswerAsTheWrittenFileDoes) {
  {
    std::FILE* f = std::fopen((root_ / "k.key").c_str(), "w");
    std::fputs(R"({"values":{"v":{"name":"v","type":4,"data":-0}}})", f);
    std::fclose(f);
  }
  RegistryHive hive(root_);
  std::uint32_t out = 99;
  EXPECT_EQ(hive.getDword("K", "v", out), win32::invalidData);
  ASSERT_EQ(hive.setDword("K", "w", 1), win32::success);
  std::uint32_t fresh = 99;
  // A new hive has no earlier parse to reuse, so its answer comes from the written bytes alone and
  // serves as the reference. Both outputs start at 99, so they also agree if both reads fail.
  const win32Error freshResult = RegistryHive(root_).getDword("K", "v", fresh);
  EXPECT_EQ(hive.getDword("K", "v", out), freshResult);
  EXPECT_EQ(out, fresh);
}

// A key file edited by hand or damaged on disk may hold values of the right shape with the wrong
// contents: each reads as invalid data, never as an exception out of the read.
TEST_F(RegistryTest, MalformedValuesInAKeyFileReadAsInvalidData) {
  struct Case {
    const char* name;
    const char* value;
  };
  // Several numbers are chosen so that narrowing them without a range check would give a plausible
  // value. The type 4294967300 is 2^32 + 4 and would become 4, a dword; the dword 4294967296 would
  // become 0; the bytes -1 and 256 would become 255 and 0.
  const Case cases[] = {
      {"binary with a text element", R"({"name":"v","type":3,"data":["x"]})"},
      {"binary with a null element", R"({"name":"v","type":3,"data":[1,null]})"},
      {"binary with a nested array", R"({"name":"v","type":3,"data":[[1]]})"},
      {"binary with a negative byte", R"({"name":"v","type":3,"data":[-1]})"},
      {"binary with a byte above 255", R"({"name":"v","type":3,"data":[256]})"},
      {"binary with a fraction", R"({"name":"v","type":3,"data":[1.5]})"},
      {"dword of text", R"({"name":"v","type":4,"data":"1"})"},
      {"dword beyond 32 bits", R"({"name":"v","type":4,"data":4294967296})"},
      {"type beyond 32 bits", R"({"name":"v","type":4294967300,"data":1})"},
  };
  RegistryHive hive(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::FILE* f = std::fopen((root_ / "k.key").c_str(), "w");
      std::fputs((std::string(R"({"values":{"v":)") + c.value + "}}").c_str(), f);
      std::fclose(f);
    }
    RegistryValue out;
    EXPECT_EQ(hive.getValue("K", "v", restrictType::any, out), win32::invalidData);
  }
}

TEST_F(RegistryTest, SizedReadsCountStringsAsWideTextWithTheTerminator) {
  RegistryHive hive(root_);
  ASSERT_EQ(hive.setString("K", "Ascii", "abc"), win32::success);
  ASSERT_EQ(hive.setString("K", "Accented", "\xC3\xA9t\xC3\xA9"), win32::success);  // 3 UTF-16 units
  ASSERT_EQ(hive.setValue("K", "Flags", RegistryValue::fromBinary(std::vector<std::uint8_t>(12, 0))), win32::success);
  struct Case {
    std::string_view name;
    std::uint32_t restrict;
    std::size_t buffer;
    win32Error expected;
    std::size_t bytes;
  };
  // "abc" is 3 UTF-16 units plus a terminator, so 4 units or 8 bytes: it fits 8 and not 7. The
  // accented text takes 5 bytes in UTF-8 but is also 3 units, so it counts 8 too. Binary data has
  // no terminator, so 12 bytes count as 12.
  const Case cases[] = {
      {"Ascii", restrictType::string, 8, win32::success, 8},
      {"Ascii", restrictType::string, 7, win32::moreData, 8},
      {"Accented", restrictType::string, 8, win32::success, 8},
      {"Flags", restrictType::binary, 12, win32::success, 12},
      {"Flags", restrictType::binary, 11, win32::moreData, 12},
      {"Flags", restrictType::string, 1024, win32::unsupportedType, 0},
      {"Missing", restrictType::string, 1024, win32::fileNotFound, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.buffer));
    RegistryValue out;
    std::size_t bytes = 0;
    EXPECT_EQ(hive.getValueSized("K", c.name, c.restrict, c.buffer, out, bytes), c.expected);
    // The size is reported even with moreData, so a caller can retry with a large enough buffer.
    // It stays 0 when the value is missing or its type is not allowed.
    EXPECT_EQ(bytes, c.bytes);
    // The type leaves none exactly when the read succeeds, which shows that a failed read puts
    // nothing in the output, moreData included.
    EXPECT_EQ(out.type == ValueType::none, c.expected != win32::success);
  }
}

TEST_F(RegistryTest, EnumerationListsEveryValueOnceAndSkipsWhatDoesNotFit) {
  RegistryHive hive(root_);
  EnumeratedValue entry;
  EXPECT_EQ(hive.enumValue("Run", 0, 16384, 522, entry), win32::fileNotFound);
  ASSERT_EQ(hive.setString("Run", "Beta", "b"), win32::success);
  ASSERT_EQ(hive.setString("Run", "alpha", std::string(300, 'x')), win32::success);  // 602 bytes
  ASSERT_EQ(hive.setDword("Run", "Gamma", 5), win32::success);
  ASSERT_EQ(hive.setString("Run", std::string(20, 'n'), "long name"), win32::success);

  std::vector<std::string> listed;
  std::vector<win32Error> results;
  for (std::uint32_t i = 0;; ++i) {
    EnumeratedValue e;
    // The limits are 16 name units and 522 data bytes. The 300-character text needs 301 units, or
    // 602 bytes, and the 20-character name needs 21 units, so both give moreData yet keep their
    // index, and the loop can step past them.
    const win32Error r = hive.enumValue("Run", i, 16, 522, e);
    if (r == win32::noMoreItems) break;
    // Ends the test if noMoreItems never comes, instead of looping forever.
    ASSERT_LT(i, 10u);
    results.push_back(r);
    listed.push_back(r == win32::success ? e.name : "");
    if (r == win32::success && e.name == "Beta") {
      EXPECT_EQ(e.dataBytes, 4u);
    }
  }
  // Ordered without regard to case; the 300-character text and the 20-character name do not fit.
  EXPECT_EQ(results, (std::vector<win32Error>{win32::moreData, win32::success, win32::success, win32::moreData}));
  EXPECT_EQ(listed, (std::vector<std::string>{"", "Beta", "Gamma", ""}));
  // Index 0 still means the same entry, as the key was not written in between, and 1024 bytes now
  // hold its 602.
  EXPECT_EQ(hive.enumValue("Run", 0, 16384, 1024, entry), win32::success);
  EXPECT_EQ(entry.name, "alpha");
  EXPECT_EQ(entry.value.text, std::string(300, 'x'));
}

// Two processes setting different values of one key many times: neither loses its value to the
// other's read-modify-write. Both start writing at the parent's word, so their rounds overlap.
constexpr int concurrentWriterRounds = 60;
// Bounds the wait for a child to report ready, so a child that fails to start fails the test
// instead of hanging it.
constexpr auto writerBound = std::chrono::seconds(30);
constexpr const char* writerRootVariable = "MQ_TEST_REGISTRY_ROOT";
constexpr const char* writerIndexVariable = "MQ_TEST_REGISTRY_WRITER";

TEST_F(RegistryTest, ConcurrentWritersInTwoProcessesKeepBothValues) {
  std::vector<std::unique_ptr<testing::ChildProcess>> writers;
  for (int i = 0; i < 2; ++i) {
    writers.push_back(std::make_unique<testing::ChildProcess>(
        "RegistryWriterChild.DISABLED_SetsItsValueManyTimes",
        std::vector<std::pair<std::string, std::string>>{{writerRootVariable, root_.string()},
                                                         {writerIndexVariable, std::to_string(i)}}));
  }
  // Waits for both children before releasing either; letting the first go at once could have it
  // finish its rounds before the second had started, and nothing would overlap.
  for (auto& writer : writers) ASSERT_TRUE(writer->waitReady(writerBound)) << "a writer never started";
  for (auto& writer : writers) ASSERT_TRUE(writer->go());
  for (auto& writer : writers) ASSERT_EQ(writer->wait(), 0);
  RegistryHive hive(root_);
  for (int i = 0; i < 2; ++i) {
    std::uint32_t out = 0;
    EXPECT_EQ(hive.getDword(diagnosticsKey, "writer" + std::to_string(i), out), win32::success);
    // Each child counts up to 60 under its own name. If one wrote the key back from a copy read
    // before the other's last write, the other's value would end below 60 or be missing.
    EXPECT_EQ(out, static_cast<std::uint32_t>(concurrentWriterRounds));
  }
}

TEST(RegistryWriterChild, DISABLED_SetsItsValueManyTimes) {
  // The DISABLED_ prefix keeps it out of ordinary runs, and this check covers runs that include
  // disabled tests. It comes before the environment is read, as the variables are set by the
  // parent and building a path or string from a null pointer is undefined.
  if (!testing::isTestChild()) GTEST_SKIP() << "runs only as a child of another test";
  RegistryHive hive(fs::path(std::getenv(writerRootVariable)));
  const std::string name = std::string("writer") + std::getenv(writerIndexVariable);
  testing::signalParentReady();
  ASSERT_TRUE(testing::waitForParentGo());
  for (int r = 1; r <= concurrentWriterRounds; ++r) {
    ASSERT_EQ(hive.setDword(diagnosticsKey, name, static_cast<std::uint32_t>(r)), win32::success);
  }
}

TEST(RegistryRoot, EnvironmentOverrideWins) {
  ::setenv("MURMURQUILL_REGISTRY_ROOT", "/tmp/mq-hive-override", 1);
  EXPECT_EQ(currentUserHiveRoot(), fs::path("/tmp/mq-hive-override"));
  ::unsetenv("MURMURQUILL_REGISTRY_ROOT");
  // With the variable removed, the root falls back to the default place under the user's config
  // folder. Checking just the last component keeps the test independent of where that folder is.
  EXPECT_EQ(currentUserHiveRoot().filename(), "HKCU");
}

}  // namespace
}  // namespace murmurquill::platform::registry
