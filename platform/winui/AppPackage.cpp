/*
 * Maps ms-appx URIs to paths under the package folder, which is the running executable's own
 * folder unless an override, shared by all threads under one mutex, replaces it.
 */
#include "platform/winui/AppPackage.h"

#include <mutex>
#include <system_error>

#include "platform/core/Utf.h"
#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

namespace {
std::mutex overrideMutex;
std::optional<std::filesystem::path> overrideFolder;
}  // namespace

std::filesystem::path packageFolder() {
  {
    std::lock_guard lock(overrideMutex);
    if (overrideFolder) return *overrideFolder;
  }
  std::error_code ec;
  // The link is read whole, however long the path is.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw hresult_error(hr::fail, u"The path of the running executable cannot be read");
  return exe.parent_path();
}

std::optional<std::filesystem::path> resolvePackageUri(std::u16string_view uri) {
  constexpr std::u16string_view scheme = u"ms-appx:///";
  if (uri.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    auto c = uri[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != scheme[i]) return std::nullopt;
  }
  auto rest = ::murmurquill::platform::utf16ToUtf8(uri.substr(scheme.size()));
  if (!rest || rest->empty()) return std::nullopt;
  std::filesystem::path relative(*rest);
  // Compares whole components: "a..b" passes, while "x/../y" is refused although it would stay
  // inside.
  for (const auto& part : relative)
    if (part == "..") return std::nullopt;
  return packageFolder() / relative;
}

ScopedPackageFolder::ScopedPackageFolder(std::filesystem::path folder) {
  std::lock_guard lock(overrideMutex);
  // Keeps the outer scope's folder, or none, for the destructor to put back, so scopes must end in
  // reverse order of creation.
  previous_ = std::move(overrideFolder);
  overrideFolder = std::move(folder);
}

ScopedPackageFolder::~ScopedPackageFolder() {
  std::lock_guard lock(overrideMutex);
  overrideFolder = std::move(previous_);
}

}  // namespace murmurquill::platform::winui
