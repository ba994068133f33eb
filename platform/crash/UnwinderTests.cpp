#include <gtest/gtest.h>
#include <link.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::crash {
namespace {

std::vector<std::string> loadedObjects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
        const auto slash = path.rfind('/');
        static_cast<std::vector<std::string>*>(out)->emplace_back(
            slash == std::string_view::npos ? path : path.substr(slash + 1));
        return 0;
      },
      &names);
  return names;
}

// The remote unwinder brings libunwind's local one along, which defines the _Unwind_* entry points
// as well. Symbols are looked up in load order: found ahead of libgcc_s, it would unwind every C++
// exception of the program, with a signal-mask system call for each frame it looks up.
TEST(Unwinder, ExceptionsStayWithTheToolchainsUnwinder) {
  const auto names = loadedObjects();
  auto first = [&](std::string_view prefix) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].starts_with(prefix)) return i;
    }
    return names.size();
  };
  const std::size_t gcc = first("libgcc_s.so");
  ASSERT_LT(gcc, names.size());
  EXPECT_LT(gcc, first("libunwind.so"));
  // And an exception still finds its handler.
  EXPECT_THROW(throw std::runtime_error("unwound"), std::runtime_error);
}

}  // namespace
}  // namespace murmurquill::platform::crash
