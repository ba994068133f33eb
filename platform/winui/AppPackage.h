#pragma once
// The application's package folder: the folder of the running executable, which "ms-appx:///"
// names. Packaged files (icons, pictures, fonts) sit in its "assets" folder.
//
// The executable's path is read without a length limit, so an installation under a deep folder
// still finds its files. Tests point the folder elsewhere with `ScopedPackageFolder`.

#include <filesystem>
#include <optional>
#include <string_view>

namespace murmurquill::platform::winui {

// The folder of the running executable (or the test's folder). Throws hresult_error when the
// executable's path cannot be read.
std::filesystem::path packageFolder();

// "ms-appx:///assets/Icons/x.svg" → <package folder>/assets/Icons/x.svg; none for other
// schemes, and for paths that climb out of the package ("..").
std::optional<std::filesystem::path> resolvePackageUri(std::u16string_view uri);

// Replaces the package folder for its lifetime, on every thread; scopes nest.
class ScopedPackageFolder {
 public:
  explicit ScopedPackageFolder(std::filesystem::path folder);
  ~ScopedPackageFolder();
  ScopedPackageFolder(const ScopedPackageFolder&) = delete;
  ScopedPackageFolder& operator=(const ScopedPackageFolder&) = delete;

 private:
  std::optional<std::filesystem::path> previous_;
};

}  // namespace murmurquill::platform::winui
