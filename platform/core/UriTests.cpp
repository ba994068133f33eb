/*
 * Checks that URIs split into the expected parts, that ambiguous or malformed ones are refused,
 * and that the written-back form is stable. The tables pair each text with a name that is printed
 * on failure. The last test joins `fileUrlFromPath` to the parser, since its result has to survive
 * being parsed with a fragment added.
 */
#include "platform/core/Uri.h"

#include <gtest/gtest.h>

namespace murmurquill::platform {
namespace {

TEST(UriTest, SplitsEveryPartAndAppliesSchemeDefaults) {
  // Mixed case on purpose: scheme and host are expected in lower case, while user name and
  // password keep theirs.
  auto uri = parseUri(u"HTTPS://User:Pw@Clerk.Example.COM/v1/client?_is_native=1&x=a%20b#frag");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->scheme, u"https");
  EXPECT_EQ(uri->userName, u"User");
  EXPECT_EQ(uri->password, u"Pw");
  EXPECT_EQ(uri->host, u"clerk.example.com");
  EXPECT_EQ(uri->port, 443);
  EXPECT_FALSE(uri->portGiven);
  EXPECT_EQ(uri->path, u"/v1/client");
  EXPECT_EQ(uri->queryParameter(u"_is_native"), u"1");
  // Decoding happens on lookup only; the written form below still holds "%20".
  EXPECT_EQ(uri->queryParameter(u"x"), u"a b");
  EXPECT_FALSE(uri->queryParameter(u"y"));
  EXPECT_EQ(uri->fragment, u"frag");
  EXPECT_EQ(uri->absoluteUri(), u"https://User:Pw@clerk.example.com/v1/client?_is_native=1&x=a%20b#frag");
}

TEST(UriTest, PortsAndRefusals) {
  EXPECT_EQ(parseUri(u"https://h:8443/")->port, 8443);
  // A port that was given but equals the scheme's default disappears when written back.
  EXPECT_EQ(parseUri(u"https://h:443/")->absoluteUri(), u"https://h/");
  EXPECT_EQ(parseUri(u"https://h")->absoluteUri(), u"https://h/");
  struct Case {
    const char* name;
    std::u16string_view text;
  };
  // 65536 has five digits, so it passes the length limit and is stopped by the range check, one
  // above the highest port.
  for (const Case& c : {Case{"no scheme", u"//h/x"}, Case{"empty host", u"https:///x"},
                        Case{"port too big", u"https://h:65536/"}, Case{"port not a number", u"https://h:4a/"},
                        Case{"blank", u"https://h/a b"}, Case{"scheme starts with a digit", u"1x://h/"}}) {
    EXPECT_FALSE(parseUri(c.text)) << c.name;
  }
}

// A URI has one reading: what a caller checked is what it later sends or opens, and that is the
// written-back form. Fuzzing found hosts whose colon became a port separator once written back.
TEST(UriTest, AUriWhoseWrittenBackFormReadsAsAnotherIsRefused) {
  struct Refused {
    const char* name;
    std::u16string_view text;
  };
  for (const Refused& c : {Refused{"colon in the host before a default port", u"https://s::443/afr`g"},
                           Refused{"colon in the host before another port", u"https://a:b:8443/"},
                           Refused{"colon in the host behind user info", u"wss://u:p@h:x:80"},
                           Refused{"host and port both colons", u"http://:::/"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parseUri(c.text));
  }

  // `written` is the expected form after parsing. It differs from `text` where case, a default
  // port or an empty path is normalised: "h:0443" loses its port because 0443 reads as 443.
  struct Read {
    const char* name;
    std::u16string_view text;
    std::u16string_view written;
  };
  for (const Read& c : {
           Read{"bracketed host keeps its colons", u"https://[::1]:8443", u"https://[::1]:8443/"},
           Read{"bracketed host with the default port", u"HTTPS://[FE80::1]:443/a", u"https://[fe80::1]/a"},
           Read{"leading zeros of a default port", u"https://h:0443/x", u"https://h/x"},
           Read{"colons and at signs in the user info", u"https://u:p:q@r@h/", u"https://u:p:q@r@h/"},
           Read{"question marks and hashes after the first", u"murmurquill://auth/cb?state=a?b#c#d",
                u"murmurquill://auth/cb?state=a?b#c#d"},
           Read{"no authority", u"mailto:a@b:c", u"mailto:a@b:c"},
           Read{"file URL with an empty host", u"file:////share/x", u"file:////share/x"},
       }) {
    SCOPED_TRACE(c.name);
    const auto uri = parseUri(c.text);
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->absoluteUri(), c.written);
    // Parsing the written form and writing it again must change nothing, so a URI settles after
    // one round.
    const auto again = parseUri(uri->absoluteUri());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->absoluteUri(), c.written);
    EXPECT_EQ(again->host, uri->host);
    EXPECT_EQ(again->port, uri->port);
    EXPECT_EQ(again->path.empty() ? u"/" : again->path, uri->path.empty() ? u"/" : uri->path);
  }
}

TEST(UriTest, FileUrlOfAPathRoundTripsThroughTheParser) {
  const std::u16string url = fileUrlFromPath("/opt/Murmur Quill/auth#1/native-auth.html");
  // The "#" in the directory name has to become "%23", otherwise the fragment would start there
  // and cut the path short.
  EXPECT_EQ(url, u"file:///opt/Murmur%20Quill/auth%231/native-auth.html");
  // This is now the only bare "#" in the text, so the fragment is exactly "abc".
  auto uri = parseUri(url + u"#abc");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->scheme, u"file");
  // The third slash already starts the path, which leaves the host empty; the parser allows that
  // for file URLs only.
  EXPECT_EQ(uri->host, u"");
  EXPECT_EQ(uri->fragment, u"abc");
  EXPECT_EQ(uri->absoluteUri(), url + u"#abc");
}

}  // namespace
}  // namespace murmurquill::platform
