// The launcher's state files as found on disk: "activation.json" through its reader (a record
// that reads must write back to the same record), "recovery.json"'s restart budget, and the
// application's failure result the launcher reads for why a start failed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "App/Startup/StartFailure.h"
#include "launcher/Core/ActivationState.h"
#include "launcher/Core/RecoveryRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)murmurquill::startFailureCauseOf(text);
  try {
    const auto state = murmurquill::launcher::parseActivationState(text);
    const auto again =
        murmurquill::launcher::parseActivationState(murmurquill::launcher::serializeActivationState(state));
    if (!(again == state)) std::abort();
  } catch (const std::exception&) {
  }
  auto record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_discarded()) {
    const std::size_t before = record.is_object() && record.contains("attempts") && record["attempts"].is_array()
                                   ? record["attempts"].size()
                                   : 0;
    if (murmurquill::launcher::reserveRestartInRecord(record, 1800000000000) &&
        record["attempts"].size() > before + 1) {
      std::abort();
    }
  }
  return 0;
}
