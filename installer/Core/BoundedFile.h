#pragma once
// Whole-file reads of state files that other programs write, with a size limit: a file larger
// than the limit, or one that cannot be opened or read, counts as absent.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace murmurquill::installer {

std::optional<std::string> readBoundedFile(const std::filesystem::path& file, std::size_t limit);

}  // namespace murmurquill::installer
