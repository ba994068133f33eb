#include "Services/Growth/Attribution/ActivationState.h"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

namespace murmurquill {

bool isValidVersionTriple(std::string_view text) noexcept {
  int components = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 9 || (part.size() > 1 && part.front() == '0')) return false;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
    }
    ++components;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return components == 3;
}

std::optional<std::filesystem::path> findActivationStatePath(const std::filesystem::path& start) {
  std::filesystem::path p = start.parent_path();
  for (int i = 0; i < 8; ++i) {
    const std::filesystem::path parent = p.parent_path();
    const std::filesystem::path grandparent = parent.parent_path();
    if (p.filename() == "app" && !parent.filename().empty() && grandparent.filename() == "versions") {
      return grandparent.parent_path() / "state" / "activation.json";
    }
    if (parent == p) return std::nullopt;
    p = parent;
  }
  return std::nullopt;
}

namespace {

// What the bytes of a state file say; every form but the known ones gives no answer.
std::optional<bool> existingInstallOf(const std::string& text) {
  try {
    // A file that is not JSON is an expected answer (no state), not an exception.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false, false);
    if (!doc.is_object()) return std::nullopt;
    const auto schema = doc.find("schemaVersion");
    // An integer literal only: 1.0 or -1 are other forms.
    if (schema == doc.end() || !schema->is_number_unsigned()) return std::nullopt;
    const auto schemaValue = schema->get<std::uint64_t>();
    if (schemaValue != 1 && schemaValue != 2) return std::nullopt;
    const auto active = doc.find("activeVersion");
    if (active == doc.end() || !active->is_string() || !isValidVersionTriple(active->get<std::string>())) {
      return std::nullopt;
    }
    const auto lastGood = doc.find("lastKnownGoodVersion");
    if (lastGood == doc.end()) return std::nullopt;
    if (lastGood->is_null()) return false;
    if (lastGood->is_string() && isValidVersionTriple(lastGood->get<std::string>())) return true;
    return std::nullopt;
  } catch (...) {
    // A state that does not read is no state.
    return std::nullopt;
  }
}

// The whole file when it is a regular file of at most 1 MiB; nullopt otherwise.
std::optional<std::string> readStateText(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > 1048576) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream stream;
  stream << in.rdbuf();
  return std::move(stream).str();
}

constexpr std::size_t kKeptTextLimit = 64 * 1024;

}  // namespace

std::optional<bool> readActivationExistingInstall(const std::filesystem::path& path) {
  try {
    const auto text = readStateText(path);
    if (!text) return std::nullopt;
    return existingInstallOf(*text);
  } catch (...) {
    // A state that does not read is no state; the caller treats the activation as unknown.
    return std::nullopt;
  }
}

std::optional<bool> ActivationStateReader::readExistingInstall(const std::filesystem::path& path) {
  try {
    auto text = readStateText(path);
    if (!text) return std::nullopt;
    {
      std::lock_guard guard(mutex_);
      if (kept_ && text_ == *text) return answer_;
    }
    const std::optional<bool> answer = existingInstallOf(*text);
    std::lock_guard guard(mutex_);
    kept_ = text->size() <= kKeptTextLimit;
    if (kept_) {
      text_ = std::move(*text);
      answer_ = answer;
    } else {
      text_.clear();
    }
    return answer;
  } catch (...) {
    // A state that does not read is no state; the caller treats the activation as unknown.
    return std::nullopt;
  }
}

}  // namespace murmurquill
