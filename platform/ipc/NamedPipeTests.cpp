#include "platform/ipc/NamedPipe.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/core/Thread.h"

namespace murmurquill::platform::ipc {
namespace {

using namespace std::chrono_literals;

std::u16string uniquePipe(std::string_view what) {
  static int counter = 0;
  const std::string s = "\\\\.\\pipe\\MurmurQuill.Tests." + std::to_string(currentProcessId()) + "." +
                        std::to_string(counter++) + "." + std::string(what);
  return std::u16string(s.begin(), s.end());
}

TEST(NamedPipeTest, ClientAndServerExchangeBytesAndKnowEachOthersProcess) {
  const auto name = uniquePipe("exchange");
  CancelEvent cancel;
  auto server = PipeServer::create(name, currentProcessId());
  ASSERT_NE(server, nullptr);
  auto client = PipeConnection::open(name);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->peerProcessId(), currentProcessId()) << "the server's real process";
  auto served = server->accept(5s, cancel);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->peerProcessId(), currentProcessId());
  ASSERT_TRUE(client->write("hello\n", 5s, cancel).ok());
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
  auto server = PipeServer::create(name, currentProcessId() + 1);
  ASSERT_NE(server, nullptr);
  auto client = PipeConnection::open(name);
  ASSERT_NE(client, nullptr);
  win32Error error = win32::success;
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
  auto client = PipeConnection::open(name);
  ASSERT_NE(client, nullptr);
  std::string got;
  EXPECT_EQ(client->read(got, 16, 100ms, cancel).error, win32::timeout);
  std::thread canceller([&cancel] { cancel.set(); });
  canceller.join();
  EXPECT_EQ(client->read(got, 16, 60s, cancel).error, win32::cancelled);
  EXPECT_EQ(client->write("x", 60s, cancel).error, win32::cancelled);
}

}  // namespace
}  // namespace murmurquill::platform::ipc
