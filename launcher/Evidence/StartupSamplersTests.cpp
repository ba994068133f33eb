/*
 * Checks the start-up samplers by comparing the JSON they return with exact expected values. The
 * thread tests store a made-up capture in a scripted inspector under one pid and sample that pid,
 * so limits, frame details and error codes do not depend on the machine. The window test puts a
 * model of windows and answer delays in place for its own scope. The web-view tests mix the two
 * worlds: real child processes in a real job, with scripted thread stacks. The live test forks a
 * child, waits for its signal and samples it through the system inspector.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "launcher/Evidence/EvidenceTestSupport.h"
#include "launcher/Evidence/StartupSamplers.h"
#include "platform/crash/ThreadStacks.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/JobObject.h"
#include "platform/winmsg/ProcessWindows.h"

namespace murmurquill::launcher {
namespace {

using namespace evidence_test;
using namespace std::chrono_literals;
namespace crash = platform::crash;

constexpr std::uint32_t samplePid = 4321;

crash::InspectedModule moduleAt(std::string path, std::uint64_t base, std::string buildId = {}) {
  crash::InspectedModule module;
  module.path = std::move(path);
  module.base = base;
  module.size = 0x10000;
  module.buildId = std::move(buildId);
  return module;
}

// The capture is filed under samplePid, so a test has to sample that pid to get it back.
crash::ScriptedProcessInspector inspectorWith(crash::ProcessCapture capture) {
  crash::ScriptedProcessInspector inspector;
  inspector.processes[samplePid].capture = std::move(capture);
  return inspector;
}

TEST(ProcessSampler, KeepsWithinItsLimits) {
  crash::ProcessCapture many;
  // Thread ids start at 1, so after the cut to 256 the entry at index 255 must be thread 256: the
  // first threads are kept, in their order.
  for (std::uint32_t tid = 1; tid <= 300; ++tid) many.threads.push_back({tid, {0x1000}});
  auto inspector = inspectorWith(many);
  json sample = captureProcessThreads(inspector, samplePid);
  EXPECT_EQ(sample["threads"].size(), 256u);
  EXPECT_EQ(sample["threads"][255]["tid"], 256);
  // Reaching a limit is a normal result and must not show up as an error.
  for (const char* key : {"walk_error", "capture_error", "symbols_error"}) EXPECT_FALSE(sample.contains(key)) << key;

  // One thread of 100 frames tests the frame limit apart from the thread limit.
  crash::ProcessCapture deep;
  deep.threads.push_back({1, std::vector<std::uint64_t>(100, 0x2000)});
  inspector = inspectorWith(deep);
  EXPECT_EQ(captureProcessThreads(inspector, samplePid)["threads"][0]["frames"].size(), 40u);
}

TEST(ProcessSampler, FramesCarryTheirModuleAndItsDebugIdentity) {
  crash::ProcessCapture capture;
  // The build id has 20 bytes, and the GUID takes the first 16 in the order they are written:
  // "0a1b2c3d" becomes "0A1B2C3D" with no byte swapping, and the trailing "aabbccdd" is dropped.
  capture.modules = {moduleAt("/opt/mq/MurmurQuill.exe", 0x400000, "0a1b2c3d4e5f60718293a4b5c6d7e8f9aabbccdd"),
                     moduleAt("/opt/mq/plain.so", 0x500000), moduleAt("/opt/mq/odd-\xff.so", 0x600000)};
  // One address for each module and one outside them all. The first gives rva 0x401234 - 0x400000
  // = 0x1234.
  capture.threads.push_back({9, {0x401234, 0x500010, 0x7fff0000, 0x600001}});
  auto inspector = inspectorWith(capture);
  const json frames = captureProcessThreads(inspector, samplePid)["threads"][0]["frames"];
  EXPECT_EQ(frames[0], json({{"pc", "0x401234"},
                             {"module", "MurmurQuill.exe"},
                             {"rva", 0x1234},
                             {"image_size", 0x10000},
                             {"pdb_guid", "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"},
                             {"pdb_age", 1}}));
  EXPECT_EQ(frames[1], json({{"pc", "0x500010"}, {"module", "plain.so"}, {"rva", 0x10}, {"image_size", 0x10000}}));
  // An address that no module covers keeps its "pc" and gets no other key.
  EXPECT_EQ(frames[2], json({{"pc", "0x7fff0000"}}));
  EXPECT_EQ(frames[3]["module"], "odd-?.so");
  // dump() throws on a string that is not valid UTF-8, so this fails if the 0xff byte of the file
  // name gets through.
  EXPECT_NO_THROW((void)json(frames).dump());
}

TEST(ProcessSampler, FailuresBecomeErrorKeys) {
  struct Case {
    const char* title;
    crash::ProcessCapture capture;
    std::optional<std::size_t> walkFailsAfter;
    json expectedKeys;  // the sample without "pid" and "threads"
    std::size_t threads;
  };
  crash::ProcessCapture threeThreads;
  threeThreads.threads = {{1, {0x10}}, {2, {0x20}}, {3, {0x30}}};
  // A refused clone is no end: the threads are still read, from live memory, and the error is
  // reported beside them.
  auto cloneRefused = threeThreads;
  cloneRefused.cloneError = 0x80070005u;
  // With the capture itself failed there was no memory to read, so "memory_source" is expected to
  // be absent.
  crash::ProcessCapture captureFailed;
  captureFailed.cloneError = 5;
  captureFailed.captureError = 5;
  // The capture holds three threads, yet none is expected in the sample once the symbols fail.
  auto symbolsFailed = threeThreads;
  symbolsFailed.cloned = true;
  symbolsFailed.symbolsError = 126;
  auto cloned = threeThreads;
  cloned.cloned = true;
  const Case cases[] = {
      {"clone refused", cloneRefused, std::nullopt, {{"clone_error", 0x80070005u}, {"memory_source", "live"}}, 3},
      {"capture failed", captureFailed, std::nullopt, {{"clone_error", 5}, {"capture_error", 5}}, 0},
      {"no symbols", symbolsFailed, std::nullopt, {{"memory_source", "snapshot"}, {"symbols_error", 126}}, 0},
      {"walk fails part way", cloned, 2, {{"memory_source", "snapshot"}, {"walk_error", 87}}, 2},
  };
  // In the last case the walk stops after two of three threads; those two stay in the sample next
  // to "walk_error".
  for (const auto& c : cases) {
    auto inspector = inspectorWith(c.capture);
    inspector.processes[samplePid].walkFailsAfter = c.walkFailsAfter;
    // The code is set in every case but expected in just the one that has walkFailsAfter, so a
    // code alone must not count as a failure.
    inspector.processes[samplePid].walkErrorCode = 87;
    json sample = captureProcessThreads(inspector, samplePid);
    EXPECT_EQ(sample["pid"], samplePid) << c.title;
    EXPECT_EQ(sample["threads"].size(), c.threads) << c.title;
    // With the two keys checked above removed, the comparison covers all that is left and also
    // catches a key nobody expected.
    sample.erase("pid");
    sample.erase("threads");
    EXPECT_EQ(sample, c.expectedKeys) << c.title;
  }
}

TEST(WindowProbe, ProbesEachWindowThreadOnceAndTakesTheWaitChainsOfTheSilentOnes) {
  // Thread 10 owns three windows and must give one entry. The window of process 999 and the one
  // with thread 0 must give none.
  platform::winmsg::ScopedProcessWindows::Model model;
  model.windows = {{1, 10, samplePid}, {2, 10, samplePid}, {3, 10, samplePid}, {4, 11, samplePid},
                   {5, 12, 999},       {6, 13, samplePid}, {7, 0, samplePid}};
  // 100 ms is within the 250 ms a probe waits. A 10 s delay and no answer at all must look the
  // same in the result.
  model.answerDelay[10] = 100ms;
  model.answerDelay[11] = 10s;
  model.answerDelay[13] = std::nullopt;
  const platform::winmsg::ScopedProcessWindows windows(model);
  auto inspector = inspectorWith({});
  crash::WaitChain chain;
  chain.cycle = true;
  // The middle node has no thread id, so its "tid" key must be left out and not written as null.
  chain.nodes = {{8, 2, 11u}, {1, 2, std::nullopt}, {8, 2, 10u}};
  // Thread 13 is silent too but has no scripted chain, which must give an empty chain and not an
  // error.
  inspector.processes[samplePid].waitChains[11] = chain;
  const json probe = probeWindowThreads(inspector, samplePid);
  EXPECT_EQ(probe, json::parse(R"({
    "10": "responded",
    "11": {"probe_error": 1460, "wait_chain": {"cycle": true, "nodes": [
      {"type": 8, "status": 2, "tid": 11}, {"type": 1, "status": 2}, {"type": 8, "status": 2, "tid": 10}]}},
    "13": {"probe_error": 1460, "wait_chain": {"cycle": false, "nodes": []}}
  })"));
  // The real inspector has no wait chains on this desktop.
  EXPECT_EQ(captureWaitChain(*crash::systemProcessInspector(), samplePid, 11), json({{"error", 50}}));
}

class WebViewSampler : public ::testing::Test {
 protected:
  // Runs a real program under the path the test chooses, because the sampler goes by a member's
  // executable name and folder. The check is not a fatal one, as a fatal gtest assertion cannot be
  // used in a function that returns a value.
  std::unique_ptr<platform::process::ChildProcess> startCopy(const fs::path& image) {
    fs::create_directories(image.parent_path());
    fs::copy_file("/bin/sleep", image, fs::copy_options::overwrite_existing);
    platform::process::ChildProcessOptions options;
    options.program = image;
    options.arguments = {"60"};
    // The copies sleep for 60 s; this ends them with the test.
    options.killOnDestroy = true;
    auto child = platform::process::ChildProcess::start(options);
    EXPECT_TRUE(child);
    return child;
  }
  ScratchRoot scratch;
};

TEST_F(WebViewSampler, SamplesTheWebViewMembersOfTheJob) {
  auto job = platform::process::JobObject::create(u"Local\\MurmurQuill.Runtime.webview-" +
                                                  std::u16string(u"0123456789abcdef"));
  ASSERT_TRUE(job);
  auto application = startCopy(scratch.path() / "app" / "MurmurQuill.exe");
  auto first = startCopy(scratch.path() / "120.0.2210.91" / "msedgewebview2.exe");
  // Neither this program nor the application is a web view: both count in "job_members" but get no
  // process sample.
  auto other = startCopy(scratch.path() / "tools" / "helper.exe");
  // The mixed-case name must still match, and the folder "12a" is no version, so it must not
  // replace the one found from the first process.
  auto second = startCopy(scratch.path() / "12a" / "MSEdgeWebView2.EXE");
  for (auto* child : {application.get(), first.get(), other.get(), second.get()}) ASSERT_TRUE(job->assign(child->id()));
  crash::ScriptedProcessInspector inspector;
  inspector.processes[first->id()].capture.threads = {{1, {0x10}}};
  inspector.processes[second->id()].capture.threads = {{2, {0x20}}};
  json webview = json::object();
  int progress = 0;
  collectWebViewProcesses(inspector, *job, application->id(), webview, [&] { ++progress; });
  EXPECT_EQ(webview["job_members"], 4);
  ASSERT_EQ(webview["processes"].size(), 2u);
  EXPECT_EQ(webview["processes"][0]["pid"], first->id());
  EXPECT_EQ(webview["processes"][1]["pid"], second->id());
  EXPECT_EQ(webview["runtime_version"], "120.0.2210.91");
  EXPECT_EQ(webview["complete"], true);
  // One call after the count and one for each of the two web views makes three.
  EXPECT_EQ(progress, 3);

  // A progress step that fails ends the enumeration before it is complete.
  json stopped = json::object();
  // The very first call throws, the one after the count, and the exception has to arrive here with
  // its type unchanged.
  EXPECT_THROW(collectWebViewProcesses(inspector, *job, application->id(), stopped,
                                       [] { throw std::runtime_error("startup snapshot write failed"); }),
               std::runtime_error);
  EXPECT_FALSE(stopped.contains("complete"));
}

// The body of the child the real inspector samples: it says where it is, then waits here.
[[gnu::noinline]] void sitInKnownFunction(int ready) {
  // The function is kept from being inlined so that it has an address and a stack frame of its own
  // for the test to find.
  const char byte = 1;
  (void)!::write(ready, &byte, 1);
  // pause() returns when a signal handler has run, so the loop keeps the child inside this
  // function.
  for (;;) ::pause();
}

TEST(SystemProcessInspector, FindsTheFunctionALiveProcessIsBlockedIn) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    // This does not return, so the child never goes on into the rest of the test; the parent kills
    // it.
    sitInKnownFunction(pipeFds[1]);
  }
  ::close(pipeFds[1]);
  char byte = 0;
  // Blocks until the child has reached the function. As the parent has closed its own write end, a
  // child that dies early makes this read return 0 and fail, not hang.
  ASSERT_EQ(::read(pipeFds[0], &byte, 1), 1);
  ::close(pipeFds[0]);
  const auto inspector = crash::systemProcessInspector();
  // The child may still be on its way from the write into the wait: look until it is there.
  json sample;
  bool found = false;
  // A forked child has the same memory layout, so the parent's address of the function holds for
  // the child too.
  const auto start = reinterpret_cast<std::uint64_t>(&sitInKnownFunction);
  for (int attempt = 0; attempt < 50 && !found; ++attempt) {
    sample = captureProcessThreads(*inspector, static_cast<std::uint32_t>(child));
    for (const auto& frame : sample["threads"][0]["frames"]) {
      const auto pc = std::stoull(frame["pc"].get<std::string>(), nullptr, 16);
      // The 4096 bytes after the entry are taken as the function's range. The entry itself is left
      // out, since a frame waiting in a call lies past it.
      if (pc > start && pc < start + 4096) {
        found = true;
        EXPECT_EQ(frame["module"], fs::path(platform::process::currentExecutablePath()).filename().string());
        EXPECT_TRUE(frame.contains("pdb_guid"));
      }
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(found) << sample.dump();
  EXPECT_EQ(sample["memory_source"], "live");
  EXPECT_EQ(sample["clone_error"], 50);
}

TEST(ElfBuildId, ReadsTheNoteAndRefusesDamagedImages) {
  // The first 64 KiB are enough here: the headers and the build id note are expected within them.
  const std::string self = readAll(platform::process::currentExecutablePath()).substr(0, 65536);
  const std::string id = crash::elfBuildId(self);
  EXPECT_GE(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Nothing at all, just the 16 identification bytes, and one byte less than the 64-byte ELF
  // header.
  for (std::size_t cut : {std::size_t{0}, std::size_t{16}, std::size_t{63}})
    EXPECT_EQ(crash::elfBuildId(self.substr(0, cut)), "");
  std::string damaged = self;
  damaged[4] = 1;  // a 32-bit class
  EXPECT_EQ(crash::elfBuildId(damaged), "");
}

}  // namespace
}  // namespace murmurquill::launcher
