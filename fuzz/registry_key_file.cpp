// A registry key's file as the hive finds it on disk (edited by hand, damaged, or left by an older
// build): every value of it read with each type restriction, then a value written over it.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry/Registry.h"
#include "fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill::platform::registry;
  namespace fs = std::filesystem;
  static const fs::path root = murmurquill::fuzz::makeScratchFolder("registry");
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "software");
  {
    // The file of the key "Software\MurmurQuill".
    std::ofstream out(root / "software" / "murmurquill.key", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  RegistryHive hive(root);
  for (const char* name : {"v", "InstallPath", "Runs", "", "data"}) {
    RegistryValue value;
    (void)hive.getValue("Software\\MurmurQuill", name, restrictType::any, value);
    std::uint32_t dword = 0;
    (void)hive.getDword("Software\\MurmurQuill", name, dword);
    std::uint64_t qword = 0;
    (void)hive.getQword("Software\\MurmurQuill", name, qword);
    std::string text;
    (void)hive.getString("Software\\MurmurQuill", name, text, 64);
  }
  (void)hive.setDword("Software\\MurmurQuill", "Runs", 4);
  (void)hive.deleteValue("Software\\MurmurQuill", "v");
  return 0;
}
