#include "Services/Backend/AccountFile.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill {
namespace fs = platform::fs;

std::filesystem::path accountFileTemporary(const std::filesystem::path& directory, const std::string& fileName) {
  return (directory / fileName).replace_extension(".tmp");
}

void removeAccountFileTemporary(const std::filesystem::path& directory, const std::string& fileName) {
  if (directory.empty()) return;
  const std::filesystem::path temporary = accountFileTemporary(directory, fileName);
  std::error_code error;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(temporary, error))) {
    fs::removeFile(temporary);  // a failure is tried again by the next start
  }
}

void writeAccountFile(const std::filesystem::path& directory, const std::string& fileName,
                      const nlohmann::json& document) {
  const std::filesystem::path target = directory / fileName;
  const std::filesystem::path temporary = accountFileTemporary(directory, fileName);
  const std::string text = document.dump();  // compact; invalid UTF-8 throws before anything is written

  // Whatever fails, the temporary goes with it: nothing reads it again, and a folder that keeps
  // failing would otherwise keep it for good.
  const auto failed = [&temporary] {
    fs::removeFile(temporary);
    return std::runtime_error("Account settings save failed");
  };
  fs::FileOpenOptions options;
  options.access = fs::fileAccess::write;
  options.share = fs::fileShare::none;
  options.disposition = fs::CreateDisposition::createAlways;
  {
    fs::FileOpenResult opened = fs::openFile(temporary, options);
    if (opened.error != platform::win32::success || fs::writeFile(opened.handle, text) != platform::win32::success ||
        fs::flushFile(opened.handle) != platform::win32::success) {
      opened.handle.close();  // a file open without sharing cannot be removed
      throw failed();
    }
  }
  if (fs::moveFileReplaceWriteThrough(temporary, target) != platform::win32::success) throw failed();
}

}  // namespace murmurquill
