// Runs one fuzz target once over saved inputs, without libFuzzer: every regular file of the folders
// named on the command line (a missing folder is skipped), in name order so a failure repeats.
// Every target lives in this one program, picked by name, so the sanitizer build links one program
// against the areas' libraries instead of one per target.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "ReplayTargets.h"

namespace {

constexpr const char* usageText =
    "usage: mq_fuzz_replay <target> [folder...]\n"
    "       mq_fuzz_replay --list\n"
    "Feeds the fuzz target every regular file of the folders (a missing folder is skipped), in name\n"
    "order, once each. Exits 0 when at least one input was replayed, 1 when there was none, 2 on a\n"
    "bad argument; a sanitizer finding ends the program with its own report.\n"
    "  --list     prints the names of the targets, one per line\n"
    "  -h, --help prints this text\n";

int usage(std::FILE* out, int status) {
  std::fputs(usageText, out);
  return status;
}

const murmurquill::fuzz::ReplayTarget* findTarget(std::string_view name) {
  const auto targets = murmurquill::fuzz::replayTargets();
  const auto found = std::lower_bound(targets.begin(), targets.end(), name,
                                      [](const auto& target, std::string_view key) { return target.name < key; });
  return found != targets.end() && found->name == name ? &*found : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "-h" || first == "--help") return usage(stdout, 0);
  if (first == "--list") {
    if (argc > 2) {
      std::fprintf(stderr, "mq_fuzz_replay: --list takes no further arguments\n");
      return usage(stderr, 2);
    }
    for (const auto& target : murmurquill::fuzz::replayTargets())
      std::printf("%.*s\n", static_cast<int>(target.name.size()), target.name.data());
    return 0;
  }
  if (first.empty() || first.starts_with('-')) {
    if (first.empty()) {
      std::fprintf(stderr, "mq_fuzz_replay: expected the name of a fuzz target\n");
    } else {
      std::fprintf(stderr, "mq_fuzz_replay: unknown option %s\n", argv[1]);
    }
    return usage(stderr, 2);
  }
  const auto* target = findTarget(first);
  if (target == nullptr) {
    std::fprintf(stderr, "mq_fuzz_replay: no fuzz target is named \"%s\" (--list prints their names)\n", argv[1]);
    return 2;
  }

  std::vector<fs::path> inputs;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    if (!fs::is_directory(argv[i], ec)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(argv[i]))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
    // A copy of exactly the input's size, so the sanitizers see a read past its end.
    auto copy = std::make_unique<std::uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
    std::copy(bytes.begin(), bytes.end(), copy.get());
    target->testOneInput(copy.get(), bytes.size());
  }
  std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
