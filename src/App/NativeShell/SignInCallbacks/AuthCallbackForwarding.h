#pragma once
// The sending side of sign-in callback hand-over between instances: a second start finds the
// running instance's authentication activation window (one per state root and backend
// environment), hands it a "murmurquill://auth/" callback link, or asks it to come forward.
// The receiving side lives with the authentication host.

#include <filesystem>
#include <string>
#include <string_view>

namespace murmurquill {

// Every sign-in callback link of the application scheme starts with this.
inline constexpr std::u16string_view authCallbackPrefix = u"murmurquill://auth/";
inline constexpr std::u16string_view nativeAuthActivationWindowClass = u"MurmurQuill.NativeAuth.Activation";
inline constexpr std::uint64_t authCallbackMessageTag = 0x4D514131;    // "MQA1"
inline constexpr std::uint32_t authActivationMessage = 0x8000 + 0xB7;  // WM_APP + 0xB7

// "MurmurQuill.NativeAuth." followed by the SHA-256 (64 lower-case hex digits) of the lexically
// normalised, A-Z lower-cased state root (separators as '\'), "|" and the environment, hashed as
// UTF-16LE. Throws std::runtime_error "Activation hash unavailable" when hashing fails.
std::u16string nativeAuthActivationName(const std::filesystem::path& stateRoot, std::string_view environment);

// Whether an owner window exists; when it does, its process may take the foreground and the
// window is sent the activation message (3000 ms). True whatever the send's outcome.
bool signalNativeAuthActivationWindow(const std::filesystem::path& stateRoot, std::string_view environment);

// Hands `link` (at most 16384 units, under "murmurquill://auth/") to the owner window; true only
// when a window was found and it accepted the link within 3000 ms.
bool forwardNativeAuthCallback(const std::filesystem::path& stateRoot, std::string_view environment,
                               std::u16string_view link);

}  // namespace murmurquill
