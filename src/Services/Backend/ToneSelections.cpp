/*
 * Keeps a map of strings in one JSON file, with a strict reader, a forgiving loader on top of it,
 * and a writer that replaces the file as a whole. The writer fills a temporary next to the target
 * and then moves it into place, so a failure on the way leaves the old content standing. Writer
 * and loader get the temporary's name from the same function, which lets the loader clear a
 * leftover. That name is fixed for each target and no lock is taken here, so calls for one path
 * must not overlap.
 */
#include "Services/Backend/ToneSelections.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill {
namespace fs = platform::fs;

// Appends to the whole file name, "tones.json" to "tones.json.tmp". The temporary thus shares the
// target's folder and the final move is a rename, not a copy between volumes.
std::filesystem::path toneSelectionsTemporary(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  return temporary;
}

// Gives the whole map or a problem, never part of a map: one member that is not a string discards
// those already read.
platform::Result<ToneSelections, ToneSelectionsProblem> readToneSelections(const std::filesystem::path& path) {
  using platform::failure;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Tested before `ec`, because a missing file may set the error code too and would then count as
  // unreadable.
  if (path.empty() || status.type() == std::filesystem::file_type::not_found) {
    return failure(ToneSelectionsProblem::missing);
  }
  // A folder or other non-file under this name is not a first run, so it must not pass as missing.
  if (ec || status.type() != std::filesystem::file_type::regular) return failure(ToneSelectionsProblem::unreadable);
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return failure(ToneSelectionsProblem::unreadable);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return failure(ToneSelectionsProblem::unreadable);
    // With exceptions switched off, a parse error gives a discarded value, which is not an object.
    // Bad JSON therefore ends up as malformed instead of reaching the catch below as unreadable.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return failure(ToneSelectionsProblem::malformed);
    ToneSelections selections;
    for (const auto& [appId, toneId] : document.items()) {
      if (!toneId.is_string()) return failure(ToneSelectionsProblem::malformed);
      selections.emplace(appId, toneId.get<std::string>());
    }
    return selections;
  } catch (...) {
    // The caller is told the file is unreadable, and why in its own terms.
    return failure(ToneSelectionsProblem::unreadable);
  }
}

ToneSelections loadToneSelections(const std::filesystem::path& path) {
  if (!path.empty()) {
    // The start's read: a temporary still here is a write a kill cut short; nothing reads it.
    std::error_code ec;
    // symlink_status does not follow links, so a link under this name is left alone. A failed
    // query does not report a regular file and is passed over as well.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(toneSelectionsTemporary(path), ec))) {
      (void)fs::removeFile(toneSelectionsTemporary(path));  // a failure is tried again by the next start
    }
  }
  auto read = readToneSelections(path);
  if (read) return std::move(read).value();
  if (read.error() != ToneSelectionsProblem::missing) {
    writeRecordingDiagnostic("stage=tone_selections_load_failed reason=",
                             read.error() == ToneSelectionsProblem::malformed ? "malformed" : "unreadable",
                             " dropped=stored_selections");
  }
  return {};
}

void writeToneSelections(const std::filesystem::path& path, const ToneSelections& selections) {
  if (path.empty()) return;
  // A bare file name has no parent folder, so there is nothing to create.
  if (const auto error = path.has_parent_path() ? fs::createFolders(path.parent_path()) : platform::win32::success;
      error != platform::win32::success) {
    throw std::filesystem::filesystem_error("create_directories", path.parent_path(),
                                            std::error_code(static_cast<int>(error), std::system_category()));
  }
  const std::string text = nlohmann::json(selections).dump();  // invalid UTF-8 throws before any write
  const std::filesystem::path temporary = toneSelectionsTemporary(path);

  fs::FileOpenOptions options;
  options.access = fs::fileAccess::write;
  options.share = fs::fileShare::none;
  // Replaces whatever an earlier write left under the temporary's name.
  options.disposition = fs::CreateDisposition::createAlways;
  bool written = false;
  {
    // Each step runs only if the one before succeeded. The inner block ends the life of `opened`
    // before the move, since Windows refuses to rename a file that is held open without sharing.
    fs::FileOpenResult opened = fs::openFile(temporary, options);
    written = opened.error == platform::win32::success &&
              fs::writeFile(opened.handle, text) == platform::win32::success &&
              fs::flushFile(opened.handle) == platform::win32::success;
  }
  // The flush has to come before the move, so that the target is only ever replaced by content
  // that was written out completely.
  if (!written || fs::moveFileReplaceWriteThrough(temporary, path) != platform::win32::success) {
    // A half-written temporary file must not linger next to the selections.
    (void)fs::removeFile(temporary);
    throw std::runtime_error("Tone preferences save failed");
  }
}

}  // namespace murmurquill
