// The contact form's reply address check, case by case.

#include "ViewModels/RootWindow/Account/EmailAddressValidation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

// Most rows sit next to a near twin that differs in one rule. "user@LOCALHOST" fails because the
// name is compared with its case and has no dot to pass as an ordinary domain.
TEST(EmailAddressValidation, TheTableOfAddresses) {
  struct Case {
    std::u16string address;
    bool valid;
  };
  // Exactly the longest label; the row that adds one more "a" must fail.
  const std::u16string label63(63, u'a');
  const std::vector<Case> cases{
      {u"user@example.com", true},
      {u"  user@example.com  ", true},
      {u"user@exa mple.com", false},
      {u"user@localhost", true},
      {u"user@LOCALHOST", false},
      {u"user@example", false},
      {u"user@[192.168.0.1]", true},
      {u"user@[::1]", true},
      {u"user@[999.1.1.1]", false},
      {u"user@[]", false},
      {u"first.last@example.com", true},
      {u".first@example.com", false},
      {u"first..last@example.com", false},
      {u"@example.com", false},
      {u"user@example.c", false},
      {u"user@example.c0m", false},
      {u"user@example.com.", false},
      {u"user@example.xn--p1ai", true},
      {u"user@müller.de", true},
      {u"user@-example.com", false},
      {u"user@exa_mple.com", false},
      {u"\"\"@example.com", true},
      {u"\"a@b\"@example.com", true},
      {u"\"a\\\"b\"@example.com", true},
      {u"user@" + label63 + u".com", true},
      {u"user@" + label63 + u"a.com", false},
      {u"user@example." + std::u16string(63, u'z'), true},
      {u"user@example.com-", false},
      {u"us\ter@example.com", false},
      {u"user\U0001F600@example.com", false},
      {u"", false},
      {u"   ", false},
      {u"userexample.com", false},
      {u"user@XN--P1AI.xn--p1ai", true},
  };
  for (const auto& c : cases) {
    // The address is converted only for the failure message, with "?" standing in when it has no
    // UTF-8 form.
    EXPECT_EQ(isValidEmailAddress(c.address), c.valid) << platform::utf16ToUtf8(c.address).value_or("?");
  }
}

TEST(EmailAddressValidation, LengthsCountInUtf16AndInUtf8) {
  // 255 ASCII characters.
  const std::u16string local(64, u'a');
  // These parts make 64 + 1 + 60 + 1 + 60 + 1 + 60 + 4 = 251 units. Resizing appends four "e", so
  // the top level becomes "comeeee", still well formed, and only the length can cause the refusal.
  std::u16string longAddress = local + u"@" + std::u16string(60, u'b') + u"." + std::u16string(60, u'c') + u"." +
                               std::u16string(60, u'd') + u".com";
  longAddress.resize(255, u'e');
  EXPECT_EQ(longAddress.size(), 255u);
  EXPECT_FALSE(isValidEmailAddress(longAddress));
  // 200 units, but é takes two bytes: over 254 in UTF-8.
  std::u16string accented = u"user@";
  // The length grows by 41 from 5 to 210 and is then cut to 196. The result has 187 accented
  // letters, so its 200 units take 387 bytes.
  while (accented.size() < 196) {
    accented += std::u16string(40, u'é');
    accented += u'.';
  }
  accented.resize(196);
  // A cut right after a dot would leave an empty label before ".com", and the address would fail
  // for the wrong reason.
  if (accented.back() == u'.') accented.back() = u'é';
  accented += u".com";
  EXPECT_EQ(accented.size(), 200u);
  EXPECT_FALSE(isValidEmailAddress(accented));
}

// Only the ends are trimmed; the space between "a" and "b" stays.
TEST(EmailAddressValidation, TrimmingUsesTheWideClassification) {
  EXPECT_EQ(trimWideWhitespace(u" \t\n a b \r\n"), u"a b");
  EXPECT_EQ(trimWideWhitespace(u"   "), u"");
  EXPECT_EQ(trimWideWhitespace(u""), u"");
}

}  // namespace
}  // namespace murmurquill
