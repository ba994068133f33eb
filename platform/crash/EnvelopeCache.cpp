/*
 * Keeps envelopes as files in a private folder, with the time, retry count and event id held in
 * the file name. Storing writes under a temporary name and then renames; listing accepts only
 * names that parse, so half-written files stay out of it. Trimming builds on the list's
 * oldest-first order to drop old files and then enforce the limits. File system failures are
 * reported as nullopt or passed over.
 */
#include "platform/crash/EnvelopeCache.h"

#include <algorithm>

#include "platform/core/KnownFolders.h"
#include "platform/fs/File.h"
#include <fstream>
#include <sstream>

#include "platform/crash/Envelope.h"

namespace murmurquill::platform::crash {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view writingSuffix = ".envelope-writing";
}  // namespace

bool makeEnvelopeFolderPrivate(const fs::path& folder) {
  return platform::fs::createFolders(folder) == platform::win32::success && platform::tightenPrivateFolder(folder);
}

EnvelopeCache::EnvelopeCache(fs::path folder, CacheLimits limits) : folder_(std::move(folder)), limits_(limits) {}

std::optional<fs::path> EnvelopeCache::store(std::int64_t unixMs, std::string_view eventId, std::string_view envelope) {
  std::error_code ec;
  if (!makeEnvelopeFolderPrivate(folder_)) return std::nullopt;
  const fs::path target = folder_ / cachedEnvelopeName(unixMs, 0, eventId);
  // This suffix does not end in ".envelope", so list skips the file until it is renamed.
  fs::path temp = folder_ / (std::string(eventId) + std::string(writingSuffix));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(envelope.data(), static_cast<std::streamsize>(envelope.size()));
    // Closing flushes the buffer, so a write error such as a full disk may show only now; the
    // stream is tested afterwards.
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return std::nullopt;
    }
  }
  // Both names are in one folder, so the rename puts the complete file in place in one step.
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return std::nullopt;
  }
  return target;
}

std::vector<fs::path> EnvelopeCache::list() const {
  struct Entry {
    std::int64_t ms;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (auto name = parseCachedEnvelopeName(it->path().filename().string())) {
      entries.push_back({name->unixMs, it->path()});
    }
  }
  // Times are compared as numbers, since as text "1000" would sort before "999". Equal times fall
  // back to the path, which keeps the order stable between calls.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.ms != b.ms ? a.ms < b.ms : a.path < b.path; });
  std::vector<fs::path> out;
  for (auto& e : entries) out.push_back(std::move(e.path));
  return out;
}

void EnvelopeCache::trim(std::int64_t nowUnixMs) {
  std::error_code ec;
  // A store killed before its rename left "<event id>.envelope-writing", which nothing reads; the
  // client trims at its start, before it stores anything. Links of that name are left alone.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, which the loop condition tests: one file that cannot be removed must not
    // end the scan.
    std::error_code ignored;
    if (it->path().filename().string().ends_with(writingSuffix) && it->is_regular_file(ignored) &&
        !it->is_symlink(ignored)) {
      fs::remove(it->path(), ignored);
    }
  }
  ec.clear();
  auto files = list();
  // The age limit is taken in seconds and file times are in milliseconds. With now at 1000000 and
  // a limit of 600, the bound is 400000; a file of exactly that time stays.
  const std::int64_t oldest = nowUnixMs - static_cast<std::int64_t>(limits_.maxAge.count()) * 1000;
  std::vector<fs::path> kept;
  for (auto& f : files) {
    const auto name = parseCachedEnvelopeName(f.filename().string());
    if (name && name->unixMs < oldest) {
      fs::remove(f, ec);
    } else {
      kept.push_back(std::move(f));
    }
  }
  // Newest first, keeping while the count and size limits allow.
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    const auto size = fs::file_size(*it, ec);
    // A file whose size cannot be read counts as zero bytes but still takes up an item.
    const std::uint64_t bytes = ec ? 0 : size;
    // A file that does not fit is removed without ending the loop, so a smaller, older one may
    // still stay. With a limit of 100 bytes and sizes 60, 50 and 30 from the newest, 50 goes (110)
    // and 30 stays (90).
    if (count + 1 > limits_.maxItems || total + bytes > limits_.maxBytes) {
      fs::remove(*it, ec);
      continue;
    }
    ++count;
    total += bytes;
  }
}

std::optional<std::string> EnvelopeCache::read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  // An empty file sets the fail bit on s, not on in, so the result is an empty string and not
  // nullopt.
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

}  // namespace murmurquill::platform::crash
