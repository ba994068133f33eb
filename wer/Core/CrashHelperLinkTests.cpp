/*
 * Checks that a crash request survives encoding and decoding and that damaged bytes are refused,
 * then plays the helper's end of a socket pair to see what the asking side sends back. The
 * helper's answers are queued before the call, so a single thread can play both ends.
 */
#include "wer/Core/CrashHelperLink.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace murmurquill::wer {
namespace {

TEST(CrashHelperRequest, RoundTripsAndRefusesAnythingElse) {
  CrashInput input;
  input.threadId = 4343;
  input.exceptionCode = werRecord::stackBufferOverrun;
  input.parameterCount = 1;
  // Eight different bytes, so a truncated or reordered field would not compare equal.
  input.firstParameter = 0x1122334455667702ull;
  input.context = {0x7f0000001234, 0x7ffd00000100, 0x7ffd00000180};
  auto bytes = encodeCrashRequest(input);
  const auto decoded = decodeCrashRequest(bytes.data(), bytes.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->threadId, input.threadId);
  EXPECT_EQ(decoded->exceptionCode, input.exceptionCode);
  EXPECT_EQ(decoded->parameterCount, 1u);
  EXPECT_EQ(decoded->firstParameter, input.firstParameter);
  EXPECT_EQ(decoded->context, input.context);
  EXPECT_TRUE(decoded->fatal);
  EXPECT_EQ(decoded->size, kMinimumInputSize);

  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  };
  // Each case changes one byte of a fresh copy of the valid request, so a refusal can only come
  // from that byte.
  for (const auto& c :
       {Case{"magic", 0, 0}, Case{"version", 4, 2}, Case{"fatal flag of 2", 20, 2}, Case{"padding", 60, 1}}) {
    auto changed = bytes;
    changed[c.at] = c.value;
    EXPECT_FALSE(decodeCrashRequest(changed.data(), changed.size())) << c.what;
  }
  EXPECT_FALSE(decodeCrashRequest(bytes.data(), bytes.size() - 1));
  EXPECT_FALSE(decodeCrashRequest(nullptr, kCrashRequestSize));
  EXPECT_FALSE(askCrashHelper(CrashHelperLink{}, input, 0));  // no helper: the caller reports
}

// The process's word after the answer decides whether the helper may publish: "C" only when it
// took a "T" in time, "W" when its wait ran out, nothing after a refusal.
TEST(CrashHelperLink, TheProcessConfirmsATakenAnswerAndWithdrawsWhenItsWaitRanOut) {
  struct Case {
    const char* what;
    std::optional<char> answer;  // queued before the process asks; none: the helper is silent
    bool published;              // the helper's "P" queued after its answer
    bool taken;
    std::optional<char> word;
  };
  for (const auto& c :
       {Case{"taken in time and published", kCrashTaken, true, true, kCrashConfirmed},
        Case{"taken in time, never said published: the bound ends the wait", kCrashTaken, false, true, kCrashConfirmed},
        Case{"refused", kCrashLeft, false, false, std::nullopt},
        Case{"no answer within the bound", std::nullopt, false, false, kCrashWithdrawn}}) {
    // SOCK_SEQPACKET keeps message boundaries: the answer and the "P" queued behind it stay two
    // separate one-byte messages, and the request arrives whole in one recv.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    if (c.answer) {
      ASSERT_EQ(::send(pair[1], &*c.answer, 1, 0), 1);
    }
    if (c.published) {
      ASSERT_EQ(::send(pair[1], &kCrashPublished, 1, 0), 1);
    }
    CrashInput input;
    input.exceptionCode = 0xC0000374u;
    input.context.pc = 0x1000;
    EXPECT_EQ(askCrashHelper(CrashHelperLink{pair[0], 0}, input, 10), c.taken) << c.what;
    // One byte larger than a request, so an overlong message would show in the returned count
    // instead of being cut to the expected size.
    std::array<std::uint8_t, kCrashRequestSize + 1> request{};
    EXPECT_EQ(::recv(pair[1], request.data(), request.size(), MSG_DONTWAIT), static_cast<ssize_t>(kCrashRequestSize))
        << c.what;
    char word = 0;
    // The call has returned, so whatever it sent is already queued. With both ends still open, an
    // empty queue gives -1 at once under MSG_DONTWAIT, not the 0 of a closed peer.
    const auto got = ::recv(pair[1], &word, 1, MSG_DONTWAIT);
    if (c.word) {
      EXPECT_EQ(got, 1) << c.what;
      EXPECT_EQ(word, *c.word) << c.what;
    } else {
      EXPECT_EQ(got, -1) << c.what << ": nothing follows a refusal";
    }
    if (c.published) {
      // An empty queue on the process's own end shows that it read the "P" as well as the answer
      // before returning.
      EXPECT_EQ(::recv(pair[0], &word, 1, MSG_DONTWAIT), -1) << c.what << ": the process took the helper's last word";
    }
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

}  // namespace
}  // namespace murmurquill::wer
