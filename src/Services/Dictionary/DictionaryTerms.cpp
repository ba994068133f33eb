/*
 * Rewrites a UTF-8 text by replacing the key of each applicable mapping with its value, ignoring
 * case, through ICU regular expressions. Entries run in list order, each on the result of the one
 * before, so their order can change the outcome. The free functions build each expression as they
 * go; DictionaryReplacement prepares the patterns once and, for longer lists, uses a single scan
 * of the case-folded text to skip entries whose key does not occur. Failures detected here are
 * thrown as one dictionary error, and no partly replaced text is returned.
 */
#include "Services/Dictionary/DictionaryTerms.h"

#include <cstdint>
#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "Services/Foundation/Text/UnicodeText.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

namespace icu = platform::unicode::icu;

[[noreturn]] void fail() { throw DictionaryError::invalidResponse; }

bool isUnspacedScript(char16_t unit) {
  return (unit >= 0x3040 && unit <= 0x30FF) || (unit >= 0x4E00 && unit <= 0x9FFF) ||
         (unit >= 0xAC00 && unit <= 0xD7AF) || (unit >= 0x0E00 && unit <= 0x0E7F);
}

// Keys are literal text, so characters with a meaning in a pattern must be escaped. They are all
// single UTF-16 units, which lets patternOf escape unit by unit without splitting a surrogate
// pair.
bool isRegexSpecial(char16_t unit) {
  return std::u16string_view(u"\\.^$|?*+()[]{}").find(unit) != std::u16string_view::npos;
}

// What ICU's \b counts as a word character: letters, marks, decimal digits, connector
// punctuation and the two zero-width joiners.
bool isRegexWordCharacter(char32_t c) {
  if (c == U'_' || c == 0x200C || c == 0x200D) return true;
  try {
    return isWordCharacter(c);
  } catch (const std::runtime_error&) {
    fail();
  }
}

// The text must not be empty, or n - 1 would wrap around; applies() keeps empty keys away. A
// trailing surrogate pair is read as one character, so that the boundary test does not see half of
// it.
char32_t lastCodePoint(std::u16string_view text) {
  const std::size_t n = text.size();
  if (n >= 2 && text[n - 1] >= 0xDC00 && text[n - 1] <= 0xDFFF && text[n - 2] >= 0xD800 && text[n - 2] <= 0xDBFF) {
    return firstCodePoint(text.substr(n - 2));
  }
  return text[n - 1];
}

// Builds the search pattern for a key. "cat" becomes \bcat\b, so it does not match inside
// "concatenate"; "c++" becomes \bc\+\+ with no boundary at the end, because "+" is not a word
// character.
std::u16string patternOf(std::u16string_view key) {
  std::u16string escaped;
  escaped.reserve(key.size() * 2 + 4);
  bool unspaced = false;
  for (char16_t unit : key) {
    if (isRegexSpecial(unit)) escaped.push_back(u'\\');
    escaped.push_back(unit);
    unspaced = unspaced || isUnspacedScript(unit);
  }
  // Text in these scripts runs on without spaces, so word boundaries could hide a key in the
  // middle of a sentence. One such unit anywhere in the key drops both boundaries.
  if (unspaced) return escaped;
  // A boundary next to a non-word character would demand a word character beside it.
  const bool leading = isRegexWordCharacter(firstCodePoint(key));
  const bool trailing = isRegexWordCharacter(lastCodePoint(key));
  return (leading ? u"\\b" : u"") + escaped + (trailing ? u"\\b" : u"");
}

// In ICU replacement text "$" starts a group reference and a backslash escapes the next character.
// "$5" therefore becomes \$5; left as it is, it would name a group that the pattern does not have.
std::u16string literalReplacement(std::u16string_view value) {
  std::u16string out;
  out.reserve(value.size() + 8);
  for (char16_t unit : value) {
    if (unit == u'$' || unit == u'\\') out.push_back(u'\\');
    out.push_back(unit);
  }
  return out;
}

// Picks the entries that take part in replacement. Entries of type "word" have nothing to replace,
// and an empty key must be refused because patternOf reads its first and last characters.
bool applies(const DictionaryEntry& entry) {
  if (entry.type != "mapping" || entry.key.empty()) return false;
  return !entry.source || *entry.source == "manual" || *entry.source == "learned";
}

// ICU takes lengths as signed 32-bit numbers; a larger size fails here instead of wrapping to a
// negative length.
std::int32_t length32(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) fail();
  return static_cast<std::int32_t>(size);
}

// Owns one compiled ICU expression for the length of a replacement. Copying is disabled because
// two copies would close the same handle, and the function table must outlive the object, which
// holds only a reference to it.
class Expression {
 public:
  Expression(const IcuRegexFunctions& icu, const std::u16string& pattern) : icu_(icu) {
    icu::UErrorCode status = icu::kZeroError;
    regex_ = icu.open(pattern.data(), length32(pattern.size()), icu::kRegexCaseInsensitive, nullptr, &status);
    if (!icu::isSuccess(status) || regex_ == nullptr) {
      // The destructor does not run when a constructor throws, so a handle that was opened despite
      // an error has to be closed here.
      if (regex_ != nullptr) icu.close(regex_);
      fail();
    }
  }
  ~Expression() { icu_.close(regex_); }
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  std::u16string replaceAll(const std::u16string& text, const std::u16string& replacement) {
    icu::UErrorCode status = icu::kZeroError;
    // ICU keeps a pointer to this text instead of copying it, so the text must stay unchanged
    // until both replaceAll calls below are done.
    icu_.setText(regex_, text.data(), length32(text.size()), &status);
    if (!icu::isSuccess(status)) fail();
    const std::int32_t replacementLength = length32(replacement.size());
    // With no buffer this call only measures the result, so the overflow status is the expected
    // answer and not a failure.
    const std::int32_t needed = icu_.replaceAll(regex_, replacement.data(), replacementLength, nullptr, 0, &status);
    if (!icu::isSuccess(status) && status != icu::kBufferOverflowError) fail();
    if (needed < 0 || needed > kMaxReplacedLength) fail();
    std::u16string out(static_cast<std::size_t>(needed) + 1, u'\0');
    // ICU functions do nothing when handed a failed status, and the overflow from measuring counts
    // as one, so it must be cleared before the real call.
    status = icu::kZeroError;
    const std::int32_t written =
        icu_.replaceAll(regex_, replacement.data(), replacementLength, out.data(), needed + 1, &status);
    if (!icu::isSuccess(status) || written < 0 || written > needed) fail();
    // The buffer had one extra unit for the terminating zero: a result of 3 units uses a buffer of
    // 4 and is cut back to 3.
    out.resize(static_cast<std::size_t>(written));
    return out;
  }

 private:
  const IcuRegexFunctions& icu_;
  icu::URegularExpression* regex_ = nullptr;
};

// Full case folding of `text`; folding is per code point, so a case-insensitive match of a key
// in a text is an occurrence of the key's folding in the text's folding.
std::u16string folded(const IcuRegexFunctions& icu, std::u16string_view text) {
  if (text.empty()) return {};
  const std::int32_t length = length32(text.size());
  icu::UErrorCode status = icu::kZeroError;
  // Folding can lengthen a text ("Straße" has 6 units, "strasse" 7), so the size is measured
  // first, in the same two steps as in replaceAll.
  const std::int32_t needed = icu.foldCase(nullptr, 0, text.data(), length, 0, &status);
  if ((!icu::isSuccess(status) && status != icu::kBufferOverflowError) || needed < 0) fail();
  std::u16string out(static_cast<std::size_t>(needed) + 1, u'\0');
  status = icu::kZeroError;
  const std::int32_t written = icu.foldCase(out.data(), needed + 1, text.data(), length, 0, &status);
  if (!icu::isSuccess(status) || written < 0 || written > needed) fail();
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Which of a set of strings occur in a text: an automaton over all of them (Aho-Corasick), so one
// pass over the text costs the same for ten strings or ten thousand.
class OccurrenceIndex {
 public:
  // Builds a tree of the needles' units, with node 0 as the root and common prefixes shared. Equal
  // needles end at the same node, which lists both indexes. For "he" and "she", the node of "she"
  // fails to the node of "he", so reading "she" reports both.
  explicit OccurrenceIndex(const std::vector<std::u16string>& needles) {
    nodes_.emplace_back();
    for (std::size_t i = 0; i < needles.size(); ++i) {
      int node = 0;
      for (char16_t unit : needles[i]) {
        const auto key = edge(node, unit);
        auto it = next_.find(key);
        if (it == next_.end()) {
          it = next_.emplace(key, static_cast<int>(nodes_.size())).first;
          nodes_.emplace_back();
          nodes_.back().parent = node;
          nodes_.back().unit = unit;
        }
        node = it->second;
      }
      nodes_[static_cast<std::size_t>(node)].ends.push_back(i);
    }
    // Failure links breadth first: a node's is the longest proper suffix of its string that is
    // also a prefix of some needle.
    std::vector<int> order;
    // Starts with the nodes one unit deep, whose failure link stays at the root. Children are
    // appended as their parents are handled, which gives the breadth-first order.
    order.reserve(nodes_.size());
    for (int n = 1; n < static_cast<int>(nodes_.size()); ++n)
      if (nodes_[static_cast<std::size_t>(n)].parent == 0) order.push_back(n);
    std::unordered_map<int, std::vector<int>> children;
    for (int n = 1; n < static_cast<int>(nodes_.size()); ++n)
      children[nodes_[static_cast<std::size_t>(n)].parent].push_back(n);
    for (std::size_t at = 0; at < order.size(); ++at) {
      const int n = order[at];
      Node& node = nodes_[static_cast<std::size_t>(n)];
      // A failure link leads to a shorter string, so the links that step follows here were already
      // set by earlier rounds. Another order would read links that are still 0.
      if (node.parent != 0) node.fail = step(nodes_[static_cast<std::size_t>(node.parent)].fail, node.unit);
      const Node& fallback = nodes_[static_cast<std::size_t>(node.fail)];
      // Skips nodes that end nothing, so that mark visits only nodes with needles to report.
      node.nextWithEnds = fallback.ends.empty() ? fallback.nextWithEnds : node.fail;
      if (auto c = children.find(n); c != children.end()) order.insert(order.end(), c->second.begin(), c->second.end());
    }
  }

  // Sets present[i] for every needle i that occurs in `text`.
  void mark(std::u16string_view text, std::vector<char>& present) const {
    // Flags are only set, not cleared, so the caller must zero them first and supply one for each
    // needle.
    int node = 0;
    for (char16_t unit : text) {
      node = step(node, unit);
      for (int n = node; n > 0; n = nodes_[static_cast<std::size_t>(n)].nextWithEnds) {
        for (std::size_t i : nodes_[static_cast<std::size_t>(n)].ends) present[i] = 1;
      }
    }
  }

 private:
  struct Node {
    int parent = 0;
    char16_t unit = 0;
    int fail = 0;
    int nextWithEnds = 0;  // the nearest node along the failure links that ends a needle (0: none)
    std::vector<std::size_t> ends;
  };
  static std::uint64_t edge(int node, char16_t unit) {
    // Packs node and unit into one key, with the unit in the low 16 bits: node 2 with unit 0x61
    // gives 0x20061, so different pairs cannot collide.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(node)) << 16) | unit;
  }
  // Follows failure links until a node has an edge for the unit. It ends because each link
  // shortens the string, down to the root, which stays put when nothing fits.
  int step(int node, char16_t unit) const {
    for (;;) {
      if (auto it = next_.find(edge(node, unit)); it != next_.end()) return it->second;
      if (node == 0) return 0;
      node = nodes_[static_cast<std::size_t>(node)].fail;
    }
  }
  std::vector<Node> nodes_;
  std::unordered_map<std::uint64_t, int> next_;
};

template <class Fn>
void bindOne(const icu::IcuLibrary& library, const char* name, Fn& slot) {
  // The cast checks nothing: the slot's type must match the signature of the named ICU function.
  slot = reinterpret_cast<Fn>(library.entryPoint(name));
}

}  // namespace

IcuRegexFunctions bindIcuRegexFunctions(std::shared_ptr<const icu::IcuLibrary> library) {
  IcuRegexFunctions table;
  if (!library) return table;
  bindOne(*library, "uregex_open", table.open);
  bindOne(*library, "uregex_close", table.close);
  bindOne(*library, "uregex_setText", table.setText);
  bindOne(*library, "uregex_replaceAll", table.replaceAll);
  bindOne(*library, "u_strFoldCase", table.foldCase);
  // Moved last, since the binding above still uses the library. The table then shares ownership,
  // so the library object lives as long as the functions taken from it.
  table.module = std::move(library);
  return table;
}

const IcuRegexFunctions& icuRegexFunctions() {
  static const IcuRegexFunctions table = bindIcuRegexFunctions(icu::IcuLibrary::load());
  return table;
}

std::string applyDictionaryTerms(std::string_view text, const std::vector<DictionaryEntry>& entries) {
  return applyDictionaryTerms(text, entries, icuRegexFunctions());
}

std::string applyDictionaryTerms(std::string_view text, const std::vector<DictionaryEntry>& entries,
                                 const IcuRegexFunctions& icu) {
  if (!icu.complete()) fail();
  std::u16string current;
  try {
    current = platform::utf8ToUtf16OrThrow(text);
  } catch (const platform::UtfConversionError&) {
    fail();
  }
  for (const DictionaryEntry& entry : entries) {
    if (!applies(entry)) continue;
    Expression expression(icu, patternOf(entry.key));
    // Later entries see this result: with "a" to "b" followed by "b" to "c", the text "a" ends as
    // "c".
    current = expression.replaceAll(current, literalReplacement(entry.value));
  }
  auto out = platform::utf16ToUtf8(current);
  if (!out) fail();
  return std::move(*out);
}

constexpr std::size_t kRunEveryEntryUpTo = 32;

// The work that does not depend on the text, done once in the constructor and reused by each apply
// call.
struct DictionaryReplacement::Prepared {
  struct Step {
    std::u16string pattern;
    std::u16string replacement;
  };
  std::vector<Step> steps;  // the applicable entries, in order
  std::optional<OccurrenceIndex> keys;  // over the steps' folded keys; none without case folding
};

DictionaryReplacement::DictionaryReplacement(std::vector<DictionaryEntry> entries)
    : DictionaryReplacement(std::move(entries), icuRegexFunctions()) {}

DictionaryReplacement::DictionaryReplacement(std::vector<DictionaryEntry> entries, const IcuRegexFunctions& icu)
    : entries_(std::move(entries)), icu_(icu) {
  if (!icu.complete()) fail();
  auto prepared = std::make_unique<Prepared>();
  std::vector<std::u16string> foldedKeys;
  for (const DictionaryEntry& entry : entries_) {
    if (!applies(entry)) continue;
    prepared->steps.push_back({patternOf(entry.key), literalReplacement(entry.value)});
    // Pushed together with its step, so needle i of the index belongs to step i; apply relies on
    // this when it reads present[i].
    if (icu.foldCase) foldedKeys.push_back(folded(icu, entry.key));
  }
  // A few entries cost less run one by one than the passes that would pass over some of them.
  if (icu.foldCase && prepared->steps.size() > kRunEveryEntryUpTo) prepared->keys.emplace(foldedKeys);
  prepared_ = std::move(prepared);
}

DictionaryReplacement::~DictionaryReplacement() = default;

std::string DictionaryReplacement::apply(std::string_view text) const {
  std::u16string current;
  try {
    current = platform::utf8ToUtf16OrThrow(text);
  } catch (const platform::UtfConversionError&) {
    fail();
  }
  const auto& steps = prepared_->steps;
  // Every entry the plain function runs measures its result, the unchanged text included.
  if (!steps.empty() && current.size() > static_cast<std::size_t>(kMaxReplacedLength)) fail();
  // All ones means run every step, which is what remains when there is no index.
  std::vector<char> present(steps.size(), 1);
  if (prepared_->keys) {
    std::fill(present.begin(), present.end(), 0);
    // A mark only makes a step a candidate: "cat" is marked in "concatenate", but the word
    // boundaries of its expression still prevent a replacement.
    prepared_->keys->mark(folded(icu_, current), present);
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!present[i]) continue;  // its key is nowhere in the text: the expression would match nothing
    Expression expression(icu_, steps[i].pattern);
    std::u16string next = expression.replaceAll(current, steps[i].replacement);
    // An unchanged text leaves the marks valid, so the scan is not repeated.
    if (next == current) continue;
    current = std::move(next);
    // The change may have brought in (or taken away) keys of the entries still to come.
    if (prepared_->keys) {
      // Only steps after i are cleared, as earlier ones are not consulted again. With "foo" to
      // "bar" and then "bar" to "baz", the text "foo" has no "bar" at first; the new scan finds it
      // and lets the second step run.
      std::fill(present.begin() + static_cast<std::ptrdiff_t>(i) + 1, present.end(), 0);
      prepared_->keys->mark(folded(icu_, current), present);
    }
  }
  auto out = platform::utf16ToUtf8(current);
  if (!out) fail();
  return std::move(*out);
}

}  // namespace murmurquill
