/*
 * Exercises message-only windows end to end: registration, creation, lookup, sending and posting,
 * from the same thread, other threads, other processes and raw socket peers. Most tests create a
 * window whose procedure records into a local object, send from a second thread, and pump the
 * owner's queue on the test thread until the sender is done. Blocking the test thread on the
 * sender instead would keep the message from being handled. The cross-process tests start this
 * same executable again with a filter that picks one disabled helper test, and pass it the window
 * title through the environment.
 */
#include "platform/winmsg/Window.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "platform/process/ChildProcess.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::winmsg {
namespace {

using namespace std::chrono_literals;

// Lies in the application range and carries no data, so its wParam and the procedure's answer are
// all that is checked.
constexpr std::uint32_t kPing = wmApp + 1;

// What one window received. The window holds a plain pointer to this object, so declare it before
// the window to have it destroyed after. A stored message keeps only the pointer to its copy data;
// the bytes themselves are copied into payloads, which is what tests should read.
struct Received {
  std::vector<Message> messages;
  std::vector<std::vector<std::byte>> payloads;
  std::vector<std::uint64_t> tags;
};

// WM_NCCREATE stores the Received passed to create() and is not recorded, so message counts start
// at zero. After that the answer proves the procedure ran: the byte count for copied data, twice
// wParam for the rest, so 21 gives 42.
std::intptr_t recordingProcedure(MessageOnlyWindow& window, const Message& message) {
  if (message.id == wmNcCreate) {
    window.setUserData(message.creationParameter);
    return defaultWindowProcedure(window, message);
  }
  auto* received = static_cast<Received*>(window.userData());
  // A window created with a null parameter has nowhere to record.
  if (received == nullptr) return 0;
  received->messages.push_back(message);
  if (message.copyData) {
    received->tags.push_back(message.copyData->tag);
    received->payloads.emplace_back(message.copyData->bytes.begin(), message.copyData->bytes.end());
    return static_cast<std::intptr_t>(message.copyData->bytes.size());
  }
  return static_cast<std::intptr_t>(message.wParam * 2);
}

const std::u16string kClass = u"MurmurQuill.Tests.Recording";

// Classes stay registered for the process, so from the second test on classAlreadyExists is the
// expected answer; the first procedure stays and is the same one. The function returns void
// because ASSERT_TRUE needs that, and a failure leaves only this function, not the calling test.
void registerRecordingClass() {
  auto e = registerWindowClass(kClass, recordingProcedure);
  ASSERT_TRUE(e == win32::success || e == win32::classAlreadyExists);
}

// The process id separates parallel runs and the counter separates calls within one, as in
// /tmp/mq-window-812-0-find for process 812. Characters are widened one by one, which is right for
// ASCII only.
std::u16string uniqueTitle(std::string_view what) {
  static std::atomic<int> counter{0};
  std::string s =
      "/tmp/mq-window-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::string(what);
  return std::u16string(s.begin(), s.end());
}

// Dispatches the calling thread's queue until `done` holds or a bound passes.
template <typename Pred>
bool pumpUntil(Pred done, std::chrono::milliseconds bound = 10s) {
  auto queue = MessageQueue::forCurrentThread();
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Waits in short slices because what `done` looks at, such as a future becoming ready, need
    // not wake this queue. It must run on the thread that owns the window.
    queue->waitAndDispatch(20ms);
  }
  return true;
}

TEST(WindowClass, SecondRegistrationReportsAlreadyExists) {
  const std::u16string name = u"MurmurQuill.Tests.Twice";
  EXPECT_EQ(registerWindowClass(name, defaultWindowProcedure), win32::success);
  // The same procedure again is still refused: the name alone decides.
  EXPECT_EQ(registerWindowClass(name, defaultWindowProcedure), win32::classAlreadyExists);
  EXPECT_EQ(registerWindowClass(u"", defaultWindowProcedure), win32::invalidParameter);
}

TEST(MessageOnlyWindow, RefusedCreationLeavesNoWindow) {
  const std::u16string name = u"MurmurQuill.Tests.Refusing";
  // Answering 0 to WM_NCCREATE is what refuses the creation.
  registerWindowClass(name, [](MessageOnlyWindow&, const Message&) -> std::intptr_t { return 0; });
  auto title = uniqueTitle("refused");
  win32Error error = 0;
  EXPECT_EQ(MessageOnlyWindow::create(name, title, nullptr, &error), nullptr);
  // Only failure is required here, not a particular code.
  EXPECT_NE(error, win32::success);
  EXPECT_FALSE(findWindow(name, title).has_value());
  // An unregistered class fails as well, before any procedure could be asked.
  EXPECT_EQ(MessageOnlyWindow::create(u"MurmurQuill.Tests.Unknown", title, nullptr, &error), nullptr);
}

TEST(MessageOnlyWindow, FoundByExactClassAndTitleOnlyWhileItLives) {
  registerRecordingClass();
  Received received;
  auto title = uniqueTitle("find");
  {
    auto window = MessageOnlyWindow::create(kClass, title, &received);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(findWindow(kClass, title).has_value());
    // The title must match as a whole; one extra character is enough to miss.
    EXPECT_FALSE(findWindow(kClass, title + u"/").has_value());
    EXPECT_FALSE(findWindow(u"MurmurQuill.Tests.Other", title).has_value());
    auto ref = findWindow(kClass, title);
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(windowProcessId(*ref), currentProcessId());
  }
  // The window was destroyed at the end of the block above, so the lookup must miss at once, with
  // no dispatching in between.
  EXPECT_FALSE(findWindow(kClass, title).has_value());
}

TEST(MessageOnlyWindow, SendFromAnotherThreadRunsOnOwnerWhenItDispatches) {
  registerRecordingClass();
  Received received;
  auto title = uniqueTitle("send");
  auto window = MessageOnlyWindow::create(kClass, title, &received);
  ASSERT_NE(window, nullptr);
  auto ref = findWindow(kClass, title);
  ASSERT_TRUE(ref.has_value());
  // The send has to come from another thread, since on the owner thread it would call the
  // procedure directly. The future's destructor waits for the task, so the locals captured by
  // reference outlive it even when an assertion returns early.
  auto sent = std::async(std::launch::async, [&] { return sendMessageTimeout(*ref, kPing, 21, 0, nullptr, 10s); });
  // Nothing is delivered until this thread dispatches.
  EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(received.messages.empty());
  // Calling get() here without pumping would block the only thread that can answer, until the
  // sender's 10 seconds ran out.
  ASSERT_TRUE(pumpUntil([&] { return sent.wait_for(0s) == std::future_status::ready; }));
  auto result = sent.get();
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.result, 42);
  ASSERT_EQ(received.messages.size(), 1u);
  ASSERT_TRUE(received.messages[0].sender.has_value());
  // The sender is a thread of this process, so its identity is the test's own.
  EXPECT_EQ(received.messages[0].sender->processId, currentProcessId());
  EXPECT_EQ(received.messages[0].sender->userId, process::currentUserId());
}

TEST(MessageOnlyWindow, OwnerThatDoesNotDispatchTimesTheSenderOut) {
  registerRecordingClass();
  Received received;
  auto title = uniqueTitle("hung");
  auto window = MessageOnlyWindow::create(kClass, title, &received);
  ASSERT_NE(window, nullptr);
  auto ref = findWindow(kClass, title);
  ASSERT_TRUE(ref.has_value());
  // get() blocks the owner thread, so nothing dispatches and the sender's 100 ms must run out.
  auto result =
      std::async(std::launch::async, [&] { return sendMessageTimeout(*ref, kPing, 1, 0, nullptr, 100ms); }).get();
  EXPECT_EQ(result.error, win32::timeout);
  // Lookups are still answered while the owner is busy.
  EXPECT_TRUE(findWindow(kClass, title).has_value());
}

TEST(MessageOnlyWindow, CopyDataArrivesIntact) {
  registerRecordingClass();
  Received received;
  auto title = uniqueTitle("copy");
  auto window = MessageOnlyWindow::create(kClass, title, &received);
  ASSERT_NE(window, nullptr);
  auto ref = findWindow(kClass, title);
  ASSERT_TRUE(ref.has_value());
  // Two bytes more than 32 KiB. The fixed seed makes the contents the same in each run, and the
  // cast keeps the low 8 bits of each number.
  std::vector<std::byte> bytes(32770);
  std::mt19937 rng(7);
  for (auto& b : bytes) b = static_cast<std::byte>(rng());
  // Holds a view of `bytes`, not a copy, so both must live until the send has ended.
  CopyData data{0x4D514531, bytes, true};
  auto sent = std::async(std::launch::async, [&] { return sendMessageTimeout(*ref, wmCopyData, 0, 0, &data, 10s); });
  ASSERT_TRUE(pumpUntil([&] { return sent.wait_for(0s) == std::future_status::ready; }));
  // The procedure answers with the number of bytes it saw, so the length is checked on the
  // sender's side too.
  EXPECT_EQ(sent.get().result, 32770);
  ASSERT_EQ(received.payloads.size(), 1u);
  EXPECT_EQ(received.payloads[0], bytes);
  EXPECT_EQ(received.tags[0], 0x4D514531u);
}

TEST(MessageOnlyWindow, SendToOwnWindowOnOwnerThreadCallsDirectly) {
  registerRecordingClass();
  Received received;
  auto title = uniqueTitle("self");
  auto window = MessageOnlyWindow::create(kClass, title, &received);
  ASSERT_NE(window, nullptr);
  auto ref = findWindow(kClass, title);
  ASSERT_TRUE(ref.has_value());
  // Nothing pumps here: a message that was queued instead of handled directly would time out after
  // 100 ms.
  auto result = sendMessageTimeout(*ref, kPing, 5, 0, nullptr, 100ms);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.result, 10);
}

TEST(MessageOnlyWindow, QueuedMessageForDestroyedWindowFailsTheSender) {
  registerRecordingClass();
  Received received;
  auto title = uniqueTitle("destroyed");
  auto window = MessageOnlyWindow::create(kClass, title, &received);
  ASSERT_NE(window, nullptr);
  auto ref = findWindow(kClass, title);
  ASSERT_TRUE(ref.has_value());
  // Let the request reach the queue, then destroy the window before dispatching.
  auto queue = MessageQueue::forCurrentThread();
  // Atomic because the handler may run on another thread than the loop that polls it.
  std::atomic<bool> queued{false};
  // The wake handler tells that the request has reached the queue. Destroying the window earlier
  // would test a send to a missing window, not the dropping of a queued message.
  queue->setWakeHandler([&] { queued = true; });
  auto sent = std::async(std::launch::async, [&] { return sendMessageTimeout(*ref, kPing, 1, 0, nullptr, 10s); });
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!queued && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The handler refers to the local flag, so it is removed before any assertion can leave the
  // test.
  queue->setWakeHandler({});
  ASSERT_TRUE(queued.load());
  window.reset();
  // The request is still queued for the window just destroyed; dispatching must drop it and fail
  // the waiting sender.
  queue->dispatchPending();
  auto result = sent.get();
  EXPECT_FALSE(result.ok());
  // Looks for the ping alone, so other recorded messages do not matter.
  for (const auto& m : received.messages) EXPECT_NE(m.id, kPing);
}

TEST(MessageOnlyWindow, PostedMessageIsDeliveredWithoutWaiting) {
  registerRecordingClass();
  Received received;
  auto title = uniqueTitle("post");
  auto window = MessageOnlyWindow::create(kClass, title, &received);
  ASSERT_NE(window, nullptr);
  auto ref = findWindow(kClass, title);
  ASSERT_TRUE(ref.has_value());
  auto posted = std::async(std::launch::async, [&] { return postMessage(*ref, kPing, 3, 0); });
  // get() returns before this thread has dispatched anything, which shows that posting does not
  // wait for the handling.
  EXPECT_EQ(posted.get(), win32::success);
  ASSERT_TRUE(pumpUntil([&] { return received.messages.size() == 1; }));
  EXPECT_EQ(received.messages[0].wParam, 3u);
}

// Hostile peers on a window's socket: each case opens its connections before a legitimate sender
// and leaves them as they are while the sender's message goes through.
struct HostilePeers {
  // Shown through SCOPED_TRACE to tell which case failed.
  const char* name;
  // Opens the hostile connections to `endpoint`; those returned stay open during the send.
  std::vector<int> (*open)(const std::string& endpoint);
};

// The caller owns the descriptor. A failure is recorded but does not stop the test, and the
// descriptor is returned even then, so sends on it fail in turn. snprintf cuts a path that is too
// long for sun_path and still terminates it.
int rawConnect(const std::string& endpoint) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", endpoint.c_str());
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "cannot connect to " << endpoint;
  }
  return fd;
}

// MSG_NOSIGNAL turns a write to a closed connection into a failed expectation instead of a SIGPIPE
// that would end the test process. A partial send counts as a failure too.
void sendBytes(int fd, const void* data, std::size_t size) {
  EXPECT_EQ(::send(fd, data, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
}

// The frame header as a peer writes it: magic, kind, message, copy flag, wParam, lParam, tag,
// class units, title units, data bytes, reserved.
std::vector<std::uint32_t> headerWords(std::uint32_t classUnits, std::uint32_t titleUnits, std::uint32_t dataBytes) {
  // wParam, lParam and tag take two words each, so the header is 14 words or 56 bytes. It names
  // kPing, so a frame wrongly accepted would show up as an extra recorded message.
  return {0x4D51574Du, 2, kPing, 0, 0, 0, 0, 0, 0, 0, classUnits, titleUnits, dataBytes, 0};
}

// The entries capture nothing, which lets the lambdas convert to the plain function pointer in the
// struct.
const HostilePeers hostilePeerCases[] = {
    {"five peers that send two bytes and stall",
     [](const std::string& endpoint) {
       std::vector<int> fds;
       for (int i = 0; i < 5; ++i) {
         fds.push_back(rawConnect(endpoint));
         // Two of the header's 56 bytes, so the frame can never be complete.
         sendBytes(fds.back(), "MQ", 2);
       }
       return fds;
     }},
    {"more stalled peers than are served at once",
     [](const std::string& endpoint) {
       std::vector<int> fds;
       // These connect and send nothing at all.
       for (int i = 0; i < 100; ++i) fds.push_back(rawConnect(endpoint));
       return fds;
     }},
    {"garbage frames",
     [](const std::string& endpoint) {
       std::vector<int> fds;
       for (int i = 0; i < 5; ++i) {
         fds.push_back(rawConnect(endpoint));
         // 200 bytes exceed the 56 of a header, so a whole header can be read and judged. The fill
         // byte runs from 0x5A to 0x5E, and none of them forms the magic word.
         std::vector<char> garbage(200, static_cast<char>(0x5A + i));
         sendBytes(fds.back(), garbage.data(), garbage.size());
       }
       return fds;
     }},
    {"lengths beyond the bounds, and a large frame that never arrives",
     [](const std::string& endpoint) {
       std::vector<int> fds;
       // In turn: a class name of 1048576 units, 1048577 data bytes, and a frame announcing 4 + 4
       // units and 1048576 data bytes. Only the 56 header bytes are sent, so the third peer leaves
       // the server waiting for the rest.
       for (auto words :
            {headerWords(1u << 20, 0, 0), headerWords(0, 0, (1u << 20) + 1), headerWords(4, 4, 1u << 20)}) {
         fds.push_back(rawConnect(endpoint));
         sendBytes(fds.back(), words.data(), words.size() * 4);
       }
       return fds;
     }},
    {"peers that close in the middle of a frame",
     [](const std::string& endpoint) {
       for (int i = 0; i < 5; ++i) {
         int fd = rawConnect(endpoint);
         auto words = headerWords(8, 8, 16);
         words.insert(words.end(), {0x00720061, 0x00000000});  // part of the class name
         // 16 words are 64 bytes; two fewer leaves 62, the full header and 6 bytes of the class
         // name, which stops inside a word.
         sendBytes(fd, words.data(), words.size() * 4 - 2);
         ::close(fd);
       }
       // Nothing is left for the caller to close.
       return std::vector<int>{};
     }},
    {"a thousand connections in a burst",
     [](const std::string& endpoint) {
       std::vector<int> kept;
       for (int i = 0; i < 1000; ++i) {
         int fd = rawConnect(endpoint);
         sendBytes(fd, "MQWM", 4);
         // One in ten stays open, so 100 connections are kept while 900 close after 4 bytes.
         if (i % 10 == 0) {
           kept.push_back(fd);
         } else {
           ::close(fd);
         }
       }
       return kept;
     }},
};

TEST(MessageOnlyWindow, HostilePeersDoNotHoldUpAnotherPeersMessage) {
  registerRecordingClass();
  for (const auto& c : hostilePeerCases) {
    SCOPED_TRACE(c.name);
    Received received;
    auto title = uniqueTitle("hostile");
    // A new window and title for each case, so message counts and connections start afresh.
    auto window = MessageOnlyWindow::create(kClass, title, &received);
    ASSERT_NE(window, nullptr);
    auto ref = findWindow(kClass, title);
    ASSERT_TRUE(ref.has_value());
    // Opened before the sender starts, so that its connection arrives behind them.
    auto hostile = c.open(ref->endpoint);
    // Shorter than the allowance one stalled peer gets: a server that read its connections one at
    // a time would time this sender out behind the first of them.
    auto sent = std::async(std::launch::async, [&] { return sendMessageTimeout(*ref, kPing, 4, 0, nullptr, 1500ms); });
    ASSERT_TRUE(pumpUntil([&] { return sent.wait_for(0s) == std::future_status::ready; }));
    auto result = sent.get();
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.result, 8);
    // Exactly one message also shows that no peer's bytes were delivered as one.
    ASSERT_EQ(received.messages.size(), 1u);
    EXPECT_EQ(received.messages[0].wParam, 4u);
    // Closed only now, because the peers must stay connected while the message goes through.
    for (int fd : hostile) ::close(fd);
  }
}

// Windows of several threads are served by one thread of the process: a window's messages still
// run on the thread that made it, another window's stalled peers do not hold them up, and a window
// destroyed while a peer's frame is still arriving closes that peer's connection.
TEST(MessageOnlyWindow, WindowsOfTwoThreadsKeepTheirOwnThreadsAndPeersBehindOneServer) {
  // Filled on the window's owner thread and read by the test thread, hence the mutex.
  struct Seen {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
  };
  const std::u16string name = u"MurmurQuill.Tests.ThreadRecording";
  // Records the thread it runs on and answers wParam + 1. WM_NCCREATE is left out, so the lists
  // hold only sent messages.
  const auto registered = registerWindowClass(name, [](MessageOnlyWindow& window, const Message& message) -> std::intptr_t {
    if (message.id == wmNcCreate) {
      window.setUserData(message.creationParameter);
      return 1;
    }
    auto* seen = static_cast<Seen*>(window.userData());
    std::lock_guard lock(seen->mutex);
    seen->threads.push_back(std::this_thread::get_id());
    return static_cast<std::intptr_t>(message.wParam + 1);
  });
  ASSERT_TRUE(registered == win32::success || registered == win32::classAlreadyExists);

  Seen seenA, seenB;
  const auto titleA = uniqueTitle("shared-a"), titleB = uniqueTitle("shared-b");
  std::promise<std::thread::id> ownerB;
  std::atomic<bool> stopB{false};
  std::thread threadB([&] {
    auto window = MessageOnlyWindow::create(name, titleB, &seenB);
    // Set after create() has returned, so once the id is read the second window can be found. An
    // empty id reports that the creation failed.
    ownerB.set_value(window ? std::this_thread::get_id() : std::thread::id{});
    // The window belongs to this thread, so it must be pumped here. The 30 second bound ends the
    // thread if the stop flag is never set.
    pumpUntil([&] { return stopB.load(); }, 30s);
  });
  const std::thread::id idB = ownerB.get_future().get();
  ASSERT_NE(idB, std::thread::id{});

  auto windowA = MessageOnlyWindow::create(name, titleA, &seenA);
  ASSERT_NE(windowA, nullptr);
  auto refA = findWindow(name, titleA);
  auto refB = findWindow(name, titleB);
  ASSERT_TRUE(refA && refB);
  // Peers of A that stall in the middle of their frames.
  std::vector<int> stalled;
  for (int i = 0; i < 5; ++i) {
    stalled.push_back(rawConnect(refA->endpoint));
    sendBytes(stalled.back(), "MQ", 2);
  }

  // A blocking send is fine here because the other thread pumps its own queue; this thread is not
  // needed for the answer.
  const auto toB = sendMessageTimeout(*refB, kPing, 1, 0, nullptr, 1500ms);
  EXPECT_TRUE(toB.ok()) << "a message to one window waited behind another window's stalled peers";
  EXPECT_EQ(toB.result, 2);
  // Sent from a separate thread so that it goes through the server; a send on this thread would
  // call the procedure directly and prove nothing about it.
  auto toA = std::async(std::launch::async, [&] { return sendMessageTimeout(*refA, kPing, 5, 0, nullptr, 10s); });
  ASSERT_TRUE(pumpUntil([&] { return toA.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(toA.get().result, 6);
  {
    // Takes both locks together without risk of a deadlock.
    std::scoped_lock lock(seenA.mutex, seenB.mutex);
    // One entry, with this thread's id: the message ran once and on the owner, not on the serving
    // thread.
    EXPECT_EQ(seenA.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(seenB.threads, std::vector<std::thread::id>{idB});
  }

  windowA.reset();
  for (int fd : stalled) {
    // Bounds the receive to 10 seconds, so a connection left open fails the check instead of
    // hanging the test.
    timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    char byte = 0;
    // 0 means the other end closed the connection; a time-out would give -1.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "a destroyed window's half-sent peer was left open";
    ::close(fd);
  }
  EXPECT_TRUE(sendMessageTimeout(*refB, kPing, 2, 0, nullptr, 1500ms).ok()) << "the other window lost its server";
  stopB = true;
  // The second window is destroyed as its thread ends, so the lookup below is meaningful only
  // after the join.
  threadB.join();
  EXPECT_FALSE(findWindow(name, titleB).has_value());
}

// Runs only as the child of CrossProcess.SenderIsIdentifiedByItsConnection.
TEST(WindowChildHelper, DISABLED_SendPing) {
  const char* title = std::getenv("MQ_WINMSG_CHILD_TITLE");
  // Without the variable the test was not started by its parent, for example when someone runs all
  // disabled tests, and there is no window to send to.
  if (title == nullptr) GTEST_SKIP() << "helper for the cross-process test";
  std::string t(title);
  auto ref = findWindow(kClass, std::u16string(t.begin(), t.end()));
  ASSERT_TRUE(ref.has_value());
  std::vector<std::byte> bytes = {std::byte{1}, std::byte{2}, std::byte{3}};
  CopyData data{77, bytes, true};
  auto r = sendMessageTimeout(*ref, wmCopyData, 0, 0, &data, 10s);
  // Ends the process with its own code: 0 only if the message was delivered and the parent's
  // procedure answered 3, the number of bytes sent.
  std::exit(r.ok() && r.result == 3 ? 0 : 3);
}

TEST(CrossProcess, SenderIsIdentifiedByItsConnection) {
  registerRecordingClass();
  Received received;
  auto title = uniqueTitle("cross");
  auto window = MessageOnlyWindow::create(kClass, title, &received);
  ASSERT_NE(window, nullptr);
  std::string narrowTitle(title.begin(), title.end());
  // The child is this executable, limited by the filter to the one helper. The helper is disabled,
  // so the second argument is needed for it to run.
  auto child = process::ChildProcess::start(
      {process::currentExecutablePath(),
       {"--gtest_filter=WindowChildHelper.DISABLED_SendPing", "--gtest_also_run_disabled_tests"},
       {{"MQ_WINMSG_CHILD_TITLE", narrowTitle}},
       {},
       true});
  ASSERT_NE(child, nullptr);
  // The child stays blocked in its send until this thread dispatches, so pumping has to come
  // before waiting for its exit.
  ASSERT_TRUE(pumpUntil([&] { return !received.messages.empty(); }, 30s));
  EXPECT_EQ(child->waitFor(30s), 0);
  ASSERT_TRUE(received.messages[0].sender.has_value());
  // Compares with the id known from starting the child, not with anything the child wrote in its
  // message.
  EXPECT_EQ(received.messages[0].sender->processId, child->id());
  EXPECT_EQ(received.tags[0], 77u);
}

// Runs only as the child of CrossProcess.EndpointOfAKilledOwnerIsTakenOver.
TEST(WindowChildHelper, DISABLED_HoldWindow) {
  const char* title = std::getenv("MQ_WINMSG_HOLD_TITLE");
  if (title == nullptr) GTEST_SKIP() << "helper for the cross-process test";
  std::string t(title);
  registerWindowClass(u"MurmurQuill.Tests.Held", defaultWindowProcedure);
  auto window = MessageOnlyWindow::create(u"MurmurQuill.Tests.Held", std::u16string(t.begin(), t.end()), nullptr);
  if (!window) std::exit(3);
  auto queue = MessageQueue::forCurrentThread();
  // Keeps the window served for up to about 60 seconds (6000 waits of 10 ms). If the parent never
  // kills it, the helper still ends by itself, with a code of its own.
  for (int i = 0; i < 6000; ++i) queue->waitAndDispatch(10ms);
  std::exit(4);
}

TEST(CrossProcess, EndpointOfAKilledOwnerIsTakenOver) {
  registerWindowClass(u"MurmurQuill.Tests.Held", defaultWindowProcedure);
  auto title = uniqueTitle("killed");
  std::string narrowTitle(title.begin(), title.end());
  auto child = process::ChildProcess::start(
      {process::currentExecutablePath(),
       {"--gtest_filter=WindowChildHelper.DISABLED_HoldWindow", "--gtest_also_run_disabled_tests"},
       {{"MQ_WINMSG_HOLD_TITLE", narrowTitle}},
       {},
       true});
  ASSERT_NE(child, nullptr);
  std::optional<WindowRef> found;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    // Also serves as the pause between lookups: it gives nothing while the child is still running.
    ASSERT_FALSE(child->waitFor(10ms).has_value()) << "helper ended early";
    found = findWindow(u"MurmurQuill.Tests.Held", title);
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(windowProcessId(*found), child->id());
  win32Error error = 0;
  // While the owner lives, a second window with the same class and title is refused, even from
  // another process.
  EXPECT_EQ(MessageOnlyWindow::create(u"MurmurQuill.Tests.Held", title, nullptr, &error), nullptr);
  EXPECT_EQ(error, win32::alreadyExists);
  // The helper never leaves the scope of its window, so the destructor does not run. The lookup
  // must find the owner gone by itself, and creation must be able to take the name over.
  child->kill();
  EXPECT_FALSE(findWindow(u"MurmurQuill.Tests.Held", title).has_value());
  auto mine = MessageOnlyWindow::create(u"MurmurQuill.Tests.Held", title, nullptr, &error);
  ASSERT_NE(mine, nullptr);
  // The same class and title now lead to this process.
  EXPECT_EQ(windowProcessId(*findWindow(u"MurmurQuill.Tests.Held", title)), currentProcessId());
}

TEST(Foreground, GrantIsRecorded) {
  // 0 names no process and is refused, while 4242 is recorded as a plain number.
  EXPECT_FALSE(allowSetForegroundWindow(0));
  EXPECT_TRUE(allowSetForegroundWindow(4242));
  auto granted = grantedForegroundProcesses();
  EXPECT_NE(std::find(granted.begin(), granted.end(), 4242u), granted.end());
}

}  // namespace
}  // namespace murmurquill::platform::winmsg
