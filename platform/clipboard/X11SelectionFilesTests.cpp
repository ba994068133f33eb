/*
 * Checks the list parser against a table of lists and the block builder against bytes laid out by
 * hand; neither test needs a display.
 */
#include "platform/clipboard/X11SelectionFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace murmurquill::platform::clipboard {
namespace {

// Only a view: the text must outlive the span, as the string literals in the table do.
std::span<const std::byte> listBytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

TEST(X11SelectionFiles, AFileManagersListIsACopyOfFilesAndALinkIsNot) {
  using Paths = std::vector<std::u16string>;
  struct Case {
    std::string_view name;
    UriListKind kind;
    std::string_view list;
    std::optional<Paths> paths;  // nullopt: no copy of files
  };
  // The rows keep two outcomes apart: nullopt for a list that is no copy of files, and an empty
  // Paths for one that is but names no usable local path. In "caf%E9" the escape decodes to a lone
  // 0xE9, which is not valid UTF-8, so that entry is dropped.
  const Case cases[] = {
      {"two files, escapes decoded", UriListKind::uriList,
       "file:///home/user/a%20b.txt\r\nfile://localhost/tmp/%C3%A9t%C3%A9.png\r\n",
       Paths{u"/home/user/a b.txt", u"/tmp/\u00e9t\u00e9.png"}},
      {"comments and blank lines", UriListKind::uriList, "# copied\r\n\r\nFILE:///x\r\n", Paths{u"/x"}},
      {"a browser's link", UriListKind::uriList, "https://example.org/page\r\n", std::nullopt},
      {"empty", UriListKind::uriList, "", std::nullopt},
      // Still a copy of files: kept out of the text clips even where no path is ours to name.
      {"another host's file", UriListKind::uriList, "file://server/share/x\r\n", Paths{}},
      {"a NUL or a broken escape names no file", UriListKind::uriList, "file:///a%00b\nfile:///c%zz\nfile:///ok\n",
       Paths{u"/ok"}},
      {"a path that is not UTF-8", UriListKind::uriList, "file:///caf%E9\n", Paths{}},
      {"gnome copy", UriListKind::gnomeCopiedFiles, "copy\nfile:///home/user/report.odt",
       Paths{u"/home/user/report.odt"}},
      {"gnome cut of a remote file", UriListKind::gnomeCopiedFiles, "cut\nsftp://host/x\n", Paths{}},
      {"gnome list without its action", UriListKind::gnomeCopiedFiles, "file:///x\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // Compares optionals, so an empty list in place of nullopt fails the row.
    EXPECT_EQ(copiedFilePaths(listBytes(c.list), c.kind), c.paths);
  }
}

TEST(X11SelectionFiles, TheFileBlockIsAWideDropListWithItsClosingNul) {
  const auto block = dropFilesBlock({u"/a", u"/\u00e9"});
  // Built without the code under test: 20 header bytes, then seven units, low byte first, so 0xE9
  // becomes E9 00. The last two zeros are the second path's NUL and the closing one.
  const std::vector<std::byte> expected = [] {
    std::vector<std::byte> b(20);
    b[0] = std::byte{20};
    b[16] = std::byte{1};
    for (const int unit : {int{'/'}, int{'a'}, 0, int{'/'}, 0xE9, 0, 0}) {
      b.push_back(static_cast<std::byte>(unit & 0xFF));
      b.push_back(static_cast<std::byte>(unit >> 8));
    }
    return b;
  }();
  EXPECT_EQ(block, expected);
  // 20 header bytes plus one two-byte unit.
  EXPECT_EQ(dropFilesBlock({}).size(), 22u) << "no path: the header and the closing NUL";
}

}  // namespace
}  // namespace murmurquill::platform::clipboard
