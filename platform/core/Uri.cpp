/*
 * Splits a URI into its parts, writes the parts back as text, looks up query values and builds
 * file URLs. `parseUri` reads the text with `readUri`, writes it with `absoluteUri`, reads that
 * result again and accepts the URI only if `sameResource` finds both readings equal. Reader and
 * writer therefore depend on each other: a change to how one treats a port, an empty path or user
 * info must be matched in the other, or valid URIs are refused. Percent escapes stay as written in
 * the parts and are decoded only by `queryParameter`.
 */
#include "platform/core/Uri.h"

#include <string>

#include "platform/core/AsciiCase.h"
#include "platform/core/Utf.h"

namespace murmurquill::platform {
namespace {

std::u16string lowered(std::u16string_view text) { return asciiLower(text); }

// Expects a scheme already in lower case. The reader fills in a missing port from here and the
// writer leaves out a port equal to it, so both must use the same table.
std::int32_t defaultPort(std::u16string_view scheme) {
  if (scheme == u"http" || scheme == u"ws") return 80;
  if (scheme == u"https" || scheme == u"wss") return 443;
  return -1;
}

// The first character must be a letter; digits, "+", "-" and "." are allowed only after it, so
// "1x:" is not a scheme.
bool isSchemeChar(char16_t c, bool first) {
  const bool alpha = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  if (first) return alpha;
  return alpha || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// Gives -1 for anything but a hex digit, which lets callers test a digit before they use its
// value.
int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Percent-decoding as UTF-8; a malformed escape is kept as written.
std::u16string percentDecoded(std::u16string_view text) {
  // Bytes are gathered first and converted together, because one character may take several
  // escapes: "%C3%A9" is two bytes but a single letter.
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the end is copied as it stands.
    if (text[i] == u'%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
      continue;
    }
    auto piece = utf16ToUtf8(std::u16string(1, text[i]));
    // A failed conversion returns the whole text undecoded, never a half-decoded mix; the same
    // holds for the final conversion below.
    if (!piece) return std::u16string(text);
    bytes += *piece;
  }
  return utf8ToUtf16(bytes).value_or(std::u16string(text));
}

// One reading of the text, without the written-back check of parseUri.
std::optional<Uri> readUri(std::u16string_view text) {
  // Refuses the space, the control characters below it and DEL. Characters above ASCII pass.
  for (char16_t c : text) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  const auto colon = text.find(u':');
  if (colon == std::u16string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(text[i], i == 0)) return std::nullopt;
  }
  Uri uri;
  uri.scheme = lowered(text.substr(0, colon));
  std::u16string_view rest = text.substr(colon + 1);

  // The fragment is cut off before the query is looked for, because a "?" after the first "#"
  // belongs to the fragment. In "cb?state=a?b#c#d" the fragment is "c#d" and the query
  // "state=a?b".
  if (auto hash = rest.find(u'#'); hash != std::u16string_view::npos) {
    uri.fragment = std::u16string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find(u'?'); question != std::u16string_view::npos) {
    uri.query = std::u16string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with(u"//")) {
    uri.hasAuthority = true;
    rest.remove_prefix(2);
    const auto slash = rest.find(u'/');
    // Without a slash `find` gives npos, and `substr` then takes all that is left as the
    // authority.
    std::u16string_view authority = rest.substr(0, slash);
    uri.path = slash == std::u16string_view::npos ? std::u16string() : std::u16string(rest.substr(slash));
    // The last "@" ends the user info, but its first colon ends the user name: "u:p:q@r@h" gives
    // user "u", password "p:q@r" and host "h".
    if (auto at = authority.rfind(u'@'); at != std::u16string_view::npos) {
      std::u16string_view info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const auto sep = info.find(u':');
      uri.userName = std::u16string(info.substr(0, sep));
      if (sep != std::u16string_view::npos) uri.password = std::u16string(info.substr(sep + 1));
    }
    std::u16string_view host = authority;
    std::u16string_view port;
    if (authority.starts_with(u"[")) {
      const auto close = authority.find(u']');
      if (close == std::u16string_view::npos) return std::nullopt;
      // The brackets stay part of the host, so its colons are still protected when it is written
      // back.
      host = authority.substr(0, close + 1);
      std::u16string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != u':') return std::nullopt;
        port = after.substr(1);
        uri.portGiven = true;
      }
    } else if (auto sep = authority.rfind(u':'); sep != std::u16string_view::npos) {
      host = authority.substr(0, sep);
      port = authority.substr(sep + 1);
      uri.portGiven = true;
    }
    // A colon left in a host outside brackets ("s::443") would be read as a port separator once
    // the host is written back.
    if (!host.starts_with(u"[") && host.find(u':') != std::u16string_view::npos) return std::nullopt;
    if (host.empty() && uri.scheme != u"file") return std::nullopt;
    uri.host = lowered(host);
    if (uri.portGiven) {
      // At most five digits keeps `value` at 99999 or below, so the sum cannot overflow before the
      // range check. Leading zeros within that length are accepted: "0443" is 443.
      if (port.empty() || port.size() > 5) return std::nullopt;
      std::int32_t value = 0;
      for (char16_t c : port) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
      }
      if (value > 65535) return std::nullopt;
      uri.port = value;
    } else {
      uri.port = defaultPort(uri.scheme);
    }
  } else {
    uri.path = std::u16string(rest);
    uri.port = defaultPort(uri.scheme);
  }
  return uri;
}

// Whether `again`, read from the written-back form of `first`, names the same resource: writing
// back adds "/" to the empty path of a URI with an authority and leaves out a default port, so
// `portGiven` may differ while the port itself may not.
bool sameResource(const Uri& first, const Uri& again) {
  // The first reading may have an empty path where the written form has "/", so the first is
  // brought to that form before comparing.
  const std::u16string path = first.hasAuthority && first.path.empty() ? u"/" : first.path;
  return first.scheme == again.scheme && first.hasAuthority == again.hasAuthority &&
         first.userName == again.userName && first.password == again.password && first.host == again.host &&
         first.port == again.port && path == again.path && first.query == again.query &&
         first.fragment == again.fragment;
}

}  // namespace

std::optional<Uri> parseUri(std::u16string_view text) {
  // Both readings use `readUri`; calling `parseUri` for the second would recurse without end.
  auto uri = readUri(text);
  if (!uri) return std::nullopt;
  // What a caller checked must be what it later sends or opens, and that is the written-back form.
  const auto again = readUri(uri->absoluteUri());
  if (!again || !sameResource(*uri, *again)) return std::nullopt;
  return uri;
}

std::u16string Uri::absoluteUri() const {
  std::u16string out = scheme + u":";
  if (hasAuthority) {
    out += u"//";
    if (!userName.empty() || !password.empty()) {
      out += userName;
      if (!password.empty()) out += u":" + password;
      out += u"@";
    }
    out += host;
    if (portGiven && port != defaultPort(scheme)) {
      out += u":";
      const std::string digits = std::to_string(port);
      out.append(digits.begin(), digits.end());
    }
    out += path.empty() ? u"/" : path;
  } else {
    out += path;
  }
  // Tests presence, not content: an empty query still writes its "?", which keeps "h/?" distinct
  // from "h/".
  if (query) out += u"?" + *query;
  if (fragment) out += u"#" + *fragment;
  return out;
}

// Walks the pairs between "&" signs and returns at the first key that matches. Keys are decoded
// before comparing, so `name` is given in plain form. A key without "=" counts as present with an
// empty value: for "a=1&b", "b" gives an empty string, not nullopt. A "+" is not turned into a
// space.
std::optional<std::u16string> Uri::queryParameter(std::u16string_view name) const {
  if (!query) return std::nullopt;
  std::u16string_view rest = *query;
  while (true) {
    const auto amp = rest.find(u'&');
    std::u16string_view pair = rest.substr(0, amp);
    const auto eq = pair.find(u'=');
    const std::u16string_view key = pair.substr(0, eq);
    if (percentDecoded(key) == name) {
      return eq == std::u16string_view::npos ? std::u16string() : percentDecoded(pair.substr(eq + 1));
    }
    if (amp == std::u16string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

std::u16string fileUrlFromPath(const std::filesystem::path& path) {
  // A relative path is taken from the current directory, and "." and ".." are resolved in the text
  // alone, without following symbolic links.
  const std::string bytes = std::filesystem::absolute(path).lexically_normal().string();
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Must be unsigned: where `char` is signed, a byte of 0x80 or more would be negative and index
  // outside `hex`.
  for (unsigned char c : bytes) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/' || c == '!' || c == '$' || c == '&' || c == '\'' ||
                      c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':' ||
                      c == '@';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high four bits give the first digit and the low four the second, so "#" (0x23) becomes
      // "%23".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return utf8ToUtf16(out).value_or(std::u16string());
}

}  // namespace murmurquill::platform
