#include "Services/Backend/AccountFile.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill {
namespace fs = platform::fs;

void writeAccountFile(const std::filesystem::path& directory, const std::string& fileName,
                      const nlohmann::json& document) {
  const std::filesystem::path target = directory / fileName;
  const std::filesystem::path temporary = std::filesystem::path(target).replace_extension(".tmp");
  const std::string text = document.dump();  // compact; invalid UTF-8 throws before anything is written

  fs::FileOpenOptions options;
  options.access = fs::fileAccess::write;
  options.share = fs::fileShare::none;
  options.disposition = fs::CreateDisposition::createAlways;
  {
    fs::FileOpenResult opened = fs::openFile(temporary, options);
    if (opened.error != platform::win32::success || fs::writeFile(opened.handle, text) != platform::win32::success ||
        fs::flushFile(opened.handle) != platform::win32::success) {
      throw std::runtime_error("Account settings save failed");
    }
  }
  if (fs::moveFileReplaceWriteThrough(temporary, target) != platform::win32::success) {
    throw std::runtime_error("Account settings save failed");
  }
}

}  // namespace murmurquill
