#pragma once
// A regular expression (ICU's syntax, case-sensitive, over UTF-16 code units) compiled once and
// matched against whole texts. Thread-safe: matches are serialised on the one compiled pattern.

#include <memory>
#include <mutex>
#include <string_view>

namespace murmurquill::platform::unicode {

class WholeMatch {
 public:
  // A pattern that does not compile, or an absent ICU, matches nothing.
  explicit WholeMatch(std::u16string_view pattern);
  ~WholeMatch();
  WholeMatch(const WholeMatch&) = delete;
  WholeMatch& operator=(const WholeMatch&) = delete;

  bool compiled() const noexcept;
  // True when the pattern matches all of `text`.
  bool matches(std::u16string_view text) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  mutable std::mutex mutex_;
};

}  // namespace murmurquill::platform::unicode
