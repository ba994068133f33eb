#include "Services/Backend/PrivacySession.h"

#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Backend/AccountFile.h"
#include "Services/Backend/AuthorizedGet.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ExceptionReason.h"
#include "platform/fs/File.h"

namespace murmurquill {
namespace {

constexpr std::size_t privacyResponseLimit = 4194304;

}  // namespace

PrivacySession::PrivacySession(PrivacySessionLinks links) : links_(std::move(links)) {
  removeAccountFileTemporary(links_.directory, privacyFileName);
  lastKnown_ = readPrivacyFile(links_.directory);
  lastWritten_ = lastKnown_;
}

PrivacySettingsSnapshot PrivacySession::snapshot() const {
  std::lock_guard lock(links_.queueLock);
  return {lastKnown_, pending_};
}

void PrivacySession::acceptLocked(const std::optional<PrivacySettingChange>& change) {
  if (!change) return;
  pending_ = change;
  if (addressesDataSync(*change) && !change->enabled && links_.policy) {
    // Clipboard work started under the old generation must not outlive the switch.
    links_.policy->generation.fetch_add(1);
    links_.policy->syncActive.store(false);
  }
}

std::optional<AccountPrivacySettings> PrivacySession::request(const std::optional<PrivacySettingChange>& change) {
  const std::string url = links_.restBase + "/privacy-data-settings";
  RequestOutcome outcome;
  if (change) {
    std::optional<AccessToken> token = links_.tokens.getToken();
    // A present but empty token still goes out; only a missing one stops the change here.
    if (!token) return std::nullopt;
    BackendRequest patch;
    patch.url = url;
    patch.method = u"PATCH";
    patch.body = privacyChangeBody(*change);
    patch.responseLimit = privacyResponseLimit;
    const std::uint64_t generation = token->generation;
    outcome = execute(patch, std::move(token->token), links_.stop, links_.exchange);
    if (outcome.hasStatus(401)) links_.rejectToken(generation);
  } else {
    outcome = authorizedGet(links_.tokens, url, privacyResponseLimit, links_.stop, links_.exchange);
  }
  if (!outcome.hasStatus(200)) return std::nullopt;
  return parsePrivacySettings(nlohmann::json::parse(outcome.response->body));
}

void PrivacySession::remember(const AccountPrivacySettings& settings) {
  if (links_.directory.empty() || lastWritten_ == settings) return;
  try {
    if (platform::fs::createFolders(links_.directory) != platform::win32::success) return;
    writeAccountFile(links_.directory, privacyFileName, privacyDocument(settings));
    lastWritten_ = settings;
  } catch (...) {
    // The file keeps its old content; the next answer tries again.
    writeRecordingDiagnostic("stage=privacy_settings_write_failed dropped=file_update");
  }
}

void PrivacySession::exchange(const std::optional<PrivacySettingChange>& change,
                              std::unique_ptr<PrivacySettingsCallback> callback) {
  std::optional<AccountPrivacySettings> settings;
  try {
    settings = request(change);
    if (settings && !settings->dataSyncEnabled && links_.policy) links_.policy->syncActive.store(false);
  } catch (...) {
    writeRecordingDiagnostic("stage=privacy_settings_request_failed reason=", platform::currentExceptionKind());
    settings.reset();
  }
  if (settings) remember(*settings);
  {
    std::lock_guard lock(links_.queueLock);
    if (settings) lastKnown_ = settings;
    // An older request also clears a newer change: the page reads the result it gets.
    if (change) pending_.reset();
  }
  if (!callback) return;
  try {
    callback->onResult(std::move(settings));
  } catch (...) {
    // A callback that throws must not take the worker down with it.
    writeRecordingDiagnostic("stage=privacy_callback_failed dropped=rest_of_callback");
  }
}

}  // namespace murmurquill
