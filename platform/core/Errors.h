#pragma once
// Status numbers that the system writes into diagnostics, analytics, files and results. They keep
// the numeric values of the platform they were defined on, so stored data and peers read the same.

#include <cstdint>

namespace murmurquill::platform {

using hresult = std::int32_t;
using win32Error = std::uint32_t;

constexpr bool succeeded(hresult hr) noexcept { return hr >= 0; }
constexpr bool failed(hresult hr) noexcept { return hr < 0; }

// HRESULT_FROM_WIN32: facility 7, severity error; 0 stays 0, values already negative pass through.
constexpr hresult hresultFromWin32(win32Error error) noexcept {
  if (static_cast<hresult>(error) <= 0) return static_cast<hresult>(error);
  return static_cast<hresult>((error & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

namespace win32 {
inline constexpr win32Error success = 0;
inline constexpr win32Error fileNotFound = 2;
inline constexpr win32Error pathNotFound = 3;
inline constexpr win32Error accessDenied = 5;
inline constexpr win32Error invalidHandle = 6;
inline constexpr win32Error notEnoughMemory = 8;
inline constexpr win32Error invalidData = 13;
inline constexpr win32Error sharingViolation = 32;
inline constexpr win32Error handleEof = 38;
inline constexpr win32Error fileExists = 80;
inline constexpr win32Error invalidParameter = 87;
inline constexpr win32Error diskFull = 112;
inline constexpr win32Error insufficientBuffer = 122;
inline constexpr win32Error alreadyExists = 183;
inline constexpr win32Error envVarNotFound = 203;
inline constexpr win32Error moreData = 234;
inline constexpr win32Error noMoreItems = 259;
inline constexpr win32Error waitTimeout = 258;
inline constexpr win32Error ioPending = 997;
inline constexpr win32Error noUnicodeTranslation = 1113;
inline constexpr win32Error cancelled = 1223;
inline constexpr win32Error classAlreadyExists = 1410;
inline constexpr win32Error timeout = 1460;
inline constexpr win32Error unsupportedType = 1630;
}  // namespace win32

namespace hr {
inline constexpr hresult ok = 0;
inline constexpr hresult falseResult = 1;  // S_FALSE
inline constexpr hresult notImplemented = static_cast<hresult>(0x80004001u);
inline constexpr hresult noInterface = static_cast<hresult>(0x80004002u);
inline constexpr hresult pointer = static_cast<hresult>(0x80004003u);
inline constexpr hresult abort = static_cast<hresult>(0x80004004u);
inline constexpr hresult fail = static_cast<hresult>(0x80004005u);
inline constexpr hresult unexpected = static_cast<hresult>(0x8000FFFFu);
inline constexpr hresult illegalMethodCall = static_cast<hresult>(0x8000000Eu);
inline constexpr hresult outOfMemory = static_cast<hresult>(0x8007000Eu);
inline constexpr hresult invalidArg = static_cast<hresult>(0x80070057u);
inline constexpr hresult accessDenied = static_cast<hresult>(0x80070005u);
inline constexpr hresult timeout = hresultFromWin32(win32::timeout);      // 0x800705B4
inline constexpr hresult cancelled = hresultFromWin32(win32::cancelled);  // 0x800704C7
inline constexpr hresult fileNotFound = hresultFromWin32(win32::fileNotFound);
inline constexpr hresult rpcDisconnected = static_cast<hresult>(0x80010108u);
}  // namespace hr

// Results of waits on events and mutexes.
namespace wait {
inline constexpr std::uint32_t object0 = 0;
inline constexpr std::uint32_t abandoned = 0x80;
inline constexpr std::uint32_t timeout = 0x102;
inline constexpr std::uint32_t failed = 0xFFFFFFFFu;
}  // namespace wait

}  // namespace murmurquill::platform

// UI layer status numbers.
namespace murmurquill::platform::hr {
inline constexpr hresult xamlParseFailed = static_cast<hresult>(0x802B000Au);  // E_XAMLPARSEFAILED
}  // namespace murmurquill::platform::hr

// Dispatcher queue status numbers.
namespace murmurquill::platform::hr {
inline constexpr hresult wrongThread = static_cast<hresult>(0x8001010Eu);   // RPC_E_WRONG_THREAD
inline constexpr hresult objectClosed = static_cast<hresult>(0x80000013u);  // RO_E_CLOSED
}  // namespace murmurquill::platform::hr

// File and named-object status numbers.
namespace murmurquill::platform::win32 {
inline constexpr win32Error tooManyOpenFiles = 4;
inline constexpr win32Error genFailure = 31;
inline constexpr win32Error dirNotEmpty = 145;
inline constexpr win32Error badPathName = 161;
inline constexpr win32Error filenameExcedRange = 206;
inline constexpr win32Error notOwner = 288;
inline constexpr win32Error invalidName = 123;
inline constexpr win32Error cantAccessFile = 1920;
}  // namespace murmurquill::platform::win32

// Audio client and audio endpoint status numbers.
namespace murmurquill::platform::win32 {
inline constexpr win32Error notFound = 1168;
}  // namespace murmurquill::platform::win32
namespace murmurquill::platform::hr {
inline constexpr hresult notFound = hresultFromWin32(win32::notFound);                 // 0x80070490
inline constexpr hresult audioNotInitialized = static_cast<hresult>(0x88890001u);      // AUDCLNT_E_NOT_INITIALIZED
inline constexpr hresult audioAlreadyInitialized = static_cast<hresult>(0x88890002u);  // AUDCLNT_E_ALREADY_INITIALIZED
inline constexpr hresult audioWrongEndpointType = static_cast<hresult>(0x88890003u);   // AUDCLNT_E_WRONG_ENDPOINT_TYPE
inline constexpr hresult audioDeviceInvalidated = static_cast<hresult>(0x88890004u);   // AUDCLNT_E_DEVICE_INVALIDATED
inline constexpr hresult audioNotStopped = static_cast<hresult>(0x88890005u);          // AUDCLNT_E_NOT_STOPPED
inline constexpr hresult audioBufferTooLarge = static_cast<hresult>(0x88890006u);      // AUDCLNT_E_BUFFER_TOO_LARGE
inline constexpr hresult audioOutOfOrder = static_cast<hresult>(0x88890007u);          // AUDCLNT_E_OUT_OF_ORDER
inline constexpr hresult audioUnsupportedFormat = static_cast<hresult>(0x88890008u);   // AUDCLNT_E_UNSUPPORTED_FORMAT
inline constexpr hresult audioInvalidSize = static_cast<hresult>(0x88890009u);         // AUDCLNT_E_INVALID_SIZE
inline constexpr hresult audioServiceNotRunning = static_cast<hresult>(0x88890010u);   // AUDCLNT_E_SERVICE_NOT_RUNNING
inline constexpr hresult audioEventHandleNotSet = static_cast<hresult>(0x88890014u);   // AUDCLNT_E_EVENTHANDLE_NOT_SET
inline constexpr hresult audioResourcesInvalidated =
    static_cast<hresult>(0x88890026u);  // AUDCLNT_E_RESOURCES_INVALIDATED
inline constexpr hresult audioRawModeUnsupported = static_cast<hresult>(0x88890027u);  // AUDCLNT_E_RAW_MODE_UNSUPPORTED
}  // namespace murmurquill::platform::hr
