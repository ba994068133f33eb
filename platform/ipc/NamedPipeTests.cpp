/*
 * Tests byte pipes with both ends in one process: the exchange of bytes, the admission of a single
 * client process, name errors, time-outs and cancellation. The last test also takes in a message
 * pipe's accept, since both kinds wait in the same function, and counts how often sleeping threads
 * wake. Clients are opened before the server accepts, which works because the connection waits in
 * the listening queue.
 */
#include "platform/ipc/NamedPipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Thread.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/ipc/MessagePipe.h"

namespace murmurquill::platform::ipc {
namespace {

using namespace std::chrono_literals;

// The process id and a running counter make each name new, so no test meets an endpoint left by
// another.
std::u16string uniquePipe(std::string_view what) {
  static int counter = 0;
  const std::string s = "\\\\.\\pipe\\MurmurQuill.Tests." + std::to_string(currentProcessId()) + "." +
                        std::to_string(counter++) + "." + std::string(what);
  return std::u16string(s.begin(), s.end());
}

TEST(NamedPipeTest, ClientAndServerExchangeBytesAndKnowEachOthersProcess) {
  const auto name = uniquePipe("exchange");
  CancelEvent cancel;
  // Server and client share this process, so its own id is the one to admit.
  auto server = PipeServer::create(name, currentProcessId());
  ASSERT_NE(server, nullptr);
  auto client = PipeConnection::open(name);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->peerProcessId(), currentProcessId()) << "the server's real process";
  auto served = server->accept(5s, cancel);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->peerProcessId(), currentProcessId());
  ASSERT_TRUE(client->write("hello\n", 5s, cancel).ok());
  // A stream may deliver the 6 bytes in several pieces. read appends to got, so the loop ends once
  // all have arrived.
  std::string got;
  while (got.size() < 6) ASSERT_TRUE(served->read(got, 4096, 5s, cancel).ok());
  EXPECT_EQ(got, "hello\n");
  served.reset();
  std::string rest;
  EXPECT_EQ(client->read(rest, 4096, 5s, cancel).error, brokenPipe) << "a vanished peer ends the read";
}

TEST(NamedPipeTest, ServerAdmitsOnlyTheNamedClient) {
  const auto name = uniquePipe("only");
  CancelEvent cancel;
  // Any id other than this process's own will do, as the client below is then the wrong one.
  auto server = PipeServer::create(name, currentProcessId() + 1);
  ASSERT_NE(server, nullptr);
  // Succeeds although the server will refuse it: the check is made in accept, after the connection
  // has been queued.
  auto client = PipeConnection::open(name);
  ASSERT_NE(client, nullptr);
  win32Error error = win32::success;
  // The client is turned away and the wait goes on for the rest of the 300 ms, so the caller sees
  // a time-out and no sign of the refusal.
  EXPECT_EQ(server->accept(300ms, cancel, &error), nullptr);
  EXPECT_EQ(error, win32::timeout);
  std::string got;
  EXPECT_EQ(client->read(got, 16, 5s, cancel).error, brokenPipe) << "the refused client is hung up on";
}

TEST(NamedPipeTest, NamesTimeOutsAndCancellation) {
  win32Error error = win32::success;
  EXPECT_EQ(PipeConnection::open(u"MurmurQuill.NoPrefix", &error), nullptr);
  EXPECT_EQ(error, invalidName);
  EXPECT_EQ(PipeConnection::open(uniquePipe("nobody"), &error), nullptr);
  EXPECT_EQ(error, win32::fileNotFound);
  const auto name = uniquePipe("taken");
  auto first = PipeServer::create(name, std::nullopt);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(PipeServer::create(name, std::nullopt, &error), nullptr);
  EXPECT_EQ(error, win32::alreadyExists);

  CancelEvent cancel;
  // The server does not accept this client, yet it is connected, so its read has an open but
  // silent peer and can only time out.
  auto client = PipeConnection::open(name);
  ASSERT_NE(client, nullptr);
  std::string got;
  EXPECT_EQ(client->read(got, 16, 100ms, cancel).error, win32::timeout);
  std::thread canceller([&cancel] { cancel.set(); });
  // Joined first, so the event is set before the calls below begin. Both must still end as
  // cancelled, which shows that one wait does not use the event up.
  canceller.join();
  EXPECT_EQ(client->read(got, 16, 60s, cancel).error, win32::cancelled);
  EXPECT_EQ(client->write("x", 60s, cancel).error, win32::cancelled);
}

// The launcher's servers wait a day for a client or a byte, ended early only by their stop
// event: each wait must sleep until one of those comes, not look again every so often.
TEST(NamedPipeTest, ALongWaitSleepsUntilItsPeerOrItsCancelComes) {
  CancelEvent cancel;
  const auto byteName = uniquePipe("quiet-bytes");
  auto byteServer = PipeServer::create(byteName, currentProcessId());
  ASSERT_NE(byteServer, nullptr);
  // Stays open for the whole test; if it closed, the read on served would end with brokenPipe and
  // not by the cancel.
  auto client = PipeConnection::open(byteName);
  ASSERT_NE(client, nullptr);
  auto served = byteServer->accept(5s, cancel);
  ASSERT_NE(served, nullptr);
  auto messageServer = MessagePipeServer::create(uniquePipe("quiet-messages"), 64);
  ASSERT_NE(messageServer, nullptr);
  auto byteAcceptServer = PipeServer::create(uniquePipe("quiet-accept"), std::nullopt);
  ASSERT_NE(byteAcceptServer, nullptr);

  struct Wait {
    const char* what;
    std::function<bool()> run;  // whether it ended by the cancel
  };
  const std::vector<Wait> waits = {
      {"a byte pipe's accept", [&] {
         win32Error error = win32::success;
         return byteAcceptServer->accept(24h, cancel, &error) == nullptr && error == win32::cancelled;
       }},
      {"a byte pipe's read", [&] {
         std::string got;
         return served->read(got, 16, 24h, cancel).error == win32::cancelled;
       }},
      {"a message pipe's accept", [&] {
         win32Error error = win32::success;
         return messageServer->accept(24h, cancel, &error) == nullptr && error == win32::cancelled;
       }},
  };
  // The ids start at 0, which stands for a thread that has not started yet.
  std::vector<std::atomic<std::uint32_t>> threadIds(waits.size());
  // One char for each thread and not vector<bool>, whose packed bits would have the threads write
  // to the same byte.
  std::vector<char> cancelled(waits.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < waits.size(); ++i) {
    // i is captured by value, because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      threadIds[i] = currentThreadId();
      cancelled[i] = waits[i].run() ? 1 : 0;
    });
  }
  std::vector<std::uint64_t> before(waits.size());
  for (std::size_t i = 0; i < waits.size(); ++i) {
    while (threadIds[i] == 0) std::this_thread::yield();
    // The thread may not have gone to sleep yet when this is read, so the first block can fall
    // after it. That is the one switch allowed below.
    before[i] = voluntarySwitches(threadIds[i]);
  }
  // Real idle time is the point: nothing comes, so a wait that looked again every second would
  // wake at least twice in it; one that sleeps blocks once, as it goes into its wait.
  std::this_thread::sleep_for(2200ms);
  std::vector<std::uint64_t> woke(waits.size());
  // Read before the cancel is set, since the cancel itself wakes the threads and would add to the
  // counts.
  for (std::size_t i = 0; i < waits.size(); ++i) woke[i] = voluntarySwitches(threadIds[i]) - before[i];
  cancel.set();
  // The joins also make the threads' writes to cancelled visible to the checks that follow.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_LE(woke[i], 1u) << waits[i].what << " woke while nothing came";
    EXPECT_TRUE(cancelled[i]) << waits[i].what << " did not end on its cancel";
  }
}

}  // namespace
}  // namespace murmurquill::platform::ipc
