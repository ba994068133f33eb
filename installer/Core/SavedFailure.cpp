/*
 * Keeps one small JSON record of a failed attempt in the work directory. The writer builds the
 * text in a sibling file and moves it into place only after the write and the flush have both
 * succeeded, while the reader loads a bounded text and hands it to the parser. The two removers
 * clear the record and a leftover sibling separately. Nothing is held in memory between calls: the
 * file is the only link from one start to the next.
 */
#include "installer/Core/SavedFailure.h"

#include <nlohmann/json.hpp>

#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill::installer {
namespace fs = std::filesystem;

platform::win32Error writeSavedFailure(const fs::path& workDirectory, bool launchFailed) {
  // No work folder (a maintenance root that is not absolute): nothing lands in the current folder.
  if (workDirectory.empty()) return platform::win32::invalidParameter;
  if (const auto e = platform::fs::createFolders(workDirectory); e != platform::win32::success) return e;
  const fs::path target = workDirectory / kSavedFailureFile;
  const fs::path temporary = workDirectory / (std::string(kSavedFailureFile) + ".new");
  const std::string text =
      launchFailed ? R"({"launchFailed":true,"schemaVersion":1})" : R"({"launchFailed":false,"schemaVersion":1})";
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::write;
  options.disposition = platform::fs::CreateDisposition::createAlways;
  auto opened = platform::fs::openFile(temporary, options);
  if (!opened.handle.valid()) return opened.error;
  auto e = platform::fs::writeFile(opened.handle, text);
  if (e == platform::win32::success) e = platform::fs::flushFile(opened.handle);
  // Closed before the removal or the move below, so neither works on a file this function still
  // holds open.
  opened.handle.close();
  if (e != platform::win32::success) {
    (void)platform::fs::removeFile(temporary);
    return e;
  }
  return platform::fs::moveFileReplaceWriteThrough(temporary, target);
}

std::optional<SavedFailure> parseSavedFailure(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value; the last argument keeps
  // JSON comments a syntax error.
  const auto document = nlohmann::json::parse(text, nullptr, false, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  const auto schema = document.find("schemaVersion");
  // The comparison is numeric, so 1.0 passes as well as 1, while the string "1" is refused by the
  // type test.
  if (schema == document.end() || !schema->is_number() || *schema != 1) return std::nullopt;
  SavedFailure saved;
  if (const auto launch = document.find("launchFailed"); launch != document.end()) {
    if (!launch->is_boolean()) return std::nullopt;
    saved.launchFailed = launch->get<bool>();
  }
  return saved;
}

std::optional<SavedFailure> readSavedFailure(const fs::path& workDirectory) {
  const auto text = platform::fs::readBoundedFile(workDirectory / kSavedFailureFile, kSavedFailureLimit);
  if (!text) return std::nullopt;
  return parseSavedFailure(*text);
}

void removeSavedFailure(const fs::path& workDirectory) noexcept {
  if (workDirectory.empty()) return;
  // The error-code overload keeps a file system error from throwing out of a noexcept function,
  // which would end the process.
  std::error_code ec;
  fs::remove(workDirectory / kSavedFailureFile, ec);
}

void removeAbandonedSavedFailure(const fs::path& workDirectory) noexcept {
  if (workDirectory.empty()) return;
  std::error_code ec;
  fs::remove(workDirectory / (std::string(kSavedFailureFile) + ".new"), ec);
}

}  // namespace murmurquill::installer
