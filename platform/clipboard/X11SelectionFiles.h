#pragma once
// A file manager's copy on an X selection (text/uri-list, or x-special/gnome-copied-files with its
// "copy"/"cut" first line) as the clipboard knows a copy of files: a CF_HDROP block (DROPFILES,
// wide paths). Readers of the clipboard tell files from text by that format alone, so a list of
// files is never taken for a text.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmurquill::platform::clipboard {

enum class UriListKind { uriList, gnomeCopiedFiles };

// The local paths a list names (file: URIs of this machine, percent-decoded, UTF-8), in order;
// nullopt when the list is no copy of files: a text/uri-list without a single file: URI (a link a
// browser copied), or a gnome list whose first line is neither "copy" nor "cut". Entries that name
// no local file (another host, a path that is not UTF-8 or holds a NUL) are left out.
std::optional<std::vector<std::u16string>> copiedFilePaths(std::span<const std::byte> list, UriListKind kind);

// DROPFILES (20-byte header: offset 20, point 0,0, not in a client area, wide) followed by each
// path with its NUL and a closing NUL.
std::vector<std::byte> dropFilesBlock(const std::vector<std::u16string>& paths);

}  // namespace murmurquill::platform::clipboard
