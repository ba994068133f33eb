/*
 * Names the installation states and converts failures between typed details, the diagnostic
 * exception and the properties of a metrics event. diagnosticError packs the details into the
 * exception's signed slots and detailOf unpacks them in the same order, so the two must change
 * together. installationErrorProperties goes through detailOf, which keeps the slot order out of
 * the event code.
 */
#include "installer/Core/InstallerEvents.h"

#include <system_error>

#include "installer/Core/InstallationStatus.h"

namespace murmurquill::installer {

// The switch has no default, so a compiler can warn about an enumerator without a name; a value
// outside the enumeration gets "Unknown".
std::string_view installationKindName(InstallationKind kind) {
  switch (kind) {
    case InstallationKind::idle:
      return "Idle";
    case InstallationKind::downloading:
      return "Downloading";
    case InstallationKind::verifying:
      return "Verifying";
    case InstallationKind::installing:
      return "Installing";
    case InstallationKind::opening:
      return "Opening";
    case InstallationKind::ready:
      return "Ready";
    case InstallationKind::failed:
      return "Failed";
    case InstallationKind::cancelled:
      return "Cancelled";
    case InstallationKind::resultUnknown:
      return "ResultUnknown";
    case InstallationKind::alreadyInstalled:
      return "AlreadyInstalled";
    case InstallationKind::launchFailed:
      return "LaunchFailed";
    case InstallationKind::updateFailed:
      return "UpdateFailed";
  }
  return "Unknown";
}

InstallationDiagnosticError diagnosticError(std::string code, const DiagnosticDetail& d) {
  // The cast keeps the bit pattern: 0x80070005 is stored as a negative number, and detailOf turns
  // it back into 2147942405. An absent value stays absent instead of becoming 0.
  const auto code32 = [](std::optional<std::uint32_t> v) -> std::optional<std::int32_t> {
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
  };
  const auto value64 = [](std::optional<std::uint64_t> v) -> std::optional<std::int64_t> {
    if (!v) return std::nullopt;
    return static_cast<std::int64_t>(*v);
  };
  return InstallationDiagnosticError(std::move(code), code32(d.win32Error), code32(d.httpStatus),
                                     value64(d.downloadedBytes), value64(d.totalBytes), value64(d.resumedBytes));
}

DiagnosticDetail detailOf(const InstallationDiagnosticError& e) {
  DiagnosticDetail d;
  if (e.firstCode()) d.win32Error = static_cast<std::uint32_t>(*e.firstCode());
  if (e.secondCode()) d.httpStatus = static_cast<std::uint32_t>(*e.secondCode());
  if (e.firstValue()) d.downloadedBytes = static_cast<std::uint64_t>(*e.firstValue());
  if (e.secondValue()) d.totalBytes = static_cast<std::uint64_t>(*e.secondValue());
  if (e.thirdValue()) d.resumedBytes = static_cast<std::uint64_t>(*e.thirdValue());
  return d;
}

MetricProperties installationErrorProperties(const std::exception& error, std::string_view operation) {
  MetricProperties p;
  // Both keys are filled first, so every kind of exception yields them; a diagnostic error then
  // replaces them with its own stage.
  p["error_code"] = std::string(operation);
  p["operation"] = std::string(operation);
  if (const auto* diagnostic = dynamic_cast<const InstallationDiagnosticError*>(&error)) {
    p["error_code"] = diagnostic->stage();
    p["operation"] = diagnostic->stage();
    const auto d = detailOf(*diagnostic);
    const auto put = [&](const char* key, auto value) {
      // Tests whether the optional holds something, not whether it is nonzero, so a download count
      // of 0 is still reported.
      if (value) p[key] = static_cast<std::int64_t>(*value);
    };
    put("win32_error", d.win32Error);
    put("http_status", d.httpStatus);
    put("downloaded_bytes", d.downloadedBytes);
    put("total_bytes", d.totalBytes);
    put("resumed_bytes", d.resumedBytes);
  } else if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    // Codes of other categories, such as errno values in generic_category, are left out because
    // they are not system error numbers.
    if (system->code().category() == std::system_category()) {
      p["win32_error"] = static_cast<std::int64_t>(system->code().value());
    }
  }
  return p;
}

}  // namespace murmurquill::installer
