/*
 * Runs both ends of a message pipe inside one process and checks that message boundaries hold,
 * that the size limits are exact and that each way of ending a call gives its own error code.
 * connectPair builds the connected ends that the tests start from. One thread is enough, since a
 * connect completes in the server's queue and small or buffered messages can be written before
 * anyone reads them.
 */
#include "platform/ipc/MessagePipe.h"

#include <gtest/gtest.h>

#include "platform/core/Thread.h"

namespace murmurquill::platform::ipc {
namespace {

using namespace std::chrono_literals;

// The process id separates test processes running at once, and the counter separates calls within
// one. The text is widened unit by unit, so what must be ASCII.
std::u16string uniqueMessagePipe(std::string_view what) {
  static int counter = 0;
  const std::string s = "\\\\.\\pipe\\MurmurQuill.MessageTests." + std::to_string(currentProcessId()) + "." +
                        std::to_string(counter++) + "." + std::string(what);
  return std::u16string(s.begin(), s.end());
}

// Keeps the server alive beside its two connections. Members are destroyed in reverse order, so
// the server goes last.
struct MessagePair {
  std::unique_ptr<MessagePipeServer> server;
  std::unique_ptr<MessagePipeConnection> client;
  std::unique_ptr<MessagePipeConnection> served;
};

// Stops at the first step that fails and returns what it has. served is then null, which is why
// callers check that member alone.
MessagePair connectPair(std::string_view what, std::size_t messageSize) {
  MessagePair p;
  CancelEvent cancel;
  const auto name = uniqueMessagePipe(what);
  p.server = MessagePipeServer::create(name, messageSize);
  if (!p.server) return p;
  // Opened before accept on the same thread: the listening socket queues the connection, so this
  // does not wait for the server's side.
  p.client = MessagePipeConnection::open(name, messageSize);
  if (p.client) p.served = p.server->accept(5s, cancel);
  return p;
}

TEST(MessagePipeTest, EachWriteArrivesAsOneWholeMessage) {
  auto p = connectPair("boundaries", 65536);
  ASSERT_NE(p.served, nullptr);
  CancelEvent cancel;
  EXPECT_EQ(p.client->peerProcessId(), currentProcessId()) << "the server's real process";
  EXPECT_EQ(p.served->peerProcessId(), currentProcessId());
  // Exactly the pipe's message size, so it passes both the writer's check and the reader's limit,
  // which refuse only what is larger.
  const std::string big(65536, 'x');
  // Written back to back before any read: a byte stream would run them together.
  for (const std::string_view m : {std::string_view("{\"arguments\":\"a\"}\n"), std::string_view("b"),
                                   std::string_view(""), std::string_view(big)}) {
    const auto written = p.client->writeMessage(m, 5s, cancel);
    ASSERT_TRUE(written.ok()) << m.size();
    EXPECT_EQ(written.bytes, m.size());
  }
  for (const std::string_view m : {std::string_view("{\"arguments\":\"a\"}\n"), std::string_view("b"),
                                   std::string_view(""), std::string_view(big)}) {
    // The old text must vanish even for the empty message, which shows that readMessage replaces
    // its output where the byte pipe's read appends. For that message recv returns 0, and the
    // client still being open makes it a success and not a broken pipe.
    std::string got = "left over";
    const auto read = p.served->readMessage(got, 65536, 5s, cancel);
    ASSERT_TRUE(read.ok()) << m.size();
    EXPECT_EQ(read.bytes, m.size());
    EXPECT_EQ(got, m);
  }
}

TEST(MessagePipeTest, AMessageOverTheLimitFailsWithoutTearingTheNextOne) {
  // One byte above the read limit used below, so the writer accepts the message and the reader is
  // the side that refuses it.
  auto p = connectPair("limits", 65537);
  ASSERT_NE(p.served, nullptr);
  CancelEvent cancel;
  ASSERT_TRUE(p.client->writeMessage(std::string(65537, 'y'), 5s, cancel).ok());
  ASSERT_TRUE(p.client->writeMessage("next", 5s, cancel).ok());
  std::string got;
  EXPECT_EQ(p.served->readMessage(got, 65536, 5s, cancel).error, win32::moreData);
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(p.served->readMessage(got, 65536, 5s, cancel).ok());
  EXPECT_EQ(got, "next") << "the oversized message was dropped whole";

  // The writer refuses a message larger than its pipe's messages, and sends nothing of it.
  auto small = connectPair("small", 16);
  ASSERT_NE(small.served, nullptr);
  EXPECT_EQ(small.client->writeMessage(std::string(17, 'z'), 5s, cancel).error, win32::moreData);
  EXPECT_TRUE(small.client->writeMessage(std::string(16, 'z'), 5s, cancel).ok());
  ASSERT_TRUE(small.served->readMessage(got, 16, 5s, cancel).ok());
  EXPECT_EQ(got, std::string(16, 'z'));
}

TEST(MessagePipeTest, PeersGoingNamesTimeOutsAndCancellation) {
  CancelEvent cancel;
  auto p = connectPair("closing", 64);
  ASSERT_NE(p.served, nullptr);
  p.client.reset();
  std::string got;
  EXPECT_EQ(p.served->readMessage(got, 64, 5s, cancel).error, brokenPipe) << "a vanished peer ends the read";
  // Sending to the closed peer must come back as an error and not as a signal that would end the
  // test process.
  EXPECT_EQ(p.served->writeMessage("late", 5s, cancel).error, brokenPipe);

  win32Error error = win32::success;
  EXPECT_EQ(MessagePipeConnection::open(u"MurmurQuill.NoPrefix", 64, &error), nullptr);
  EXPECT_EQ(error, invalidName);
  // The name is well formed but no server has bound it, so the failure comes from connect and not
  // from the name check.
  EXPECT_EQ(MessagePipeConnection::open(uniqueMessagePipe("nobody"), 64, &error), nullptr);
  EXPECT_EQ(error, win32::fileNotFound);

  const auto name = uniqueMessagePipe("one-instance");
  auto first = MessagePipeServer::create(name, 64);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(MessagePipeServer::create(name, 64, &error), nullptr) << "a live server keeps its name";
  EXPECT_EQ(error, win32::alreadyExists);
  // A byte pipe of the same name is another pipe.
  EXPECT_NE(PipeServer::create(name, std::nullopt), nullptr);

  // With 0 ms no time is left at the first look, so the wait ends before it polls.
  EXPECT_EQ(first->accept(0ms, cancel, &error), nullptr);
  EXPECT_EQ(error, win32::timeout);
  cancel.set();
  // The event is already set, so the call returns at once in spite of its 24 hours.
  EXPECT_EQ(first->accept(24h, cancel, &error), nullptr);
  EXPECT_EQ(error, win32::cancelled);
  // The server's destructor removes the endpoint's file, so the next create binds without having
  // to take over a leftover.
  first.reset();
  EXPECT_NE(MessagePipeServer::create(name, 64), nullptr) << "the name is free once its server went";
}

}  // namespace
}  // namespace murmurquill::platform::ipc
