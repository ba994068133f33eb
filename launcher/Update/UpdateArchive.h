#pragma once
// Unpacks a payload archive (ZIP, through minizip) below a directory, entry by entry, refusing
// everything that could place data outside it or smuggle in a link.
//
// 1. Entry names are UTF-8, shorter than 4,096 bytes, relative (no drive, share, colon, leading
//    slash or backslash) and without "." or ".." elements; either slash separates.
// 2. Symbolic links (Unix mode 0120000 in the upper half of the external attributes) and reparse
//    points (attribute 0x400) are refused even under a safe name.
// 3. The declared sizes of the file entries may add up to 2 GiB; one byte more fails before that
//    entry is written (the sum is checked before it is formed, so no declared size can wrap it).
//    The bytes actually inflated are held to the same budget. Each entry's CRC is checked when it
//    is closed, after its file was written.
// 4. A regular file whose Unix mode (upper half of the external attributes) lets its owner run it
//    is extracted runnable; no other mode is taken over.
// 5. The stop token is polled before each entry and each 128 KiB chunk ("Update cancelled").
//    Nothing is rolled back: what was extracted before a failure stays.
// 6. With a list of allowed files (the signed manifest's, as portable '/' paths with their exact
//    sizes), a file entry that is not listed ("Payload contains a file outside its manifest"),
//    listed twice ("Update archive lists an entry twice"), or whose declared or inflated size is
//    not its listed size ("Payload file verification failed") is refused before a byte of it
//    beyond that size is written.
// 7. `readUpdateArchiveEntry` reads one entry named exactly so into memory without extracting
//    anything: a missing entry is "Unable to read file", one over the limit (declared or
//    inflated) "Signed update metadata is too large".

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <stop_token>
#include <string_view>

namespace murmurquill::launcher {

inline constexpr std::uint64_t archiveExpansionLimit = 2147483648ull;
inline constexpr std::size_t archiveNameLimit = 4096;

// Portable path ('/' between non-empty elements) -> exact size in bytes.
using AllowedArchiveFiles = std::map<std::string, std::uint64_t, std::less<>>;

bool isSafeRelativePath(std::string_view path);
// "app\a.dll", "app//a.dll" and "app/a.dll" are one path: "app/a.dll".
std::string portableArchivePath(std::string_view path);
void extractUpdateArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                          std::stop_token stop, const AllowedArchiveFiles* allowed = nullptr);
std::string readUpdateArchiveEntry(const std::filesystem::path& archive, std::string_view name, std::uint64_t limit);

}  // namespace murmurquill::launcher
