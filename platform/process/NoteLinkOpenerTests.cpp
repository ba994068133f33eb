/*
 * Runs a table of link targets through openNoteLink while a script stands in for the browser
 * launch and reports success, so each result depends on the check of the target alone.
 */
#include "platform/process/NoteLinkOpener.h"

#include "platform/process/SystemBrowser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmurquill::platform::process {
namespace {

TEST(NoteLinkOpenerTest, OnlyWebAndMailTargetsWithoutSpacesOrQuotesReachTheOpener) {
  ScopedBrowserLaunchScript script([](const std::u16string&) { return true; });
  struct Case {
    std::u16string target;
    bool opened;
  };
  const std::vector<Case> cases = {
      {u"https://example.test/a?b=c", true},
      {u"http://example.test/", true},
      {u"mailto:someone@example.test", true},
      {u"file:///etc/passwd", false},
      {u"HTTPS://example.test/", false},
      {u"javascript:alert(1)", false},
      {u"https://example.test/ --flag", false},
      {u"https://example.test/\"", false},
      {u"https://example.test/\n", false},
      {u"https://" + std::u16string(2041, u'a'), false},
      {u"", false},
  };
  // Gathers the accepted targets in table order; the comparison with launched() then also fails if
  // a refused target got through.
  std::vector<std::u16string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(openNoteLink(c.target), c.opened)
        << std::string(c.target.begin(), c.target.begin() + std::min<std::size_t>(c.target.size(), 24));
    if (c.opened) expected.push_back(c.target);
  }
  EXPECT_EQ(script.launched(), expected);
  // The longest accepted length: 8 + 2040 = 2048 units pass, while the table's 8 + 2041 = 2049 are
  // refused.
  EXPECT_TRUE(isOpenableNoteLink(u"https://" + std::u16string(2040, u'a')));
}

}  // namespace
}  // namespace murmurquill::platform::process
