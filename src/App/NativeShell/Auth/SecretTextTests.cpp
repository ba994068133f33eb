#include "App/NativeShell/Auth/SecretText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill {
namespace {

// Every block a watched string frees is looked at while it is still allocated: blocks are filled
// with a pattern when handed out, so each byte read in `deallocate` was written by someone.
struct FreedBlocks {
  int freed = 0;
  int holdingSecret = 0;
};
FreedBlocks* watching = nullptr;
constexpr char secretCharacter = 'S';

template <class T>
struct WatchedAllocator {
  using value_type = T;
  WatchedAllocator() = default;
  template <class U>
  WatchedAllocator(const WatchedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    auto* block = static_cast<T*>(::operator new(n * sizeof(T)));
    std::memset(static_cast<void*>(block), 0x2e, n * sizeof(T));
    return block;
  }
  void deallocate(T* block, std::size_t n) noexcept {
    if (watching != nullptr) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(block);
      ++watching->freed;
      if (std::find(bytes, bytes + n * sizeof(T), static_cast<unsigned char>(secretCharacter)) != bytes + n * sizeof(T))
        ++watching->holdingSecret;
    }
    ::operator delete(block);
  }
  friend bool operator==(const WatchedAllocator&, const WatchedAllocator&) noexcept { return true; }
};

// Only these strings are watched: the tests compare through standard strings, whose blocks are not.
using WatchedString = std::basic_string<char, std::char_traits<char>, WatchedAllocator<char>>;

class SecretTextTest : public ::testing::Test {
 protected:
  void SetUp() override { watching = &blocks; }
  void TearDown() override { watching = nullptr; }
  FreedBlocks blocks;
};

// The watch itself: a string freed without wiping is seen holding the secret.
TEST_F(SecretTextTest, WatchSeesASecretFreedUnwiped) {
  { WatchedString text(64, secretCharacter); }
  EXPECT_EQ(blocks.freed, 1);
  EXPECT_EQ(blocks.holdingSecret, 1);
}

TEST_F(SecretTextTest, GuardWipesBeforeTheBufferIsFreedOnEveryWayOut) {
  {
    WatchedString text(64, secretCharacter);
    const WipedOnExit wipe(text);
    EXPECT_EQ(std::string_view(text.data(), text.size()), std::string(64, secretCharacter));  // readable until then
  }
  try {
    WatchedString text(64, secretCharacter);
    const WipedOnExit wipe(text);
    throw std::runtime_error("the post failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(blocks.freed, 2);
  EXPECT_EQ(blocks.holdingSecret, 0);
}

TEST_F(SecretTextTest, GuardLeavesTheTextEmpty) {
  std::u16string wide(40, u'x');
  { const WipedOnExit wipe(wide); }
  EXPECT_TRUE(wide.empty());
}

// Growing through several buffers: each buffer left behind is wiped, the text is the plain
// concatenation, and the buffer grows by doubling rather than on every append.
TEST_F(SecretTextTest, AppendingLeavesNoUnwipedBufferBehind) {
  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;  // lengths of secret runs appended in turn
    int atLeastFreed;                 // buffers the text must have moved out of
  };
  const Case cases[] = {
      {"many small pieces", std::vector<std::size_t>(300, 7), 5},
      {"one piece larger than twice the buffer", {5, 4000}, 0},
      {"pieces of a proxy body", {8192, 8192, 8192, 100}, 2},
      {"nothing appended", {0, 0}, 0},
  };
  for (const auto& c : cases) {
    blocks = {};
    std::size_t total = 0;
    int growths = 0;
    WatchedString text;
    for (const std::size_t length : c.pieces) {
      const std::string piece(length, secretCharacter);  // not watched: only the text's buffers are
      const auto before = text.capacity();
      appendSecret(text, piece);
      if (text.capacity() != before) ++growths;
      total += length;
    }
    EXPECT_EQ(std::string_view(text.data(), text.size()), std::string(total, secretCharacter)) << c.name;
    EXPECT_LE(growths, 20) << c.name;
    EXPECT_GE(blocks.freed, c.atLeastFreed) << c.name;
    EXPECT_EQ(blocks.holdingSecret, 0) << c.name;
    wipeSecret(text);
  }
}

// A request body with a password in it: the text the sign-in page sends is the library's own
// compact text, and the buffers it grows through on the way are wiped, where a text grown by
// plain appends of the same pieces frees them with parts of the password in them.
TEST_F(SecretTextTest, ABodyIsDumpedWithoutLeavingItsSecretInAFreedBuffer) {
  const std::string password(3000, secretCharacter);
  struct Case {
    const char* name;
    nlohmann::json body;
  };
  const Case cases[] = {
      {"a password sign-in", {{"identifier", "dev@murmurquill.local"}, {"password", password}}},
      {"a code with escapes and text beyond ASCII",
       {{"strategy", "email_code"}, {"code", password + "\"\n\u00e9"}, {"nested", {{"list", {1, 2.5, nullptr}}}}}},
      {"nothing secret", nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    blocks = {};
    EXPECT_EQ(dumpSecret(c.body), c.body.dump()) << "the same text a plain dump gives";
    WatchedString wiped;
    dumpSecretPieces(c.body, [&](std::string_view piece) { appendSecret(wiped, piece); });
    EXPECT_EQ(std::string_view(wiped.data(), wiped.size()), c.body.dump());
    wipeSecret(wiped);
    EXPECT_EQ(blocks.holdingSecret, 0);
  }
  // The watch sees what a plainly grown text leaves behind.
  blocks = {};
  {
    WatchedString plain;
    dumpSecretPieces(cases[0].body, [&](std::string_view piece) { plain.append(piece); });
  }
  EXPECT_GT(blocks.holdingSecret, 0);
}

}  // namespace
}  // namespace murmurquill
