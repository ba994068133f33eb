#pragma once
// Clearing a text that held a secret (a token, a ticket, a bearer, a body): the characters are
// overwritten with zeros in a way the compiler may not remove, then the text is emptied. The
// capacity is kept, zeroed. Internal to the authentication host: every file of it that handles a
// secret in a standard string clears it through here.

#include <string>

namespace murmurquill {

void wipeSecret(std::string& text) noexcept;
void wipeSecret(std::u16string& text) noexcept;

}  // namespace murmurquill
