// The preferences file of an account as the store finds it on disk: loaded, then saved over (a
// save first keeps an unreadable file aside), then loaded again.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  namespace fs = std::filesystem;
  static const fs::path folder = fuzz::makeScratchFolder("preferences");
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  const LocalPreferencesScopeKey key{std::string(64, 'e')};
  JsonLocalPreferencesStore store(folder);
  {
    std::ofstream out(store.filePath(key), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto loaded = store.load(key);
  StoredLocalPreferencesDocument document = loaded.document.value_or(StoredLocalPreferencesDocument{});
  document.entries["fuzz.counter"] = "1";
  if (loaded.status != LocalPreferencesLoadStatus::Unavailable) {
    const bool saved = store.save(key, document).status == LocalPreferencesSaveStatus::Saved;
    // What the store reported written, it reads back.
    if (saved && store.load(key).status != LocalPreferencesLoadStatus::Loaded) __builtin_trap();
  }
  return 0;
}
