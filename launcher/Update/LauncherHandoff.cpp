#include "launcher/Update/LauncherHandoff.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill::launcher {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

fs::path withSuffix(fs::path path, const char* suffix) {
  path += suffix;
  return path;
}

std::optional<std::string> readBounded(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  if (size > launcherHandoffLimit) throw std::runtime_error("Launcher handoff is too large");
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.gcount() != static_cast<std::streamsize>(text.size())) throw std::runtime_error("Launcher handoff is unreadable");
  return text;
}

}  // namespace

std::string launcherHandoffText(const LauncherHandoff& handoff) {
  const UpdateDescriptor& r = handoff.release;
  const json release = {{"version", r.version},
                        {"releaseChannel", r.releaseChannel},
                        {"minimumLauncherVersion", r.minimumLauncherVersion},
                        {"publishedAtUtc", r.publishedAtUtc},
                        {"payload", {{"url", r.payloadUrl}, {"size", r.payloadSize}, {"sha256", r.payloadSha256}}}};
  return json{{"schemaVersion", 2},
              {"environment", handoff.environment},
              {"architecture", "x64"},
              {"releases", json::array({release})},
              {"restartArguments", handoff.restartArguments},
              {"relaunch", handoff.relaunch}}
      .dump();
}

void writeLauncherHandoff(const fs::path& stateFolder, const LauncherHandoff& handoff) {
  const std::string text = launcherHandoffText(handoff);
  if (text.size() > launcherHandoffLimit) throw std::runtime_error("Launcher handoff is too large");
  std::error_code error;
  fs::create_directories(stateFolder, error);
  if (error) throw fs::filesystem_error("create_directories", stateFolder, error);
  const fs::path path = stateFolder / launcherHandoffName;
  const fs::path next = withSuffix(path, ".new");
  {
    platform::fs::FileOpenOptions create;
    create.access = platform::fs::fileAccess::write;
    create.disposition = platform::fs::CreateDisposition::createAlways;
    auto opened = platform::fs::openFile(next, create);
    if (!opened.handle.valid() || platform::fs::writeFile(opened.handle, text) != platform::win32::success) {
      opened.handle.close();
      platform::fs::removeFile(next);
      throw std::runtime_error("Unable to write launcher handoff");
    }
  }
  // The move flushes the new file before the rename and the folder after it.
  if (platform::fs::moveFileReplaceWriteThrough(next, path) != platform::win32::success) {
    platform::fs::removeFile(next);
    throw std::runtime_error("Unable to persist launcher handoff");
  }
}

LauncherHandoff parseLauncherHandoff(std::string_view text) {
  if (text.size() > launcherHandoffLimit) throw std::runtime_error("Launcher handoff is too large");
  const json document = json::parse(text, nullptr, true, false);
  if (!document.is_object()) throw std::runtime_error("Launcher handoff is invalid");
  LauncherHandoff handoff;
  handoff.environment = document.at("environment").get<std::string>();
  const UpdateFeed feed = parseUpdateFeed(text, handoff.environment, "x64");
  if (feed.releases.size() != 1) throw std::runtime_error("Launcher handoff must name exactly one release");
  handoff.release = feed.releases.front();
  handoff.restartArguments = document.at("restartArguments").get<std::string>();
  handoff.relaunch = document.at("relaunch").get<bool>();
  return handoff;
}

std::optional<std::string> takeLauncherHandoff(const fs::path& stateFolder) {
  const fs::path path = stateFolder / launcherHandoffName;
  const fs::path consumed = withSuffix(path, ".consumed");
  std::error_code error;
  if (fs::exists(path, error)) {
    if (platform::fs::moveFileReplaceWriteThrough(path, consumed) != platform::win32::success) {
      throw std::runtime_error("Unable to take launcher handoff");
    }
  }
  // A start that ended after taking the note left it here: this start takes it over.
  return readBounded(consumed);
}

void putBackLauncherHandoff(const fs::path& stateFolder) {
  const fs::path path = stateFolder / launcherHandoffName;
  if (platform::fs::moveFileReplaceWriteThrough(withSuffix(path, ".consumed"), path) != platform::win32::success) {
    throw std::runtime_error("Unable to keep launcher handoff");
  }
}

void removeLauncherHandoff(const fs::path& stateFolder) {
  const fs::path path = stateFolder / launcherHandoffName;
  std::error_code ignored;
  fs::remove(path, ignored);
  fs::remove(withSuffix(path, ".consumed"), ignored);
  fs::remove(withSuffix(path, ".new"), ignored);
}

}  // namespace murmurquill::launcher
