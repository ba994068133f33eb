/*
 * Runs the launcher's activation and link servers on real pipes, with the test process as both
 * server and client, and checks the request parsers, the argument filter and the reaping of
 * forwarded processes beside them. A pipe test starts a server, sends it requests and stops it;
 * the activation tests then compare what their handlers recorded under a mutex. Refusals are
 * judged by the missing answer, by the log text or by what the handlers did not get.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "launcher/Core/ForwardedStarts.h"
#include "launcher/Core/LauncherLog.h"
#include "launcher/Core/LauncherNames.h"
#include "launcher/Core/LinkServers.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/ipc/MessagePipe.h"
#include "platform/ipc/NamedPipe.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/CommandLine.h"
#include "platform/process/ProcessInfo.h"

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A host with fixed answers that ignores what the link announces, so the link tests depend only on
// the server's own checks.
class PipeLinkHost final : public ILinkHost {
 public:
  // The initialize requests below send this same nonce, and the link pipe's name ends in it.
  std::string nonce() const override { return "0123456789abcdef0123456789abcdef"; }
  std::string runId() const override { return "Local\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef"; }
  std::uint32_t launcherPid() const override { return platform::currentProcessId(); }
  std::string launcherCreated() const override { return "1"; }
  bool smokeRun() const override { return false; }
  std::u16string applicationArguments() const override { return {}; }
  void setApplicationArguments(std::u16string) override {}
  void setSpeaksProtocol3(bool) override {}
  void applicationReady() override {}
  void exitIntent() override {}
  void applicationUnavailable() override {}
  void restartRequested() override {}
  void runtimeFailed() override {}
  LinkUpdateState updateState() const override { return {}; }
  void requestUpdateCheck() override {}
  bool setUpdateChannel(const std::string&) override { return false; }
  std::string activeVersion() const override { return "1.0.0"; }
  bool hasCandidate() const override { return false; }
  bool isReady() const override { return false; }
};

class LauncherPipes : public ::testing::Test {
 protected:
  // A test that logged nothing never made the folder; remove_all then finds nothing to remove and
  // does not fail.
  void TearDown() override { fs::remove_all(folder); }
  // A log that was never written reads as empty text, so a search in it fails the expectation
  // instead of throwing.
  std::string logText() {
    std::ifstream in(folder / "launcher.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Declared before the log, which is built from it. The random token keeps test processes that
  // run at the same time out of each other's log.
  fs::path folder = fs::temp_directory_path() / ("mq-launcher-pipes-" + randomHexToken());
  LauncherLog log{folder};
};

// A second launch's application ends on its own; it must not stay a zombie of the launcher.
TEST(LauncherForwardedStarts, EachEndedProcessIsReapedAtOnce) {
  ForwardedStarts forwarded;
  std::vector<std::uint32_t> pids;
  for (int i = 0; i < 3; ++i) {
    auto child = platform::process::ChildProcess::start({"/bin/true", {}, {}, {}, false});
    ASSERT_TRUE(child);
    // The id is read before the move gives the child away, and is all the test keeps of it.
    pids.push_back(child->id());
    forwarded.add(std::move(child));
  }
  // Without this wait the check below would race with children that have not ended yet.
  ASSERT_TRUE(forwarded.waitUntilAllEnded(30s));
  for (const auto pid : pids) {
    // Reaped: no entry at all (a zombie keeps its /proc entry).
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << pid;
  }
  // One that still runs when the launcher ends is left running.
  auto lasting = platform::process::ChildProcess::start({"/bin/sh", {"-c", "exec sleep 30"}, {}, {}, false});
  ASSERT_TRUE(lasting);
  // `exec` makes sleep replace the shell under the same id, so the signals below reach the
  // sleeping process itself and leave no child of a shell behind.
  const auto pid = lasting->id();
  {
    // The inner scope stands for the launcher's end: the destructor runs while the process is
    // still going.
    ForwardedStarts ending;
    ending.add(std::move(lasting));
  }
  // Signal 0 delivers nothing and only asks whether the process exists. The kill and the wait
  // after it clear the process away, as nothing else here would.
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  (void)platform::process::waitForProcessEnd(pid, 30s);
}

TEST(LauncherForwardedArguments, PassOnOnlyTheLauncherSwitchesAndOneLinkOrHotkeyEvent) {
  struct Case {
    std::u16string in, out;
    // Counts arguments, not switches: "--validation-root /tmp/x" adds 2, the switch and its value.
    std::size_t dropped;
  };
  // A link and a hotkey event compete for one place and the first to come takes it, while a
  // launcher switch after it still passes: of two links and "--smoke", only the second link is
  // dropped. In the case with a doubled quote, the pair is read as one literal quote and leaves
  // the quoted part open, so "--validation-root" belongs to the link and nothing is dropped.
  const Case cases[] = {
      {u"", u"", 0},
      {u"--launch-at-login", u"--launch-at-login", 0},
      {u"murmurquill://auth/callback?code=1 --validation-root /tmp/x", u"murmurquill://auth/callback?code=1", 2},
      {u"murmurquill://a murmurquill://b --smoke", u"murmurquill://a --smoke", 1},
      {u"--resources /evil.json --data-directory /evil", u"", 4},
      {u"\"murmurquill://tone share\"", u"\"murmurquill://tone share\"", 0},
      // A kept link with a quote in it stays one argument where it is read again.
      {u"\"murmurquill://a b\"\" --validation-root", u"\"murmurquill://a b\\\" --validation-root\"", 0},
      // The compositor's binding runs the launcher with the shortcut's press or release: passed on,
      // alone, as the application takes it; any other value is not.
      {u"--hotkey-event=press", u"--hotkey-event=press", 0},
      {u"--hotkey-event=release", u"--hotkey-event=release", 0},
      {u"--hotkey-event=hold --hotkey-event=", u"", 2},
      {u"--hotkey-event=press murmurquill://a", u"--hotkey-event=press", 1},
      {u"murmurquill://a --hotkey-event=release", u"murmurquill://a", 1},
  };
  for (const auto& c : cases) {
    // No case expects 99, so a filter that leaves the count unset fails.
    std::size_t dropped = 99;
    const std::u16string kept = filterForwardedArguments(c.in, dropped);
    EXPECT_EQ(kept, c.out) << platform::utf16ToUtf8(c.in).value_or("?");
    EXPECT_EQ(dropped, c.dropped);
    // What is forwarded reads back as exactly what was kept.
    const auto read = platform::process::splitCommandLine(u"MurmurQuill.exe " + kept);
    // Both sides get a program name in front, as in a real command line, so the kept text is read
    // from where arguments stand.
    const auto wanted = platform::process::splitCommandLine(u"MurmurQuill.exe " + c.out);
    EXPECT_EQ(read, wanted);
  }
}

// What follows the first line feed is not parsed, so text there that is no JSON does not spoil the
// request.
TEST(LauncherActivationRequest, ReadsOnlyAnObjectWithTextArgumentsOnItsFirstLine) {
  EXPECT_EQ(parseActivationRequest("{\"arguments\":\"--smoke\"}\n{\"x\":1}"), u"--smoke");
  EXPECT_EQ(parseActivationRequest("{\"arguments\":\"a\"}\nnot json"), u"a");
  EXPECT_FALSE(parseActivationRequest("{\"arguments\":5}\n"));
  EXPECT_FALSE(parseActivationRequest("[\"--smoke\"]\n"));
}

// A process id can be used again once its process has ended, so the creation time and the run must
// come with it, and a request with one bad part names nothing. The pid has to fit 32 bits as it
// stands: 4294967296 is 2^32 and would turn into 0 if it were cut down.
TEST(LauncherActivationRequest, AHandOverNamesOneApplicationExactly) {
  // In the raw JSON below, a doubled backslash is the escape for a single one, just as in this
  // literal, so both spell the same run id.
  const HandOverRequest named{4242, "134000000000000000", "Local\\MurmurQuill.Runtime.aa"};
  struct Case {
    const char* name;
    std::string request;
    std::optional<HandOverRequest> parsed;
  };
  const Case cases[] = {
      {"whole",
       R"({"handOver":{"pid":4242,"created":"134000000000000000","runId":"Local\\MurmurQuill.Runtime.aa"}})"
       "\n",
       named},
      {"only the first line counts",
       R"({"handOver":{"pid":4242,"created":"134000000000000000","runId":"Local\\MurmurQuill.Runtime.aa"}})"
       "\n{\"handOver\":5}",
       named},
      {"a forwarded command line", R"({"arguments":"--smoke"})", std::nullopt},
      {"no pid", R"({"handOver":{"created":"1","runId":"r"}})", std::nullopt},
      {"pid 0", R"({"handOver":{"pid":0,"created":"1","runId":"r"}})", std::nullopt},
      {"a negative pid", R"({"handOver":{"pid":-5,"created":"1","runId":"r"}})", std::nullopt},
      {"a pid past 32 bits", R"({"handOver":{"pid":4294967296,"created":"1","runId":"r"}})", std::nullopt},
      {"a pid as text", R"({"handOver":{"pid":"4242","created":"1","runId":"r"}})", std::nullopt},
      {"a creation time that is a number", R"({"handOver":{"pid":1,"created":1,"runId":"r"}})", std::nullopt},
      {"an empty creation time", R"({"handOver":{"pid":1,"created":"","runId":"r"}})", std::nullopt},
      {"a creation time with a sign", R"({"handOver":{"pid":1,"created":"-1","runId":"r"}})", std::nullopt},
      {"no run", R"({"handOver":{"pid":1,"created":"1"}})", std::nullopt},
      {"not an object", R"({"handOver":[1,"1","r"]})", std::nullopt},
      {"not json", "handOver", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHandOverRequest(c.request), c.parsed) << c.name;
  // The application's own request for a link names it the same way, under its own key.
  const std::string link =
      R"({"link":{"pid":4242,"created":"134000000000000000","runId":"Local\\MurmurQuill.Runtime.aa"}})";
  EXPECT_EQ(parseLinkRequest(link), named);
  // The two keys must not stand in for each other: a link request taken for a hand-over would ask
  // the launcher to let go of the very application that wants to reach it.
  EXPECT_FALSE(parseHandOverRequest(link));
  EXPECT_FALSE(parseLinkRequest(cases[0].request));
  EXPECT_FALSE(parseLinkRequest(R"({"link":{"pid":0,"created":"1","runId":"r"}})"));
}

// An adoption launcher's hand-over is answered only when the running launcher let go; it never
// reaches the command-line handler.
TEST_F(LauncherPipes, AHandOverIsAnsweredOnlyWhenTheApplicationWasLetGo) {
  // The random token keeps this pipe apart from a running launcher's and from those of other
  // tests.
  const std::string name = activationPipeName(1, randomHexToken());
  // The handlers capture these by reference, so they are declared before the server and outlive it
  // even when an assertion leaves the test early.
  std::mutex mutex;
  std::vector<HandOverRequest> asked;
  int forwarded = 0;
  auto server = ActivationPipeServer::start(
      name,
      [&](const std::u16string&) {
        std::lock_guard lock(mutex);
        ++forwarded;
      },
      log,
      [&](const HandOverRequest& request) {
        std::lock_guard lock(mutex);
        asked.push_back(request);
        // The result decides the answer: pid 7 counts as let go and is answered, pid 8 is refused
        // and the asker gets an empty result.
        return request.pid == 7;
      });
  ASSERT_TRUE(server);
  const HandOverRequest held{7, "11", "Local\\MurmurQuill.Runtime.bb"};
  const HandOverRequest other{8, "11", "Local\\MurmurQuill.Runtime.bb"};
  // The refused request goes first, which also shows that the server keeps serving after a
  // refusal.
  EXPECT_FALSE(requestHandOver(name, other).has_value());
  // The holder that let go is the process that answered, for the asker to wait for its end.
  const auto holder = requestHandOver(name, held);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->id(), platform::currentProcessId());
  server->stop();
  // Taken only after the stop: a lock held across it could block a handler that the stop is
  // waiting for.
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, (std::vector<HandOverRequest>{other, held}));
  EXPECT_EQ(forwarded, 0);
}

// An application's request for its link is answered with what the launcher says for the pipe's
// own peer, or not at all; it never reaches the command-line or the hand-over handler.
TEST_F(LauncherPipes, ALinkIsAnsweredForThePipesPeerOrNotAtAll) {
  const std::string name = activationPipeName(1, randomHexToken());
  std::mutex mutex;
  std::vector<std::pair<HandOverRequest, std::uint32_t>> asked;
  int others = 0;
  auto server = ActivationPipeServer::start(
      name,
      [&](const std::u16string&) {
        std::lock_guard lock(mutex);
        ++others;
      },
      log,
      [&](const HandOverRequest&) {
        std::lock_guard lock(mutex);
        ++others;
        return true;
      },
      [&](const HandOverRequest& request, std::uint32_t peer) -> std::optional<std::string> {
        std::lock_guard lock(mutex);
        // The server hands over both the pid the request claims and the peer the pipe reports,
        // without comparing them. Here the claim is 7 or 8 while the peer is the test process;
        // matching the two is the handler's part, as in `linkApplication`.
        asked.emplace_back(request, peer);
        if (request.pid != 7) return std::nullopt;
        return std::string(R"({"nonce":"n"})");
      });
  ASSERT_TRUE(server);
  // Each step that can fail returns its own text, so a pipe that did not open or a request that
  // was not sent cannot pass for the server's refusal.
  const auto ask = [&](std::uint32_t pid) {
    auto client = platform::ipc::MessagePipeConnection::open(platform::utf8ToUtf16OrThrow(name), 65536);
    if (!client) return std::string("<no pipe>");
    platform::ipc::CancelEvent cancel;
    const std::string request =
        nlohmann::json{{"link", {{"pid", pid}, {"created", "11"}, {"runId", "Local\\MurmurQuill.Runtime.bb"}}}}.dump() +
        "\n";
    if (!client->writeMessage(request, std::chrono::seconds(5), cancel).ok()) return std::string("<unsent>");
    std::string answer;
    const auto read = client->readMessage(answer, 65536, std::chrono::seconds(5), cancel);
    return read.ok() ? answer : std::string("<no answer>");
  };
  EXPECT_EQ(ask(8), "<no answer>");
  EXPECT_EQ(ask(7), R"({"nonce":"n"})");
  server->stop();
  std::lock_guard lock(mutex);
  // Ends the test here on a wrong count, since the lines below index the second entry.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].first, (HandOverRequest{7, "11", "Local\\MurmurQuill.Runtime.bb"}));
  EXPECT_EQ(asked[1].second, platform::currentProcessId()) << "the peer as the pipe reports it";
  EXPECT_EQ(others, 0);
}

TEST_F(LauncherPipes, ASecondStartIsHandedOverAndTooLongARequestIsNot) {
  const std::string name = activationPipeName(1, randomHexToken());
  std::mutex mutex;
  std::vector<std::u16string> received;
  auto server = ActivationPipeServer::start(
      name,
      [&](const std::u16string& arguments) {
        std::lock_guard lock(mutex);
        received.push_back(arguments);
      },
      log);
  ASSERT_TRUE(server);
  EXPECT_TRUE(forwardActivation(name, u"murmurquill://auth/open"));
  // 30,000 three-byte characters are more than a request may hold.
  EXPECT_FALSE(forwardActivation(name, std::u16string(30000, u'\u4e2d')));
  server->stop();
  std::lock_guard lock(mutex);
  // Only the short request arrives. The long one would fit 65,536 bytes as UTF-16 (60,000) but
  // takes 90,000 as UTF-8, so the limit is on the encoded bytes.
  EXPECT_EQ(received, (std::vector<std::u16string>{u"murmurquill://auth/open"}));
}

TEST_F(LauncherPipes, EachActivationRequestIsOneMessageAnsweredOnlyWhenHandled) {
  const std::string name = activationPipeName(1, randomHexToken());
  std::mutex mutex;
  std::vector<std::u16string> received;
  auto server = ActivationPipeServer::start(
      name,
      [&](const std::u16string& arguments) {
        std::lock_guard lock(mutex);
        received.push_back(arguments);
      },
      log);
  ASSERT_TRUE(server);
  // A request of exactly 65,536 bytes: {"arguments":"<filler>"} and its line feed.
  const std::string prefix = "{\"arguments\":\"";
  // The prefix is 14 bytes and the closing quote, brace and line feed are 3, so the filler is
  // 65,536 - 14 - 3 = 65,519 bytes. One more 'a' in the second case makes 65,537.
  const std::string filler(activationRequestLimit - prefix.size() - 3, 'a');
  struct Case {
    const char* what;
    std::string message;
    bool answered;
  };
  const Case cases[] = {
      {"the largest request", prefix + filler + "\"}\n", true},
      {"one byte more", prefix + filler + "a\"}\n", false},
      {"more lines after the first", "{\"arguments\":\"--smoke\"}\n{\"arguments\":\"other\"}\n", true},
      {"arguments that are no text", "{\"arguments\":5}\n", false},
      {"not JSON", "arguments\n", false},
  };
  platform::ipc::CancelEvent cancel;
  for (const auto& c : cases) {
    // The client end is opened with twice the limit, so that the message one byte too long gets as
    // far as the server and is refused there.
    auto client =
        platform::ipc::MessagePipeConnection::open(platform::utf8ToUtf16(name).value(), 2 * activationRequestLimit);
    ASSERT_TRUE(client) << c.what;
    ASSERT_TRUE(client->writeMessage(c.message, 5s, cancel).ok()) << c.what;
    std::string answer;
    const auto read = client->readMessage(answer, 16, 30s, cancel);
    if (c.answered) {
      EXPECT_TRUE(read.ok()) << c.what;
      EXPECT_EQ(answer, "1") << c.what;
    } else {
      // A broken pipe means the server hung up; one that merely stayed silent would end the read
      // with another error after 30 seconds.
      EXPECT_EQ(read.error, platform::ipc::brokenPipe) << c.what << ": hung up without an answer";
    }
  }
  server->stop();
  std::lock_guard lock(mutex);
  // Just the two answered requests reached the handler, in the order sent, and the one with
  // several lines brought only its first.
  EXPECT_EQ(received, (std::vector<std::u16string>{std::u16string(filler.begin(), filler.end()), u"--smoke"}));
  // A request over the limit is logged with a reason of its own, apart from one that cannot be
  // parsed.
  EXPECT_NE(logText().find("Unable to forward secondary launch: the request is longer than 65536 bytes"),
            std::string::npos);
  EXPECT_NE(logText().find("Unable to forward secondary launch: Invalid activation request"), std::string::npos);
}

TEST_F(LauncherPipes, TheLinkServesOnlyTheApplicationItStarted) {
  // Declared before the server that calls it, so it is destroyed after the server on every way out
  // of the test.
  PipeLinkHost host;
  // One more than the client's real id, so the first connection cannot match. It is atomic because
  // the server may ask for it on another thread while the test changes it.
  std::atomic<std::uint32_t> expected{platform::currentProcessId() + 1};
  const std::string name = applicationPipeName(platform::currentProcessId(), host.nonce());
  auto server = ApplicationLinkServer::start(
      name, host, [&] { return expected.load(); }, log);
  ASSERT_TRUE(server);
  const std::string request =
      R"({"id":"1","method":"launcher.initialize","params":{"nonce":"0123456789abcdef0123456789abcdef","supportedProtocolVersions":[3]}})"
      "\n";
  platform::ipc::CancelEvent cancel;
  {
    auto stranger = platform::ipc::PipeConnection::open(platform::utf8ToUtf16(name).value());
    ASSERT_TRUE(stranger);
    // The result is not checked, as the server may have hung up on the stranger before the write
    // is done; what counts is that no byte comes back.
    stranger->write(request, 5s, cancel);
    std::string answer;
    stranger->read(answer, 4096, 5s, cancel);
    EXPECT_EQ(answer, "");
  }
  EXPECT_NE(logText().find("Rejected a Launcher pipe client with an unexpected process id"), std::string::npos);

  // The same server now accepts this process, which shows that the expected id is asked for again
  // and not kept from the start.
  expected = platform::currentProcessId();
  auto application = platform::ipc::PipeConnection::open(platform::utf8ToUtf16(name).value());
  ASSERT_TRUE(application);
  ASSERT_TRUE(application->write(request, 5s, cancel).ok());
  std::string answer;
  // A byte pipe keeps no message boundaries, so the reply may come in pieces; each read adds to
  // `answer` until the line feed is there.
  while (answer.find('\n') == std::string::npos) {
    ASSERT_TRUE(application->read(answer, 4096, 5s, cancel).ok());
  }
  // Parses the first line alone, since anything after the line feed would belong to another
  // message.
  const auto reply = nlohmann::json::parse(answer.substr(0, answer.find('\n')));
  EXPECT_EQ(reply.at("ok"), true);
  EXPECT_EQ(reply.at("result").at("protocolVersion"), 3);
  server->stop();
}

// An application that stops taking its events is disconnected at the first failed write, so no
// later event waits out the write time again and the application sees the end of the link.
TEST_F(LauncherPipes, AFailedEventWriteDisconnectsTheClient) {
  PipeLinkHost host;
  // The same name as in the test before, made from this process id and the fixed nonce, so that
  // test's server has to be gone by now.
  const std::string name = applicationPipeName(platform::currentProcessId(), host.nonce());
  auto server = ApplicationLinkServer::start(
      name, host, [] { return platform::currentProcessId(); }, log);
  ASSERT_TRUE(server);
  platform::ipc::CancelEvent cancel;
  auto application = platform::ipc::PipeConnection::open(platform::utf8ToUtf16(name).value());
  ASSERT_TRUE(application);
  // Once its first request is answered, the server holds it as its client.
  ASSERT_TRUE(
      application
          ->write(
              R"({"id":"1","method":"launcher.initialize","params":{"nonce":"0123456789abcdef0123456789abcdef","supportedProtocolVersions":[3]}})"
              "\n",
              5s, cancel)
          .ok());
  std::string answer;
  while (answer.find('\n') == std::string::npos) ASSERT_TRUE(application->read(answer, 4096, 30s, cancel).ok());
  // The loop's bound of 1000 events comes to 65,536,000 bytes, meant to be far more than the pipe
  // can buffer, so the loop ends even if no write ever fails.
  const std::string event(65536, 'e');
  // It never reads: the buffer fills and a write fails (after the write time).
  int sent = 0;
  while (sent < 1000 && server->sendEvent(event)) ++sent;
  ASSERT_LT(sent, 1000) << "the buffer never filled";
  EXPECT_FALSE(server->sendEvent("{}")) << "no client after the failed write";
  EXPECT_NE(logText().find("Launcher pipe event write failed; disconnecting client"), std::string::npos);
  // What was written can still be read, then the link ends.
  std::string drained;
  platform::ipc::IoResult read;
  // Each read adds to `drained`, so it is emptied every round. The loop runs until a read fails,
  // and the check after it tells the link's end from a read that timed out.
  do {
    drained.clear();
    read = application->read(drained, 1 << 20, 30s, cancel);
  } while (read.ok());
  EXPECT_EQ(read.error, platform::ipc::brokenPipe);
  server->stop();
}

}  // namespace
}  // namespace murmurquill::launcher
