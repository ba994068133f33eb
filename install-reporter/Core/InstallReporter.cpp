/*
 * Turns the installer's seven command-line arguments into one analytics event and hands it to a
 * sink. parseInstallerReportArguments checks and fills the arguments; reportInstallerEvent then
 * has buildInstallerReport join them with the ids and web attribution read from the identity file
 * beside the setup's result file. Bad arguments refuse the whole report, while a bad or missing
 * identity value only leaves its own property out. Nothing here keeps state between calls.
 */
#include "install-reporter/Core/InstallReporter.h"

#include <array>

#include "Services/Analytics/Client/AnalyticsIdentity.h"
#include "Services/Analytics/Client/LaunchContext.h"
#include "platform/core/Clock.h"
#include "platform/fs/ProfileStrings.h"

namespace murmurquill::install_reporter {
namespace {

constexpr std::size_t kTokenLimit = 64;
constexpr std::size_t kDurationDigits = 15;
// The identity file is a few hundred bytes; anything far larger is not one the installer wrote.
constexpr std::size_t kIdentityFileLimit = 65536;
// Wider than the 36 characters of an id, so a longer stored value still comes back too long and is
// refused, not cut to a fitting length.
constexpr std::size_t kIdBuffer = 40;
// Leaves room for one digit past kWebDigitLimit, so an overlong value fails the length check in
// decodeLowercaseHex.
constexpr std::size_t kWebBuffer = 402;
constexpr std::size_t kWebDigitLimit = 400;
// The analytics client keeps ids of up to 200 characters; one more character read shows a longer
// stored value, which the id check then refuses instead of judging a cut copy.
constexpr std::size_t kAnonymousIdBuffer = 202;

// Each name is used three times: as the key in the identity file, as the key its value is
// validated under, and as the property name in the event.
constexpr std::array<std::string_view, 6> kWebKeys{"web_distinct_id",  "web_utm_source", "web_utm_medium",
                                                   "web_utm_campaign", "web_utm_term",   "web_utm_content"};
constexpr std::array<std::string_view, 4> kResults{"started", "success", "failure", "cancelled"};

// Checks length and alphabet only; hyphens may stand at any position.
bool isIdentifierText(std::string_view text) {
  if (text.size() != 36) return false;
  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Upper-case digits give -1 too, so "4A" is refused where "4a" is read.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Empty text passes, which is how a caller leaves a stage, error code or version out.
bool isReporterToken(std::string_view text) {
  if (text.size() > kTokenLimit) return false;
  for (const char c : text) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool isReporterDuration(std::string_view text) {
  if (text.empty() || text.size() > kDurationDigits) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Writes to why only on refusal, and why may be null. The context path is the one argument taken
// without a check. The count is tested first because the later checks index up to items[6].
std::optional<InstallerReportArguments> parseInstallerReportArguments(const std::vector<std::string>& items,
                                                                      std::string* why) {
  const auto refuse = [&](std::string reason) -> std::optional<InstallerReportArguments> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (items.size() != 7) {
    return refuse("expected exactly seven arguments, got " + std::to_string(items.size()));
  }
  static constexpr std::array<const char*, 4> tokenNames{"stage", "error code", "installer version",
                                                         "launcher version"};
  for (std::size_t i = 0; i < tokenNames.size(); ++i) {
    // tokenNames follows the argument order from items[2] to items[5]; reordering one without the
    // other would blame the wrong argument.
    if (!isReporterToken(items[2 + i])) {
      return refuse(std::string("the ") + tokenNames[i] + " must be at most 64 of A-Z a-z 0-9 _ . -");
    }
  }
  if (!isReporterDuration(items[6])) return refuse("the duration must be 1 to 15 decimal digits");
  bool known = false;
  for (const auto word : kResults) known = known || items[0] == word;
  if (!known) return refuse("the result must be one of started, success, failure, cancelled");

  InstallerReportArguments a;
  a.result = items[0];
  a.contextPath = items[1];
  a.stage = items[2];
  a.errorCode = items[3];
  a.installerVersion = items[4];
  a.launcherVersion = items[5];
  for (const char c : items[6]) a.durationMs = a.durationMs * 10 + (c - '0');  // 15 digits cannot overflow
  return a;
}

// Reads two digits per byte, high half first: "6e6577" becomes "new". Empty text gives nullopt, so
// an absent key counts as no value. The bytes may be anything, NUL included, so the caller still
// has to validate them.
std::optional<std::string> decodeLowercaseHex(std::string_view text) {
  if (text.size() < 2 || text.size() > kWebDigitLimit || text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}

// Judges every value separately, so one malformed id does not cost the others. With no readable
// file each read gives an empty string, which the id and hex checks refuse.
ContextIdentity readContextIdentity(const std::filesystem::path& identityFile) {
  ContextIdentity identity;
  // An empty name must find nothing: it is never resolved to some other file.
  const auto text =
      identityFile.empty() ? std::nullopt : platform::fs::readProfileFile(identityFile, kIdentityFileLimit);
  const auto read = [&](std::string_view key, std::size_t buffer) {
    return text ? platform::fs::profileString(*text, "context", key, "", buffer) : std::string();
  };
  if (auto flow = read("install_flow_id", kIdBuffer); isIdentifierText(flow)) identity.installFlowId = std::move(flow);
  if (auto attempt = read("attempt_id", kIdBuffer); isIdentifierText(attempt)) identity.attemptId = std::move(attempt);
  if (identityFile.empty()) return identity;
  for (const auto key : kWebKeys) {
    const auto decoded = decodeLowercaseHex(read(key, kWebBuffer));
    if (decoded && isValidLaunchContextValue(key, *decoded)) identity.webAttribution[std::string(key)] = *decoded;
  }
  if (auto id = read("anonymous_id", kAnonymousIdBuffer); isUsableAnonymousDistinctId(id)) {
    identity.anonymousId = std::move(id);
  }
  return identity;
}

InstallerReport buildInstallerReport(const InstallerReportArguments& arguments, std::string_view serviceEnvironment,
                                     const std::function<std::string()>& perUserDistinctId,
                                     std::chrono::system_clock::time_point now) {
  // The suffix goes on only when there is a path; otherwise the name would become ".identity", a
  // file in the current directory.
  const std::filesystem::path identityFile = arguments.contextPath.empty()
                                                 ? std::filesystem::path()
                                                 : std::filesystem::path(arguments.contextPath + ".identity");
  const auto identity = readContextIdentity(identityFile);

  MetricProperties p;
  p["source"] = std::string("nsis");
  p["schema_version"] = std::int64_t{1};
  p["environment"] = std::string(serviceEnvironment);
  p["stage"] = arguments.stage;
  p["installer_version"] = arguments.installerVersion;
  p["launcher_version"] = arguments.launcherVersion;
  p["duration_ms"] = arguments.durationMs;
  // Only an empty error code is dropped; an empty stage or version is still sent as an empty
  // string.
  if (!arguments.errorCode.empty()) p["error_code"] = arguments.errorCode;
  if (identity.installFlowId) p["install_flow_id"] = *identity.installFlowId;
  if (identity.attemptId) p["attempt_id"] = *identity.attemptId;
  // A start has its own event name and no result property. The other three words share
  // "installer_result" and are told apart by that property.
  const bool started = arguments.result == "started";
  if (!started) p["result"] = arguments.result;
  // These keys all begin with "web_", so they cannot overwrite a property set above.
  for (const auto& [key, value] : identity.webAttribution) p[key] = value;

  InstallerReport report;
  report.event.name = started ? "installer_started" : "installer_result";
  report.event.properties = std::move(p);
  report.event.occurredAt = now;
  // The callback runs only when the identity file gave no usable anonymous id.
  report.distinctId = identity.anonymousId ? *identity.anonymousId : perUserDistinctId();
  return report;
}

// Takes the time here, so buildInstallerReport itself depends on no clock.
void reportInstallerEvent(const InstallerReportArguments& arguments, std::string_view serviceEnvironment,
                          const std::function<std::string()>& perUserDistinctId, const InstallerEventSink& sink) {
  auto report = buildInstallerReport(arguments, serviceEnvironment, perUserDistinctId, platform::systemTimePoint());
  sink(std::move(report.event), report.distinctId);
}

// The limits 64 and 15 are spelled out here and in the refusal messages; change them together with
// kTokenLimit and kDurationDigits.
std::string installReporterUsage() {
  return "usage: murmurquill-install-reporter <result> <contextPath> <stage> <errorCode> <installerVersion>\n"
         "                                   <launcherVersion> <durationMs>\n"
         "\n"
         "Sends one installation analytics event for the full setup and answers with its exit code only:\n"
         "0 when the arguments were accepted and the event was handed to the analytics client, else 1.\n"
         "\n"
         "  result            started, success, failure or cancelled (exactly)\n"
         "  contextPath       the setup's result file; \"<contextPath>.identity\" holds the online\n"
         "                    installation's ids (may be empty: the per-user analytics id is used)\n"
         "  stage, errorCode, installerVersion, launcherVersion\n"
         "                    at most 64 of A-Z a-z 0-9 _ . - each (may be empty; pass \"\")\n"
         "  durationMs        1 to 15 decimal digits\n"
         "\n"
         "Settings (environment): MURMURQUILL_ANALYTICS_HOST, MURMURQUILL_ANALYTICS_PROJECT_KEY.\n";
}

}  // namespace murmurquill::install_reporter
