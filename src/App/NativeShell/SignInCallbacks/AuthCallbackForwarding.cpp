#include "App/NativeShell/SignInCallbacks/AuthCallbackForwarding.h"

#include <span>
#include <stdexcept>
#include <vector>

#include "platform/core/AsciiCase.h"
#include "platform/crypto/Sha256.h"
#include "platform/winmsg/Window.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;
using namespace std::chrono_literals;

// Lexical normalisation in the form of the original platform's paths: '\' separators, runs
// collapsed, "." dropped, "x\.." folded.
std::u16string normaliseRoot(const std::filesystem::path& root) {
  std::u16string text = root.u16string();
  for (auto& c : text) {
    if (c == u'/') c = u'\\';
  }
  const bool leading = !text.empty() && text.front() == u'\\';
  std::vector<std::u16string> parts;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t next = text.find(u'\\', i);
    if (next == std::u16string::npos) next = text.size();
    std::u16string part = text.substr(i, next - i);
    if (part.empty() || part == u".") {
      // skip
    } else if (part == u".." && !parts.empty() && parts.back() != u"..") {
      parts.pop_back();
    } else {
      parts.push_back(std::move(part));
    }
    i = next + 1;
  }
  std::u16string out = leading ? u"\\" : u"";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(u'\\');
    out += parts[k];
  }
  return out;
}

}  // namespace

std::u16string nativeAuthActivationName(const std::filesystem::path& stateRoot, std::string_view environment) {
  std::u16string key = platform::asciiLower(normaliseRoot(stateRoot));
  key.push_back(u'|');
  for (char c : environment) key.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(key.size() * 2);
  for (char16_t c : key) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  auto digest = platform::crypto::sha256(std::span<const std::uint8_t>(bytes));
  if (!digest) throw std::runtime_error("Activation hash unavailable");
  static constexpr char16_t hex[] = u"0123456789abcdef";
  std::u16string name = u"MurmurQuill.NativeAuth.";
  for (std::uint8_t b : digest.value()) {
    name.push_back(hex[b >> 4]);
    name.push_back(hex[b & 0xF]);
  }
  return name;
}

bool signalNativeAuthActivationWindow(const std::filesystem::path& stateRoot, std::string_view environment) {
  auto window = winmsg::findWindow(nativeAuthActivationWindowClass, nativeAuthActivationName(stateRoot, environment));
  if (!window) return false;
  if (auto pid = winmsg::windowProcessId(*window)) winmsg::allowSetForegroundWindow(*pid);
  winmsg::sendMessageTimeout(*window, authActivationMessage, 0, 0, nullptr, 3000ms);
  return true;
}

bool forwardNativeAuthCallback(const std::filesystem::path& stateRoot, std::string_view environment,
                               std::u16string_view link) {
  if (link.size() > 16384 || !link.starts_with(authCallbackPrefix)) return false;
  auto window = winmsg::findWindow(nativeAuthActivationWindowClass, nativeAuthActivationName(stateRoot, environment));
  if (!window) return false;
  std::u16string payload(link);
  payload.push_back(u'\0');
  winmsg::CopyData data{
      authCallbackMessageTag,
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(payload.data()), payload.size() * 2), true};
  auto sent = winmsg::sendMessageTimeout(*window, winmsg::wmCopyData, 0, 0, &data, 3000ms);
  return sent.ok() && sent.result != 0;
}

}  // namespace murmurquill
