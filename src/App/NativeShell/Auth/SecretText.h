#pragma once
// Clearing a text that held a secret (a token, a ticket, a bearer, a body): the characters are
// overwritten with zeros in a way the compiler may not remove, then the text is emptied. The
// capacity is kept, zeroed. Internal to the authentication host: every file of it that handles a
// secret in a standard string clears it through here.

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "platform/crypto/SecureZero.h"

namespace murmurquill {

template <class Char, class Traits, class Allocator>
void wipeSecret(std::basic_string<Char, Traits, Allocator>& text) noexcept {
  platform::crypto::secureClear(text);
}

// Every string value in the tree; keys and the shape are kept.
void wipeSecret(nlohmann::json& value) noexcept;

// Clears a text when it leaves scope, whichever way: for the temporary copies of a message that
// may carry a password, a code or a token.
template <class Text>
class WipedOnExit {
 public:
  explicit WipedOnExit(Text& text) noexcept : text_(text) {}
  ~WipedOnExit() { wipeSecret(text_); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  Text& text_;
};

// Appends to a text that holds a secret. A text that must grow moves to a larger buffer first and
// the one it leaves is wiped, where a plain append would free it with the secret in it.
template <class Char, class Traits, class Allocator>
void appendSecret(std::basic_string<Char, Traits, Allocator>& text,
                  std::type_identity_t<std::basic_string_view<Char, Traits>> more) {
  if (text.size() + more.size() > text.capacity()) {
    std::basic_string<Char, Traits, Allocator> grown(text.get_allocator());
    grown.reserve(std::max(text.capacity() * 2, text.size() + more.size()));
    grown.append(text);
    wipeSecret(text);
    text.swap(grown);
    // `grown` now holds the old buffer, zeroed, and frees it.
  }
  text.append(more);
}

// The compact text of `value`, the same as its `dump()`, handed to `write` piece by piece as the
// library makes it, so that the caller can grow its text with `appendSecret`: a plain dump
// grows its string through buffers it frees with parts of the text (a password, a code) in them.
void dumpSecretPieces(const nlohmann::json& value, const std::function<void(std::string_view)>& write);
// `dumpSecretPieces` into one string; wipe it with `wipeSecret` once it is sent.
std::string dumpSecret(const nlohmann::json& value);

}  // namespace murmurquill
