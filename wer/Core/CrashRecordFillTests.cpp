/*
 * Exercises the filling of a crash record against a scripted process and a section held in memory,
 * so no real crash is needed. Most tests build a process with stackOf and take the failure from
 * its innermost frame with inputFor. They then run either the whole fillCrashRecord path on a
 * PreparedSection or, through walk, the stack capture alone. Checks cover the outcome, the moment
 * consent is asked and the bytes left in the section: a refused crash must leave the record area
 * zero, while a withdrawn one is filled but not marked ready.
 */
#include "wer/Core/CrashRecordFill.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "Services/Foundation/CrashReporting/CrashConsent.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/registry/Registry.h"

namespace murmurquill::wer {
namespace {

// The pid and creation time together name the section; the written cases compare the name the
// opener was asked for with the one made from this pair.
constexpr std::uint32_t kPid = 4242;
constexpr std::uint64_t kCreated = 0x01DB'1234'5678'9ABCull;

// A stopped process whose stack is a list of frames (each step moves one out) and whose modules
// are address ranges; `repeatFirst` makes the first step hand back the starting frame, as the
// system's walker does, and `repeatAt` makes a later step stand still.
class ScriptedCrashedProcess final : public ICrashedProcess {
 public:
  // Innermost frame first. step finds its place by comparing all three registers, so two equal
  // frames in one script would send it back to the first of them.
  std::vector<CrashRegisters> stack;
  std::vector<CrashedModule> modules;
  bool modulesOpen = true;
  bool repeatFirst = false;
  // An index into stack, not a call count: the walk stands still whenever it asks for the caller
  // of that frame.
  std::optional<std::size_t> repeatAt;
  std::optional<std::uint64_t> created = kCreated;
  // Counts the calls of step, failed ones too. repeatFirst looks only at call 0, and a test can
  // prove that no step was taken.
  int steps = 0;

  std::uint32_t processId() const override { return kPid; }
  std::optional<std::uint64_t> creationFileTime() const override { return created; }
  bool openModules() override { return modulesOpen; }
  std::optional<CrashedModule> moduleAt(std::uint64_t pc) override {
    for (const auto& m : modules) {
      // The range is half open: a module at 0x400000 of size 0x100000 holds 0x4FFFFF but not
      // 0x500000.
      if (pc >= m.base && pc < m.base + m.size) return m;
    }
    return std::nullopt;
  }
  std::optional<CrashRegisters> step(const CrashRegisters& frame) override {
    const int n = steps++;
    if (repeatFirst && n == 0) return frame;
    for (std::size_t i = 0; i < stack.size(); ++i) {
      if (stack[i] == frame) {
        if (repeatAt && i == *repeatAt) return frame;
        if (i + 1 < stack.size()) return stack[i + 1];
        return CrashRegisters{};  // the outermost frame's caller: pc 0 ends the walk
      }
    }
    // A frame outside the script has no known caller. This is a failed step, unlike the zero
    // registers that mark a regular end.
    return std::nullopt;
  }
};

// All three registers grow with the index, as on a real stack walked outwards, so each frame is
// distinct: frame 1 is pc 0x400010, sp 0x7ffc0040, fp 0x7ffc0060.
CrashRegisters frameAt(std::size_t i) { return {0x400000 + 0x10 * i, 0x7ffc0000 + 0x40 * i, 0x7ffc0020 + 0x40 * i}; }

// One module covers the whole script: even frame 199 has pc 0x400C70, well below the module's end
// at 0x500000.
ScriptedCrashedProcess stackOf(std::size_t depth) {
  ScriptedCrashedProcess p;
  for (std::size_t i = 0; i < depth; ++i) p.stack.push_back(frameAt(i));
  p.modules.push_back(
      {0x400000, 0x100000, "/opt/MurmurQuill/bin/mq_crash_child", "00112233445566778899aabbccddeeff0011"});
  return p;
}

// Copies the front frame at the time of the call, so the stack must be filled first. Size, fatal
// flag and parameters keep CrashInput's defaults, which the cases then change one at a time.
CrashInput inputFor(const ScriptedCrashedProcess& p, std::uint32_t code = werRecord::heapCorruption) {
  CrashInput input;
  input.threadId = 4343;
  input.exceptionCode = code;
  input.context = p.stack.empty() ? CrashRegisters{} : p.stack.front();
  return input;
}

// A section as the creator leaves it: zero but for the two texts.
class PreparedSection {
 public:
  PreparedSection() {
    writeRecordText(
        std::span<std::uint8_t, werRecord::textSize>(bytes.data() + werRecord::releaseTextOffset, werRecord::textSize),
        "murmurquill@1.2.3");
  }
  // The opener captures this and its view points into bytes, so the section must outlive the fill
  // and stay where it is. The name is noted before the present check, which records refused
  // openings too.
  CrashSectionOpener opener() {
    return [this](const std::string& name) -> std::optional<CrashSectionView> {
      names.push_back(name);
      if (!present) return std::nullopt;
      return CrashSectionView{bytes.data(), bytes.size(), nullptr};
    };
  }
  // Decodes afresh from the bytes at each call, so it can also be used in the middle of a fill to
  // see what is there so far.
  WerCrashRecord record() const {
    return decodeWerCrashRecord(
        std::span<const std::uint8_t, werRecord::recordSize>(bytes.data(), werRecord::recordSize));
  }
  // Looks at the record area only; the release text lies behind it and would otherwise make every
  // section look written.
  bool untouched() const {
    for (std::size_t i = 0; i < werRecord::recordSize; ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  }
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(werRecord::sectionSize);
  std::vector<std::string> names;
  bool present = true;
};

// Runs the capture without consent or section. The process is taken by reference so that the
// caller can read its step count afterwards.
WerCrashRecord walk(ScriptedCrashedProcess& p, CrashInput input) {
  WerCrashRecord record;
  captureCrashStack(input, p, record, 1766000000);
  return record;
}

// Each case starts from a setup that would be written and changes one thing, so the outcome can
// only come from that change.
TEST(CrashRecordFill, OnlyAFatalHandledCrashWithConsentAndASectionIsWritten) {
  struct Case {
    const char* what;
    std::function<void(CrashInput&, ScriptedCrashedProcess&, PreparedSection&, bool&)> arrange;
    CrashFillOutcome outcome;
    // Pins the order of the checks: fatal flag, code and name are settled before consent is asked,
    // and the section is looked for only after it.
    bool consentAsked;
  };
  const Case cases[] = {
      {"heap corruption", [](auto&, auto&, auto&, auto&) {}, CrashFillOutcome::written, true},
      {"fail fast", [](auto& i, auto&, auto&, auto&) { i.exceptionCode = werRecord::failFast; },
       CrashFillOutcome::written, true},
      {"an access violation", [](auto& i, auto&, auto&, auto&) { i.exceptionCode = 0xC0000005u; },
       CrashFillOutcome::otherCode, false},
      {"not fatal", [](auto& i, auto&, auto&, auto&) { i.fatal = false; }, CrashFillOutcome::notFatal, false},
      {"an input short of the fatal flag", [](auto& i, auto&, auto&, auto&) { i.size = kMinimumInputSize - 1; },
       CrashFillOutcome::noInput, false},
      {"no creation time", [](auto&, auto& p, auto&, auto&) { p.created.reset(); }, CrashFillOutcome::noName, false},
      {"consent off", [](auto&, auto&, auto&, bool& consent) { consent = false; }, CrashFillOutcome::noConsent, true},
      {"no prepared section", [](auto&, auto&, auto& s, auto&) { s.present = false; }, CrashFillOutcome::noSection,
       true},
  };
  for (const auto& c : cases) {
    auto process = stackOf(3);
    auto input = inputFor(process);
    PreparedSection section;
    bool consent = true;
    c.arrange(input, process, section, consent);
    bool asked = false;
    const auto outcome = fillCrashRecord(
        &input, process,
        [&] {
          asked = true;
          return consent;
        },
        section.opener());
    EXPECT_EQ(outcome, c.outcome) << c.what;
    EXPECT_EQ(asked, c.consentAsked) << c.what;
    if (outcome == CrashFillOutcome::written) {
      EXPECT_EQ(checkWerSection(section.bytes), WerRecordCheck::accepted) << c.what;
      ASSERT_EQ(section.names.size(), 1u);
      EXPECT_EQ(section.names[0], werSectionName(kPid, kCreated));
      const auto record = section.record();
      EXPECT_EQ(record.ready, 1u);
      EXPECT_EQ(record.threadId, 4343u);
      EXPECT_EQ(record.exceptionCode, input.exceptionCode);
      // The text was there before the fill and must survive it, since the filler owns only the
      // record area.
      EXPECT_EQ(readRecordText(std::span<const std::uint8_t, werRecord::textSize>(
                    section.bytes.data() + werRecord::releaseTextOffset, werRecord::textSize)),
                "murmurquill@1.2.3");
    } else {
      EXPECT_TRUE(section.untouched()) << c.what;
    }
  }
  // The table always passes the address of an input, so the null input needs a call of its own.
  auto process = stackOf(1);
  PreparedSection section;
  EXPECT_EQ(fillCrashRecord(
                nullptr, process, [] { return true; }, section.opener()),
            CrashFillOutcome::noInput);
}

TEST(CrashRecordFill, ARecordTheProcessWithdrewIsNeverPublished) {
  // The process reports the crash itself once its wait ran out; a record the helper published
  // after that would be a second report of the same crash.
  for (const bool agreed : {true, false}) {
    auto process = stackOf(3);
    auto input = inputFor(process);
    PreparedSection section;
    // Starts as true so that the test also fails if the callback is never run.
    bool readyWhenAsked = true;
    const auto outcome = fillCrashRecord(
        &input, process, [] { return true; }, section.opener(),
        [&] {
          readyWhenAsked = section.record().ready != 0;
          return agreed;
        });
    EXPECT_FALSE(readyWhenAsked) << "asked before the record is published";
    EXPECT_EQ(outcome, agreed ? CrashFillOutcome::written : CrashFillOutcome::withdrawn);
    EXPECT_EQ(section.record().ready, agreed ? 1u : 0u);
    // A withdrawn record is complete except for its ready mark, hence notReady and not the
    // badMagic of a section nobody wrote.
    EXPECT_EQ(checkWerSection(section.bytes), agreed ? WerRecordCheck::accepted : WerRecordCheck::notReady);
  }
}

TEST(CrashRecordFill, ConsentFollowsTheDiagnosticsSwitch) {
  platform::testing::TempFolder dir;
  platform::registry::RegistryHive hive(dir.path() / "registry");
  struct Case {
    const char* what;
    std::optional<std::uint32_t> value;
    bool written;
  };
  // The cases share one hive and nothing removes the value again, so the missing case has to come
  // first. A missing value counts as consent.
  for (const Case& c : {Case{"missing", std::nullopt, true}, Case{"1", 1u, true}, Case{"0", 0u, false}}) {
    if (c.value) {
      ASSERT_EQ(hive.setDword(diagnosticsKey, startupReportsValue, *c.value), platform::win32::success);
    }
    auto process = stackOf(2);
    auto input = inputFor(process);
    PreparedSection section;
    const auto outcome = fillCrashRecord(&input, process, consentCheckFor(hive), section.opener());
    EXPECT_EQ(outcome == CrashFillOutcome::written, c.written) << c.what;
    EXPECT_EQ(section.untouched(), !c.written) << c.what;
  }
}

TEST(CrashRecordFill, TheFastFailCodeComesWithAStackBufferOverrunsFirstParameter) {
  auto process = stackOf(2);
  auto input = inputFor(process, werRecord::stackBufferOverrun);
  auto bare = walk(process, input);
  EXPECT_EQ(bare.hasFastFailCode, 0u);
  EXPECT_EQ(bare.fastFailCode, 0u);
  input.parameterCount = 1;
  // Only the low 32 bits are kept: 0xFFFFFFFF00000002 gives the code 2. The set upper half would
  // show up if the value were carried over whole.
  input.firstParameter = 0xFFFFFFFF00000002ull;
  process.steps = 0;
  const auto gs = walk(process, input);
  EXPECT_EQ(gs.hasFastFailCode, 1u);
  EXPECT_EQ(gs.fastFailCode, 2u);
  // The parameter from the previous walk is still set, so only the changed exception code can
  // explain the missing fast-fail code.
  input.exceptionCode = werRecord::failFast;
  process.steps = 0;
  EXPECT_EQ(walk(process, input).hasFastFailCode, 0u);  // only an overrun carries one
}

TEST(CrashRecordFill, TheWalkKeepsItsLimitsAndStopRules) {
  {
    auto p = stackOf(5);
    // Without modules the walk keeps the failing frame, which needs no reading of the stack, and
    // never calls step.
    p.modulesOpen = false;
    const auto r = walk(p, inputFor(p));
    EXPECT_EQ(r.frameCount, 1u);
    EXPECT_EQ(r.frames[0], frameAt(0).pc);
    EXPECT_EQ(r.moduleCount, 0u);
    EXPECT_EQ(p.steps, 0);
  }
  {
    auto p = stackOf(4);
    // Call 0 returns frame 0 again and calls 1 to 3 reach frames 1 to 3. The repeat is neither
    // stored twice nor taken as the end, so four frames remain.
    p.repeatFirst = true;
    const auto r = walk(p, inputFor(p));
    EXPECT_EQ(r.frameCount, 4u) << "the callers were reached past the repeated first frame";
    EXPECT_EQ(r.frames[3], frameAt(3).pc);
  }
  {
    auto p = stackOf(6);
    // Frames 0, 1 and 2 are stored; the step from frame 2 returns frame 2 itself and the walk
    // stops at three.
    p.repeatAt = 2;
    const auto r = walk(p, inputFor(p));
    EXPECT_EQ(r.frameCount, 3u) << "a later step that stands still ends the walk";
  }
  {
    // Deeper than the record can hold: the innermost frames are kept and the outer ones dropped.
    auto p = stackOf(200);
    const auto r = walk(p, inputFor(p));
    ASSERT_EQ(r.frameCount, werRecord::maxFrames);
    for (std::size_t i = 0; i < werRecord::maxFrames; ++i) ASSERT_EQ(r.frames[i], frameAt(i).pc) << i;
  }
  {
    // Seventy frames, each in a module of its own.
    ScriptedCrashedProcess p;
    for (std::size_t i = 0; i < 70; ++i) {
      // Modules are 0x100000 apart and 0x1000 long, so no two share a frame. Each pc equals its
      // module's base, which also tests the lowest address of a range.
      const CrashRegisters f{0x10000000 + 0x100000 * i, 0x7ffc0000 + 0x40 * i, 0};
      p.stack.push_back(f);
      p.modules.push_back({f.pc, 0x1000, "/lib/libm" + std::to_string(i) + ".so", ""});
    }
    const auto r = walk(p, inputFor(p));
    EXPECT_EQ(r.frameCount, 70u);
    // A full module table does not end the walk: all 70 frames are still recorded. Entries stand
    // in the order in which the walk first met them.
    ASSERT_EQ(r.moduleCount, werRecord::maxModules);
    EXPECT_EQ(r.modules[63].baseAddress, p.stack[63].pc);
    EXPECT_EQ(werModuleText(r.modules[0].imageName), "libm0.so");
  }
  {
    // Frames of one module give it one entry.
    auto p = stackOf(10);
    EXPECT_EQ(walk(p, inputFor(p)).moduleCount, 1u);
  }
}

TEST(CrashRecordFill, ModuleEntriesCarryTheFileNameAndTheBuildIdsFirstSixteenBytes) {
  struct Case {
    const char* what;
    std::string path;
    std::string buildId;
    std::string name;
    // Bytes not listed are zero, so the build id "a1b2" is expected as A1 B2 followed by fourteen
    // zeros. The 36-digit id holds 18 bytes, of which the last two are cut.
    std::array<std::uint8_t, 16> signature;
  };
  // Longer than the name field: 127 characters are expected to remain, which leaves room for the
  // terminating zero.
  const std::string longName(200, 'n');
  const Case cases[] = {
      {"both separators",
       "C:\\opt/mq\\bin/libcore.so",
       "0102030405060708090a0b0c0d0e0f1011",
       "libcore.so",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"a short build id", "/usr/lib/libc.so.6", "a1b2", "libc.so.6", {0xA1, 0xB2}},
      {"no build id", "/usr/lib/libz.so", "", "libz.so", {}},
      {"a long name", "/x/" + longName, "", longName.substr(0, 127), {}},
      {"no separator", "mq_crash_child", "", "mq_crash_child", {}},
  };
  for (const auto& c : cases) {
    const auto entry = crashModuleEntry({0x7f0000000000, 0x5000, c.path, c.buildId});
    EXPECT_TRUE(werModuleNamesTerminated(entry)) << c.what;
    EXPECT_EQ(werModuleText(entry.imageName), c.name) << c.what;
    EXPECT_EQ(werModuleText(entry.pdbName), c.name) << c.what;
    EXPECT_EQ(entry.pdbSignature, c.signature) << c.what;
    EXPECT_EQ(entry.pdbAge, 0u) << c.what;
    EXPECT_EQ(entry.imageSize, 0x5000u) << c.what;
  }
}

}  // namespace
}  // namespace murmurquill::wer
