// The flag service's cache files as the store finds them on disk: the remote values of an account,
// the installation file and the overrides file, each read through the store.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Services/FeatureFlags/FeatureFlagStore.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "fuzz/FuzzScratch.h"

namespace {

// Each run writes the input unchanged under three file names, then submits one load per name to a
// store built on a manually driven executor. The results go to a callback that drops them, so
// nothing here judges what was loaded: a run fails only by a fault or an escaping exception. The
// folder and account identity last for the whole process, while the store and executor are new
// each time.
class Ignore final : public murmurquill::IFeatureFlagStoreCallback {
 public:
  void onStoreCompleted(murmurquill::FlagStoreResult) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  namespace fs = std::filesystem;
  static const fs::path folder = fuzz::makeScratchFolder("flags");
  static const FlagCacheIdentity identity =
      makeFlagCacheIdentity("test", std::string(64, 'a'), FlagScope::account, "account-1", {{"platform", "windows"}});
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  for (const auto& name : {"remote-" + identity.scopeKey + ".json", std::string("installation-test.json"),
                           std::string("overrides-test.json")}) {
    // The stream closes at the end of each pass, so the bytes are out of its buffer before a load
    // runs.
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ManualSerialExecutor executor;
  JsonFeatureFlagStore store(folder, executor);
  FlagStoreRequest environment;
  environment.identity.environmentId = "test";
  environment.identity.scope = FlagScope::account;
  for (const auto operation :
       {FlagStoreOperation::loadRemote, FlagStoreOperation::loadInstallation, FlagStoreOperation::loadOverrides}) {
    // Only the remote load carries the full account identity, whose scopeKey also names its file.
    FlagStoreRequest request =
        operation == FlagStoreOperation::loadRemote ? FlagStoreRequest{operation, identity, {}} : environment;
    request.operation = operation;
    store.submit(std::move(request), std::make_unique<Ignore>());
  }
  executor.runUntilIdle();
  return 0;
}
