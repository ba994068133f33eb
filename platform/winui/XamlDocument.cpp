#include "platform/winui/XamlDocument.h"

#include <algorithm>
#include <map>

#include <pugixml.hpp>

#include "platform/core/Utf.h"
#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

namespace {

// A name or text of the parsed markup. The markup itself was checked, but a character reference
// can still name a surrogate, which the parser writes as bytes that are not UTF-8: that is a parse
// error of the element, never a silently emptied value.
std::u16string markupText(std::string_view utf8, const XamlLocation& where) {
  std::optional<std::u16string> converted = utf8ToUtf16(utf8);
  if (!converted) throw xaml_parse_error(u"the markup holds text that is not valid UTF-8", where.line, where.column);
  return std::move(*converted);
}

class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  XamlLocation at(std::ptrdiff_t offset) const {
    if (offset < 0) return {0, 0};
    const auto o = std::min(static_cast<std::size_t>(offset), text_.size());
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), o) - 1;
    int column = 1;
    for (auto i = *it; i < o; ++i)
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    return {static_cast<int>(it - starts_.begin()) + 1, column};
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

using Scope = std::map<std::string, std::string>;  // prefix ("" for default) → namespace

std::u16string trimText(std::u16string t) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
  std::size_t a = 0, b = t.size();
  while (a < b && blank(t[a])) ++a;
  while (b > a && blank(t[b - 1])) --b;
  return t.substr(a, b - a);
}

std::shared_ptr<XamlNode> convert(const pugi::xml_node& node, Scope scope, const LineIndex& lines) {
  auto out = std::make_shared<XamlNode>();
  out->location = lines.at(node.offset_debug());
  for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view n = a.name();
    if (n == "xmlns")
      scope[""] = a.value();
    else if (n.substr(0, 6) == "xmlns:")
      scope[std::string(n.substr(6))] = a.value();
  }
  auto resolve = [&](std::string_view qualified, bool isElement, std::u16string& ns, std::u16string& local) {
    auto colon = qualified.find(':');
    std::string prefix = colon == std::string_view::npos ? std::string() : std::string(qualified.substr(0, colon));
    std::string_view name = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    local = markupText(name, out->location);
    if (prefix.empty() && !isElement) return;  // unprefixed attributes have no namespace
    auto it = scope.find(prefix);
    if (it == scope.end()) {
      if (prefix.empty())
        throw xaml_parse_error(u"the element " + local + u" has no namespace (declare xmlns)", out->location.line,
                               out->location.column);
      throw xaml_parse_error(u"undeclared namespace prefix '" + markupText(prefix, out->location) + u"'",
                             out->location.line, out->location.column);
    }
    ns = markupText(it->second, out->location);
  };
  resolve(node.name(), true, out->namespaceUri, out->name);
  // Templates keep their markup for as long as they live: sized to fit, not grown by doubling.
  std::size_t attributes = 0;
  std::size_t elements = 0;
  for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view n = a.name();
    if (n != "xmlns" && n.substr(0, 6) != "xmlns:") ++attributes;
  }
  for (auto c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) ++elements;
  out->attributes.reserve(attributes);
  out->children.reserve(elements);
  for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view n = a.name();
    if (n == "xmlns" || n.substr(0, 6) == "xmlns:") continue;
    XamlAttribute attr;
    resolve(n, false, attr.namespaceUri, attr.name);
    attr.value = markupText(a.value(), out->location);
    out->attributes.push_back(std::move(attr));
  }
  std::u16string text;
  for (auto c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element)
      out->children.push_back(convert(c, scope, lines));
    else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      auto piece = markupText(c.value(), out->location);
      text += piece;
      out->textPieces.emplace_back(out->children.size(), std::move(piece));
    }
  }
  out->text = trimText(std::move(text));
  return out;
}

}  // namespace

std::shared_ptr<const XamlNode> parseXamlDocument(std::u16string_view text) {
  const std::optional<std::string> converted = utf16ToUtf8(text);
  if (!converted) throw xaml_parse_error(u"the markup text is not valid UTF-16", 1, 1);
  const std::string& utf8 = *converted;
  pugi::xml_document doc;
  const auto result = doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                                      pugi::encoding_utf8);
  const LineIndex lines(utf8);
  if (!result) {
    auto loc = lines.at(result.offset);
    throw xaml_parse_error(u"malformed markup: " + utf8ToUtf16OrThrow(result.description()), loc.line, loc.column);
  }
  auto root = doc.document_element();
  if (!root) throw xaml_parse_error(u"the markup has no root element", 1, 1);
  return convert(root, Scope{{"xml", "http://www.w3.org/XML/1998/namespace"}}, lines);
}

}  // namespace murmurquill::platform::winui
