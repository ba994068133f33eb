#pragma once
// A file-backed named section (a named file mapping over a file the caller opened), as crash
// records use it: the creating process publishes the section under its name; another process of
// the user opens it by that name alone and writes through it.
//
// 1. The name (backslashes allowed, as in "Local\…") is published as a link to the backing file
//    in the user's folder of named objects. Creating a name that exists gives alreadyExists and
//    creates nothing; the name is withdrawn when the creating object is destroyed.
// 2. Creating extends the file with zero bytes to the section size.
// 3. A name left behind by a crashed process stays until the folder is cleaned; names of crash
//    records carry pid and start time, so they are never reused.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "platform/core/Errors.h"
#include "platform/fs/File.h"

namespace murmurquill::platform::crash {

class NamedFileSection {
 public:
  ~NamedFileSection();
  NamedFileSection(const NamedFileSection&) = delete;
  NamedFileSection& operator=(const NamedFileSection&) = delete;

  // CreateFileMapping(PAGE_READWRITE, size, name) followed by a writable view of `size` bytes.
  static std::unique_ptr<NamedFileSection> create(const FileHandle& file, std::string_view name, std::size_t size,
                                                  win32Error& error);
  // OpenFileMapping(FILE_MAP_WRITE, name) and a view of `size` bytes; fileNotFound when no such
  // section exists.
  static std::unique_ptr<NamedFileSection> open(std::string_view name, std::size_t size, win32Error& error);

  std::span<std::uint8_t> view() noexcept;

 private:
  NamedFileSection() = default;
  void* map_ = nullptr;
  std::size_t size_ = 0;
  std::filesystem::path nameLink_;  // set when this object published the name
};

}  // namespace murmurquill::platform::crash
