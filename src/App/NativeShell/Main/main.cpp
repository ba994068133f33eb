#include "App/NativeShell/NativeShellEntry.h"
#include "Services/Foundation/CrashReporting/CrashReporting.h"

int main() {
  auto services = murmurquill::defaultNativeShellEntryServices();
  services.openCrashReporting = []() -> std::shared_ptr<void> {
    return std::make_shared<murmurquill::CrashReporting>("native_app", "1.0.15");
  };
  return murmurquill::runNativeShellEntry(services);
}
