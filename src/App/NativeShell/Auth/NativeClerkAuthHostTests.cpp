/*
 * Each test builds a HostRig, scripts the browser or breaks a dependency, attaches the host and
 * compares what it left behind: stage lines, milestones, observer states, status files and the
 * scripted page. Time is manual, so deadlines are checked to the millisecond by stepping the clock
 * and the dispatcher queue together. Scripted failures have to be set before the step that meets
 * them, and queued work has to be settled before results are read. Much of the checking turns on
 * the revision, which goes up with each recovery and makes completions of earlier attempts void.
 */
#include "App/NativeShell/Auth/NativeClerkAuthHost.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "platform/core/Thread.h"
#include "platform/core/Uri.h"
#include "platform/crypto/CryptoTestControl.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/winui/HresultError.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using testing::HostRig;
namespace webview = platform::webview;

using platform::testing::readFileBytes;

// Keeps the recording order and repeats, so the result can be compared directly with the stage
// names taken from the log.
std::vector<std::string> milestoneNames(const HostRig& rig) {
  std::vector<std::string> names;
  for (const auto& m : rig.milestones) names.push_back(m.name);
  return names;
}

// ---- start-up ----

TEST(NativeClerkAuthHostTest, AttachReportsStartingOnceAndRecordsTheStartUpStagesInOrder) {
  HostRig rig;
  // This is the answer the page probe will read. Its two counts differ on purpose, so a mix-up of
  // declared (3) and resources (2) shows in the milestone values below.
  rig.pageScript.scriptResult = u"{\"channel\":true,\"declared\":3,\"resources\":2}";
  rig.attach();

  // Start-up passes through thirteen stages but reports state 0 to the observer a single time.
  EXPECT_EQ(rig.observer->states, (std::vector<std::int32_t>{0}));
  const std::vector<std::string> expected = {
      "environment.start",    "environment.ready",  "controller.start",    "controller.initialized_result",
      "controller.ready",     "navigation.start",   "navigation.starting", "dom.loaded",
      "navigation.completed", "page.probe_started", "page.channel",        "page.scripts_declared",
      "page.script_resources"};
  EXPECT_EQ(rig.lines->stages(), expected);
  // Every start-up stage goes to two places, the log and the milestone callback, and both have to
  // agree in content and order. The tag checked next is the host's revision, 0 until a recovery.
  EXPECT_EQ(milestoneNames(rig), expected);
  for (const auto& m : rig.milestones) EXPECT_EQ(m.tag, 0) << m.name;
  EXPECT_EQ(rig.milestones[4].value, 4100);  // controller.ready: the browser process id
  // Indexes follow the expected list: 11 is page.scripts_declared and 12 is page.script_resources.
  // Adding a stage earlier in the list shifts these and the index 4 above.
  EXPECT_EQ(rig.milestones[11].value, 3);
  EXPECT_EQ(rig.milestones[12].value, 2);

  const std::string line = rig.lines->lastLineOf("controller.ready");
  EXPECT_NE(line.find(" pid=" + std::to_string(platform::currentProcessId()) + " tid="), std::string::npos) << line;
  // The elapsed time is 0 because attaching only settles the queue and never moves the manual
  // clock.
  EXPECT_NE(line.find(" revision=0 detail=4100 elapsed_ms=0 debugger=0"), std::string::npos) << line;
  bool versionLine = false;
  for (const auto& l : rig.lines->lines())
    versionLine |= l.ends_with("domain=auth_webview runtime_version=131.0.2903.86\n");
  EXPECT_TRUE(versionLine);

  // The page address is the page file's URL with a fresh 64-hex generation as its fragment.
  const std::u16string url = rig.host->pageUrl();
  const std::string generation = rig.host->generation();
  ASSERT_EQ(generation.size(), 64u);
  EXPECT_EQ(generation.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The page gets its generation through the fragment, which leaves the file part of the URL
  // unchanged from one attempt to the next. Widening the string character by character works
  // because hex digits are ASCII.
  EXPECT_EQ(url, platform::fileUrlFromPath(rig.folder / "assets" / "native-auth.html") + u"#" +
                     std::u16string(generation.begin(), generation.end()));
  ASSERT_TRUE(rig.page());
  EXPECT_EQ(rig.page()->context()->uri(), url);
  ASSERT_TRUE(rig.control());
  EXPECT_EQ(rig.control()->coreWebView2()->source(), url);
}

// The refusal has to come before any side effect: the second element stays empty, no further
// environment is requested and the first control stays in place.
TEST(NativeClerkAuthHostTest, ASecondAttachIsRefusedAndChangesNothing) {
  HostRig rig;
  rig.attach();
  auto first = rig.control();
  auto other = std::make_shared<platform::winui::ContentControl>();
  // A try block is used in place of EXPECT_THROW because the error code matters as well as the
  // type.
  try {
    rig.host->attachHostElement(other);
    FAIL() << "a second attach was accepted";
  } catch (const platform::winui::hresult_error& e) {
    EXPECT_EQ(e.code(), platform::hr::illegalMethodCall);
  }
  rig.settle();
  EXPECT_EQ(rig.observer->states, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(rig.control(), first);
  EXPECT_TRUE(other->content().empty());
  EXPECT_EQ(rig.runtime.environmentsRequested(), 1);
}

TEST(NativeClerkAuthHostTest, TheViewIsLockedDown) {
  HostRig rig;
  rig.attach();
  const auto& settings = rig.control()->coreWebView2()->settings();
  EXPECT_EQ(settings.userAgent, u"MurmurQuill/1.0.15");  // the scripted default names no platform
  EXPECT_FALSE(settings.areDevToolsEnabled);
  EXPECT_FALSE(settings.areDefaultContextMenusEnabled);
  EXPECT_FALSE(settings.areHostObjectsAllowed);
  EXPECT_FALSE(settings.isStatusBarEnabled);
  EXPECT_FALSE(settings.isPasswordAutosaveEnabled);
  EXPECT_FALSE(settings.isGeneralAutofillEnabled);
  EXPECT_TRUE(settings.isScriptEnabled);
  EXPECT_TRUE(settings.isWebMessageEnabled);

  auto page = rig.page();
  auto context = page->context();
  // Once the first load is done, even the page's own address is refused. This reload and the
  // foreign address make up the two cancelled navigations counted below.
  context->navigate(rig.host->pageUrl());  // a reload
  context->navigate(u"https://elsewhere.example/");
  context->openWindow(u"https://elsewhere.example/");
  context->requestPermission(webview::PermissionKind::microphone);
  rig.settle();
  EXPECT_EQ(context->navigationsCancelled(), 2);
  EXPECT_EQ(rig.pages.size(), 1u);
  EXPECT_EQ(context->windowsOpened(), 0);
  EXPECT_EQ(context->lastPermissionState(), webview::PermissionState::deny);
  // Cancelled navigations leave no stage line, so the count stays at the one from start-up.
  EXPECT_EQ(rig.lines->count("navigation.starting"), 1u);
}

// The reports switch controls three separate extras, and each is measured by its own trace: a
// profile stage, a script run in the page and a DevTools method call. The navigation itself has to
// complete either way.
TEST(NativeClerkAuthHostTest, WithStartupReportsOffNoProfileCheckProbeOrExceptionStreamRuns) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    HostRig rig;
    rig.reportsEnabled = enabled;
    // A file where the profile folder should be: only the profile check can notice it.
    std::filesystem::create_directories(rig.folder / "AuthWebView2");
    // The file is named "test" because the rig's profile path ends in the environment name, which
    // defaults to that.
    std::ofstream(rig.folder / "AuthWebView2" / "test") << "x";
    rig.attach();
    EXPECT_EQ(rig.lines->count("controller.profile_is_file"), enabled ? 1u : 0u);
    EXPECT_EQ(rig.lines->count("page.probe_started"), enabled ? 1u : 0u);
    EXPECT_EQ(rig.control()->coreWebView2()->devToolsMethodsCalled().size(), enabled ? 1u : 0u);
    EXPECT_EQ(rig.page()->scripts().size(), enabled ? 1u : 0u);
    EXPECT_EQ(rig.lines->count("navigation.completed"), 1u);
  }
}

// The detail tells which path was a file: 1 for the profile itself, 2 for the EBWebView folder
// inside it. A missing profile is normal and reports nothing.
TEST(NativeClerkAuthHostTest, ProfileInspectionReportsWhatItFinds) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& profile)> prepare;
    const char* stage;
    std::int64_t detail;
  };
  const std::vector<Case> cases = {
      {"missing profile", [](const auto&) {}, nullptr, 0},
      {"profile folder with its browser folder",
       [](const auto& p) { std::filesystem::create_directories(p / "EBWebView"); }, nullptr, 0},
      {"profile is a file",
       [](const auto& p) {
         // The parent has to exist first, since an ofstream does not create folders and would fail
         // without a word, leaving the case with no file to find.
         std::filesystem::create_directories(p.parent_path());
         std::ofstream(p) << "x";
       },
       "controller.profile_is_file", 1},
      {"browser folder is a file",
       [](const auto& p) {
         std::filesystem::create_directories(p);
         std::ofstream(p / "EBWebView") << "x";
       },
       "controller.profile_is_file", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig rig;
    // Preparing after the rig is built is early enough, because the profile is inspected as part
    // of attaching and not when the host is created.
    c.prepare(rig.folder / "AuthWebView2" / "test");
    rig.attach();
    const auto stages = rig.lines->stages();
    // Both profile stages are summed, so a quiet case also fails if the inspection ended in a
    // query error.
    EXPECT_EQ(rig.lines->count("controller.profile_is_file") + rig.lines->count("controller.profile_query_error"),
              c.stage ? 1u : 0u);
    if (c.stage) {
      EXPECT_NE(rig.lines->lastLineOf(c.stage).find(" detail=" + std::to_string(c.detail) + " "), std::string::npos);
    }
  }
}

TEST(NativeClerkAuthHostTest, ProbeFailuresAreRecordedAndDoNotStopTheStart) {
  struct Case {
    const char* name;
    std::u16string result;
    platform::hresult failure;
    std::int64_t detail;
  };
  // The details are HRESULTs printed as signed 32-bit numbers: 0x80070005 becomes -2147024891 and
  // 0x80004005 becomes -2147467259. The second answer is valid JSON, but its channel is a number
  // and the two counts are absent, so it is treated as a general failure.
  for (const Case& c : {Case{"script failure", u"", platform::hr::accessDenied, -2147024891},
                        Case{"unreadable answer", u"{\"channel\":1}", 0, -2147467259}}) {
    SCOPED_TRACE(c.name);
    HostRig rig;
    rig.pageScript.scriptResult = c.result;
    rig.pageScript.scriptFailure = c.failure;
    rig.attach();
    EXPECT_NE(rig.lines->lastLineOf("page.probe_failed").find(" detail=" + std::to_string(c.detail) + " "),
              std::string::npos);
    EXPECT_EQ(rig.lines->count("initialization.failed"), 0u);
  }
}

TEST(NativeClerkAuthHostTest, OnlyTheFirstQualifyingScriptExceptionIsRecorded) {
  HostRig rig;
  rig.attach();
  const std::u16string url = rig.host->pageUrl();
  // Cuts the page URL after its last slash, dropping the file name and fragment. The generation
  // holds hex digits alone, so the fragment cannot contain a later slash.
  const std::u16string folder = url.substr(0, url.rfind(u'/') + 1);
  auto context = rig.page()->context();
  // Line and column are turned into one character each, so both have to lie between 0 and 9. The
  // text is inserted without JSON escaping and must not contain quotes or backslashes.
  auto event = [](const std::u16string& scriptUrl, int line, int column, const std::u16string& text) {
    return u"{\"exceptionDetails\":{\"url\":\"" + scriptUrl + u"\",\"lineNumber\":" +
           std::u16string(1, static_cast<char16_t>(u'0' + line)) + u",\"columnNumber\":" +
           std::u16string(1, static_cast<char16_t>(u'0' + column)) + u",\"text\":\"" + text + u"\"}}";
  };
  // This script lies outside the page's folder, so it is ignored and does not use up the single
  // record. The next event is the one recorded, and the third is dropped although it would
  // qualify.
  context->raiseDevToolsEvent(u"Runtime.exceptionThrown",
                              event(u"https://other.example/app.js", 1, 1, u"TypeError: x"));
  context->raiseDevToolsEvent(u"Runtime.exceptionThrown",
                              event(folder + u"app.js", 9, 4, u"Uncaught (in promise) TypeError: x is undefined"));
  context->raiseDevToolsEvent(u"Runtime.exceptionThrown", event(folder + u"app.js", 2, 2, u"ReferenceError: y"));
  rig.settle();
  EXPECT_EQ(rig.lines->count("page.script_exception"), 1u);
  EXPECT_NE(rig.lines->lastLineOf("page.script_exception").find(" detail=10 "), std::string::npos);
  EXPECT_NE(rig.lines->lastLineOf("page.error_column").find(" detail=5 "), std::string::npos);
  // The kind is recognised as TypeError although the text starts with the prefix for an unhandled
  // promise.
  EXPECT_NE(rig.lines->lastLineOf("page.exception_kind").find(" detail=2 "), std::string::npos);
  // FNV-1a of "app.js", masked to 31 bits.
  std::uint32_t hash = 0x811C9DC5u;
  // The product wraps at 32 bits, as FNV-1a needs. Masking off the top bit then keeps the value
  // non-negative when it is carried as a signed 32-bit milestone.
  for (char c : std::string("app.js")) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  EXPECT_NE(rig.lines->lastLineOf("page.script_id").find(" detail=" + std::to_string(hash & 0x7FFFFFFF) + " "),
            std::string::npos);
  EXPECT_EQ(rig.control()->coreWebView2()->devToolsMethodsCalled(), (std::vector<std::u16string>{u"Runtime.enable"}));
}

TEST(NativeClerkAuthHostTest, AFailingExceptionStreamIsRecorded) {
  HostRig rig;
  // The exception stream is an extra for diagnosis: its failure is recorded with the signed
  // HRESULT, and the page load still completes.
  rig.runtime.script().devToolsFailure = platform::hr::fail;
  rig.attach();
  EXPECT_NE(rig.lines->lastLineOf("page.exception_stream").find(" detail=-2147467259 "), std::string::npos);
  EXPECT_EQ(rig.lines->count("navigation.completed"), 1u);
}

// ---- failures ----

TEST(NativeClerkAuthHostTest, NoReadinessWithin35SecondsFailsWritesTheReportAndRecovers) {
  // Loading the page does not count as readiness. The navigation has completed by the end of
  // attach, yet the host still fails at exactly 35000 ms, and not at 34999, because nothing ever
  // reported through the bridge.
  HostRig rig;
  rig.attach();
  const std::string firstGeneration = rig.host->generation();
  rig.advance(34999ms);
  EXPECT_EQ(rig.lines->count("initialization.failed"), 0u);
  rig.advance(1ms);
  ASSERT_EQ(rig.lines->count("initialization.failed"), 1u);
  // 2147943860 is 0x800705B4, the HRESULT form of the Windows timeout error 1460. This stage
  // prints it unsigned, unlike the signed details of the probe stages.
  EXPECT_NE(rig.lines->lastLineOf("initialization.failed").find(" revision=0 detail=2147943860 elapsed_ms=35000 "),
            std::string::npos);
  const auto report = nlohmann::json::parse(readFileBytes(rig.statusFolder() / "auth-host-failure.json"));
  EXPECT_EQ(report, (nlohmann::json{{"debuggerAttached", false},
                                    {"elapsedMs", 35000},
                                    {"hresult", 2147943860u},
                                    {"processId", platform::currentProcessId()},
                                    {"revision", 0},
                                    {"stage", "bridge"},
                                    {"surfaceLoaded", false},
                                    {"threadId", platform::currentThreadId()}}));
  // Compares the raw bytes as well, so the file has to be compact JSON with keys in alphabetical
  // order and nothing after the closing brace.
  EXPECT_EQ(readFileBytes(rig.statusFolder() / "auth-host-failure.json"), report.dump());
  EXPECT_EQ(rig.lines->count("recovery.start"), 1u);
  // Giving up the old attempt happens at once: state 0 is reported again, the revision and
  // generation change, and the old control is closed and taken out of the container. Just the new
  // attempt waits for the delay.
  EXPECT_EQ(rig.observer->states, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(rig.host->revision(), 1u);
  EXPECT_NE(rig.host->generation(), firstGeneration);
  EXPECT_TRUE(rig.container->content().empty());
  ASSERT_EQ(rig.runtime.controls().size(), 1u);
  EXPECT_TRUE(rig.runtime.controls()[0]->isClosed());

  // The first recovery delay is one second: nothing is requested after 999 ms, and the next
  // millisecond requests the second environment.
  rig.advance(999ms);
  EXPECT_EQ(rig.runtime.environmentsRequested(), 1);
  rig.advance(1ms);
  EXPECT_EQ(rig.runtime.environmentsRequested(), 2);
  EXPECT_EQ(rig.pages.size(), 2u);
  EXPECT_EQ(rig.page()->context()->uri(), rig.host->pageUrl());
  EXPECT_NE(rig.lines->lastLineOf("navigation.completed").find(" revision=1 "), std::string::npos);
  // Milestones of the new attempt carry its revision as their tag.
  EXPECT_EQ(rig.milestones.back().tag, 1);
}

TEST(NativeClerkAuthHostTest, RecoveriesWaitOneThreeAndTenSecondsAndAFourthStopsTheHost) {
  HostRig rig;
  rig.attach();
  const std::array<int, 3> delays = {1, 3, 10};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The 35 second limit starts afresh with each attempt and not at the failure before it.
    // Otherwise the second failure would come early and the exact delay checks below would not
    // hold.
    rig.advance(35000ms);
    ASSERT_EQ(rig.lines->count("recovery.start"), static_cast<std::size_t>(i + 1));
    rig.advance(std::chrono::milliseconds(delays[i] * 1000 - 1));
    EXPECT_EQ(rig.runtime.environmentsRequested(), i + 1);
    rig.advance(1ms);
    EXPECT_EQ(rig.runtime.environmentsRequested(), i + 2);
  }
  rig.advance(35000ms);
  EXPECT_TRUE(rig.host->isClosed());
  // The zeros are the first start, the three recoveries and one more from the fourth failure,
  // which still reports 0 before the final 3.
  EXPECT_EQ(rig.observer->states, (std::vector<std::int32_t>{0, 0, 0, 0, 0, 3}));
  rig.advance(60000ms);
  // One first attempt and three recoveries give four environments, and another minute adds none,
  // so state 3 is final.
  EXPECT_EQ(rig.runtime.environmentsRequested(), 4);
  EXPECT_EQ(rig.lines->count("initialization.failed"), 4u);
}

TEST(NativeClerkAuthHostTest, BrowserProcessFailuresOfTheFirstFourKindsRecoverOthersAreOnlyRecorded) {
  struct Case {
    webview::ProcessFailedKind kind;
    bool recovers;
  };
  for (const Case& c : {Case{webview::ProcessFailedKind::browserProcessExited, true},
                        Case{webview::ProcessFailedKind::renderProcessExited, true},
                        Case{webview::ProcessFailedKind::renderProcessUnresponsive, true},
                        Case{webview::ProcessFailedKind::frameRenderProcessExited, true},
                        Case{webview::ProcessFailedKind::utilityProcessExited, false},
                        Case{webview::ProcessFailedKind::gpuProcessExited, false}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    HostRig rig;
    rig.attach();
    // The exit code is 0xC0000005, the Windows access violation status, as a signed number. Kind
    // and exit code are recorded for every case here, whether or not the host recovers.
    rig.page()->context()->failProcess(c.kind, -1073741819);
    rig.settle();
    EXPECT_NE(rig.lines->lastLineOf("process.failed").find(" detail=" + std::to_string(static_cast<int>(c.kind)) + " "),
              std::string::npos);
    EXPECT_NE(rig.lines->lastLineOf("process.exit").find(" detail=-1073741819 "), std::string::npos);
    EXPECT_EQ(rig.lines->count("recovery.start"), c.recovers ? 1u : 0u);
    EXPECT_EQ(rig.host->revision(), c.recovers ? 1u : 0u);
  }
}

TEST(NativeClerkAuthHostTest, FailedStartUpStepsEndWithTheStageTheyReached) {
  struct Case {
    const char* name;
    std::function<void(webview::WebViewRuntimeScript&)> script;
    const char* stage;
    std::uint32_t hresult;
    std::vector<const char*> stages;
    bool controlClosed;
  };
  // Each case breaks one step of start-up. The stage in the report is the broad step, environment
  // or controller, while the listed log stages show how far inside it the host got. The last flag
  // is checked only if a control was made.
  const std::vector<Case> cases = {
      {"environment",
       [](auto& s) { s.environmentResult = platform::hr::accessDenied; },
       "environment",
       0x80070005u,
       {},
       true},
      {"ensure core",
       [](auto& s) { s.ensureResult = platform::hr::outOfMemory; },
       "controller",
       0x8007000Eu,
       {"controller.initialized_result", "controller.ensure_failed", "controller.error_frames"},
       false},
      {"core missing",
       [](auto& s) { s.coreMissing = true; },
       "controller",
       0x8000FFFFu,
       {"controller.initialized_result", "controller.core_missing"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig rig;
    c.script(rig.runtime.script());
    std::filesystem::create_directories(rig.statusFolder());  // the report's folder is never made
    rig.attach();
    auto control = rig.runtime.controls().empty() ? nullptr : rig.runtime.controls()[0];
    ASSERT_EQ(rig.lines->count("initialization.failed"), 1u);
    EXPECT_NE(rig.lines->lastLineOf("initialization.failed").find(" detail=" + std::to_string(c.hresult) + " "),
              std::string::npos);
    const auto report = nlohmann::json::parse(readFileBytes(rig.statusFolder() / "auth-host-failure.json"));
    EXPECT_EQ(report["stage"], c.stage);
    EXPECT_EQ(report["hresult"], c.hresult);
    for (const char* stage : c.stages) EXPECT_EQ(rig.lines->count(stage), 1u) << stage;
    EXPECT_EQ(rig.lines->count("recovery.start"), 1u);
    // While the core was being made the control is released without being closed.
    if (control) {
      EXPECT_EQ(control->isClosed(), c.controlClosed);
    }
  }
  HostRig rig;
  rig.runtime.script().ensureResult = platform::hr::fail;
  rig.attach();
  // The same kind of result is logged in two forms: signed here, unsigned in initialization.failed
  // above. The error frames stage is written even when its detail is 0.
  EXPECT_NE(rig.lines->lastLineOf("controller.ensure_failed").find(" detail=-2147467259 "), std::string::npos);
  EXPECT_NE(rig.lines->lastLineOf("controller.error_frames").find(" detail=0 "), std::string::npos);
}

TEST(NativeClerkAuthHostTest, AFailingRandomGeneratorDuringRecoveryStopsTheHost) {
  HostRig rig;
  rig.attach();
  {
    // The fault is set after attaching because creating a host needs the generator too. A recovery
    // needs a fresh generation, and without one the host closes instead of trying again. Settling
    // inside the block keeps the fault active while the failure is handled.
    platform::crypto::ScopedCryptoFault fault(platform::crypto::CryptoFault::failed);
    rig.page()->context()->failProcess(webview::ProcessFailedKind::browserProcessExited, 1);
    rig.settle();
  }
  EXPECT_TRUE(rig.host->isClosed());
  EXPECT_EQ(rig.observer->states.back(), 3);
}

TEST(NativeClerkAuthHostTest, ConstructionRefusesUnknownEnvironmentsAndAFailingGenerator) {
  platform::winui::testing::UiThread ui;
  ThreadSerialExecutor worker;
  // The unknown name is tried before the crypto fault exists, so this refusal can come from the
  // name alone. The paths are never used.
  EXPECT_THROW(NativeClerkAuthHost::create(platform::winui::DispatcherQueue::getForCurrentThread(), worker, "a", "b/c",
                                           "d", "staging", -1),
               std::invalid_argument);
  platform::crypto::ScopedCryptoFault fault(platform::crypto::CryptoFault::failed);
  try {
    NativeClerkAuthHost::create(platform::winui::DispatcherQueue::getForCurrentThread(), worker, "a", "b/c", "d",
                                "test", -1);
    FAIL() << "created without a generation";
  } catch (const platform::winui::hresult_error& e) {
    EXPECT_EQ(e.code(), platform::hr::fail);
  }
}

// ---- the revision invariant ----

TEST(NativeClerkAuthHostTest, CompletionsOfAnOlderRevisionChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(webview::WebViewRuntimeScript&)> hold;
    const char* staleStage;
  };
  const std::vector<Case> cases = {
      {"environment", [](auto& s) { s.holdEnvironment = true; }, "environment.ready"},
      {"core", [](auto& s) { s.holdEnsureCore = true; }, "controller.ready"},
      {"probe and exception stream", [](auto& s) { s.holdScripts = true; }, "page.probe_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig rig;
    c.hold(rig.runtime.script());
    // Both failures are set so that a stale completion would have something to record. A version
    // of the host that ignored the revision would then write page.probe_failed and be caught.
    rig.pageScript.scriptFailure = platform::hr::fail;
    rig.runtime.script().devToolsFailure = platform::hr::fail;
    rig.attach();
    // Without a held completion the rest of the case would pass without testing anything.
    ASSERT_GT(rig.runtime.heldCount(), 0u);
    rig.advance(35000ms);  // readiness fails: revision 1
    ASSERT_EQ(rig.host->revision(), 1u);
    // The holds are lifted while the recovery is still waiting out its one second delay, so what
    // is released next belongs to revision 0. No time passes after the snapshot, so the new
    // attempt cannot add stages of its own.
    rig.runtime.script().holdEnvironment = rig.runtime.script().holdEnsureCore = rig.runtime.script().holdScripts =
        false;
    const auto before = rig.lines->stages();
    rig.runtime.releaseHeld();
    rig.settle();
    EXPECT_EQ(rig.lines->stages(), before);
    EXPECT_EQ(rig.lines->count(c.staleStage), 0u);
    if (std::string(c.name) == "core") {
      // The core that came too late is closed at once.
      EXPECT_TRUE(rig.runtime.controls()[0]->isClosed());
    }
  }
}

TEST(NativeClerkAuthHostTest, ABackgroundProfileCheckOfAnOlderRevisionRecordsNothing) {
  HostRig rig;
  std::vector<std::function<void()>> jobs;
  // The rig's own host runs background jobs at once, which leaves no gap for a recovery. It is
  // replaced by one whose jobs are stored, so the test decides when the check runs. The rig's
  // observer is not added to the new host.
  rig.host.reset();
  NativeClerkAuthHostOptions options;
  options.recordMilestone = [&](std::string_view name, std::int32_t value, std::int32_t tag) {
    rig.milestones.push_back({std::string(name), value, tag});
  };
  options.startupReportsEnabled = [] { return true; };
  options.runInBackground = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
  rig.host = NativeClerkAuthHost::create(platform::winui::DispatcherQueue::getForCurrentThread(), rig.worker,
                                         rig.folder / "assets", rig.folder / "AuthWebView2" / "test", rig.folder.path(),
                                         "test", -1, std::move(options));
  std::filesystem::create_directories(rig.folder / "AuthWebView2");
  std::ofstream(rig.folder / "AuthWebView2" / "test") << "x";
  rig.attach();
  ASSERT_EQ(jobs.size(), 1u);
  rig.page()->context()->failProcess(webview::ProcessFailedKind::browserProcessExited, 1);
  rig.settle();
  ASSERT_EQ(rig.host->revision(), 1u);
  // The check runs late, after the revision has moved to 1. The file is still in the way of the
  // profile folder, so the revision alone keeps the stage from being recorded.
  jobs[0]();
  rig.settle();
  EXPECT_EQ(rig.lines->count("controller.profile_is_file"), 0u);
}

// ---- shutdown ----

TEST(NativeClerkAuthHostTest, ShutdownIsFinalStopsTheTimersAndReleasesTheView) {
  HostRig rig;
  rig.attach();
  auto control = rig.control();
  rig.host->shutdown();
  // A repeated shutdown has to be harmless, and the rig's destructor relies on that too, since it
  // shuts the host down once more.
  rig.host->shutdown();
  EXPECT_TRUE(rig.host->isClosed());
  EXPECT_FALSE(rig.host->isCurrent(0));
  EXPECT_TRUE(control->isClosed());
  EXPECT_TRUE(rig.container->content().empty());
  const auto before = rig.lines->stages();
  // Two minutes outlast the 35 second limit and the longest recovery delay of 10 seconds, so a
  // timer left running would show up as a new stage.
  rig.advance(120000ms);
  EXPECT_EQ(rig.lines->stages(), before);
  // A requested shutdown reports no state, unlike running out of recoveries, which ends with 3.
  EXPECT_EQ(rig.observer->states, (std::vector<std::int32_t>{0}));
  EXPECT_FALSE(rig.host->takeRestoreRequest());
}

// A control whose core is still being made is taken out of the container but not closed. When the
// core arrives afterwards, the closed host ignores it and records no controller.ready.
TEST(NativeClerkAuthHostTest, ShutdownWhileTheCoreIsBeingMadeLeavesTheControlOpen) {
  HostRig rig;
  rig.runtime.script().holdEnsureCore = true;
  rig.attach();
  auto control = rig.runtime.controls().at(0);
  rig.host->shutdown();
  EXPECT_FALSE(control->isClosed());
  EXPECT_TRUE(rig.container->content().empty());
  // Resetting the whole script also clears the hold, before the held completion is let through.
  rig.runtime.script() = {};
  rig.runtime.releaseHeld();
  rig.settle();
  EXPECT_EQ(rig.lines->count("controller.ready"), 0u);
}

// The view belongs to the UI thread, so a shutdown elsewhere marks the host closed but leaves the
// control open and in its container. Browser events that arrive later are ignored because the host
// is closed.
TEST(NativeClerkAuthHostTest, ShutdownOnAnotherThreadClosesTheHostButLeavesTheView) {
  HostRig rig;
  rig.attach();
  auto control = rig.control();
  std::thread([&] { rig.host->shutdown(); }).join();
  EXPECT_TRUE(rig.host->isClosed());
  EXPECT_FALSE(control->isClosed());
  EXPECT_EQ(rig.control(), control);
  rig.page()->context()->failProcess(webview::ProcessFailedKind::browserProcessExited, 1);
  rig.settle();
  EXPECT_EQ(rig.lines->count("process.failed"), 0u);
}

TEST(NativeClerkAuthHostTest, ObserversAreAddedOnceAndCallsOnTheUiThreadAreRefused) {
  HostRig rig;
  // The rig already added this observer, so a second attempt yields an unconnected connection. An
  // observer that no longer exists is turned away in the same way, without an exception.
  EXPECT_FALSE(rig.host->addObserver(rig.observer).isConnected());
  EXPECT_FALSE(rig.host->addObserver(std::weak_ptr<INativeClerkHostObserver>()).isConnected());
  try {
    rig.host->call("getToken", nullptr, {});
    FAIL() << "a call on the UI thread was accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Clerk operations require a worker");
  }
}

// ---- diagnostics ----

TEST(NativeClerkAuthHostTest, DiagnosticsAreCleanedLoggedWrittenAndObserved) {
  HostRig rig;
  rig.attach();
  // Drops the start-up milestones so that index 0 below is the diagnostic's own.
  rig.milestones.clear();
  // The unknown field is removed before the diagnostic goes anywhere: the file, the log line and
  // the observer all get the cleaned form. The phase also serves as the milestone name.
  rig.host->recordAuthDiagnostic(nlohmann::json{{"phase", "bootstrap.started"}, {"requestId", 7}, {"extra", "x"}});
  EXPECT_EQ(readFileBytes(rig.statusFolder() / "auth-diagnostic.json"),
            "{\"phase\":\"bootstrap.started\",\"requestId\":7}");
  ASSERT_EQ(rig.milestones.size(), 1u);
  EXPECT_EQ(rig.milestones[0].name, "bootstrap.started");
  bool logged = false;
  for (const auto& l : rig.lines->lines()) {
    logged |=
        l.ends_with("domain=auth_webview revision=0 diagnostic={\"phase\":\"bootstrap.started\",\"requestId\":7}\n");
  }
  EXPECT_TRUE(logged);
  ASSERT_EQ(rig.observer->diagnostics.size(), 1u);
  EXPECT_EQ(rig.observer->diagnostics[0].phase, "bootstrap.started");
  EXPECT_EQ(rig.observer->diagnostics[0].requestId, 7u);

  // The recognised entry in codes replaces the given providerCode "other", and the codes list
  // itself is not passed on. The phase initialize.complete also moves the host to state 2.
  rig.host->recordAuthDiagnostic(nlohmann::json{{"phase", "initialize.complete"},
                                                {"codes", {"origin_authorization_headers_conflict"}},
                                                {"providerCode", "other"}});
  // The file holds the latest diagnostic alone, as each one overwrites the one before.
  EXPECT_EQ(readFileBytes(rig.statusFolder() / "auth-diagnostic.json"),
            "{\"phase\":\"initialize.complete\",\"providerCode\":\"origin_authorization_headers_conflict\"}");
  EXPECT_EQ(rig.observer->diagnostics.back().providerCode, "origin_authorization_headers_conflict");
  EXPECT_EQ(rig.observer->states, (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(milestoneNames(rig), (std::vector<std::string>{"bootstrap.started", "initialize.complete"}));

  // A diagnostic that is not a JSON object is dropped without an exception, so the observer still
  // has two.
  rig.host->recordAuthDiagnostic(nlohmann::json::array({1, 2}));
  EXPECT_EQ(rig.observer->diagnostics.size(), 2u);
}

}  // namespace
}  // namespace murmurquill
