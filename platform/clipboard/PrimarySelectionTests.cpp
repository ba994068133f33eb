// The primary selection lent to a paste, on a real X display in a private desktop session, against
// another client (xclip): what it pastes from the selection while the lease lives is the lent
// text, its request is noted, and afterwards it pastes what was selected before, or nothing.

#include "platform/clipboard/PrimarySelection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/clipboard/X11SelectionTestSupport.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill::platform::clipboard {
namespace {

using platform::testing::ScopedDesktopSession;
using platform::testing::shellOutput;
using platform::testing::shellQuoted;

std::optional<std::string> otherClientPastesPrimary() {
  return shellOutput("xclip -selection primary -t UTF8_STRING -o 2>/dev/null");
}

// Another client selects `text` (xclip, which goes on in the background and takes the selection
// a moment after it returns); true once the selection reads so.
bool otherClientSelects(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
  if (!shellOutput("xclip -selection primary -t UTF8_STRING -i " + shellQuoted(file.string()) + " >/dev/null 2>&1"))
    return false;
  return becomesTrue([&] { return otherClientPastesPrimary() == std::optional<std::string>(text); },
                     std::chrono::seconds(10), std::chrono::milliseconds(20));  // another process
}

TEST(PrimarySelectionLease, TheLentTextIsPastedAndWhatWasSelectedComesBack) {
  ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  // Nothing selected: the lent text, then nothing again.
  {
    auto lease = PrimarySelectionLease::offer(u"lent words");
    ASSERT_TRUE(lease);
    EXPECT_FALSE(lease->requested());
    // Another process's paste (its process id printed first) is noted as that process's only.
    const auto pasted = shellOutput("xclip -selection primary -t UTF8_STRING -o > " +
                                    shellQuoted((session.folder() / "pasted.txt").string()) + " & echo $!; wait");
    ASSERT_TRUE(pasted);
    const auto paster = static_cast<std::uint32_t>(std::stoul(*pasted));
    std::ifstream pastedFile(session.folder() / "pasted.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pastedFile), {}), "lent words");
    EXPECT_TRUE(lease->requested());
    EXPECT_TRUE(lease->requestedBy(paster));
    EXPECT_TRUE(lease->requestedBy(0));
    EXPECT_FALSE(lease->requestedBy(paster + 100000)) << "a process that never asked";
  }
  EXPECT_EQ(otherClientPastesPrimary().value_or(""), "") << "nobody's selection, as before";
  // Another client's selection: put back, and offered by us after its owner is gone.
  const auto file = session.folder() / "selected.txt";
  ASSERT_TRUE(otherClientSelects(file, "the user's selected words"));
  {
    auto lease = PrimarySelectionLease::offer(u"lent again");
    ASSERT_TRUE(lease);
    EXPECT_EQ(otherClientPastesPrimary(), std::optional<std::string>("lent again"));
  }
  EXPECT_EQ(otherClientPastesPrimary(), std::optional<std::string>("the user's selected words"));
  // A client that selects something while the lease lives keeps its selection.
  {
    auto lease = PrimarySelectionLease::offer(u"lent once more");
    ASSERT_TRUE(lease);
    EXPECT_TRUE(otherClientSelects(file, "selected meanwhile"));
  }
  EXPECT_EQ(otherClientPastesPrimary(), std::optional<std::string>("selected meanwhile"));
}

}  // namespace
}  // namespace murmurquill::platform::clipboard
