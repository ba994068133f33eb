/*
 * Keeps one account's tone catalog in memory, lays the locally stored selections over it, and
 * carries changes and queries to the backend. submitToneChange counts a change and queues it under
 * queueLock. applyChange then does the network and file work without the lock, publishes catalog,
 * flags and counters under it, and notifies observers once it is released. Queries run as posted
 * work, leave the catalog alone and answer through a callback, where an empty result stands for
 * failure.
 */
#include "Services/Backend/ToneSession.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Backend/AuthorizedGet.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ExceptionReason.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;
// 4 × 1024 × 1024, used as the response limit of every request made here.
constexpr std::size_t toneResponseLimit = 4194304;
constexpr const char* catalogPath = "/tone-apps?source=windows&tone_tiers=true";

bool isSuccess(std::uint32_t status) { return status >= 200 && status <= 299; }

// Every successful tone answer carries JSON: an empty or invalid body is a failure.
Json jsonBody(const HttpResponse& response) { return Json::parse(response.body); }

// Relies on the order of the enumerators: refresh and registerApp come first, select to remove
// after them. A new kind that does not touch presets must be placed before select.
bool isPresetKind(ToneChangeKind kind) { return kind > ToneChangeKind::registerApp; }

// Works on the map it is given and does no I/O, so the caller can try the result on a copy and
// save it first.
void updateSelections(ToneSelections& selections, const ToneChange& change) {
  // Forgets the selection only if it names this very preset. With "custom_2" stored for the
  // application, removing "custom_1" changes nothing.
  const auto eraseIfSelected = [&] {
    const auto found = selections.find(change.appId);
    if (found != selections.end() && found->second == change.preset.id) selections.erase(found);
  };
  switch (change.kind) {
    case ToneChangeKind::select:
      // The backend keeps the choice among built-in presets, so only "default" is stored, and
      // applySelectionsLocked then leaves the reply's flags as they are.
      selections[change.appId] = change.preset.system ? "default" : change.preset.id;
      break;
    case ToneChangeKind::create:
    case ToneChangeKind::update:
      if (change.preset.inUse) {
        selections[change.appId] = change.preset.id;
      } else {
        eraseIfSelected();
      }
      break;
    case ToneChangeKind::remove:
      eraseIfSelected();
      break;
    case ToneChangeKind::refresh:
    case ToneChangeKind::registerApp:
      break;
  }
}

}  // namespace

// The path is read from `links_`, not from the moved-from parameter, so `links_` must stay
// declared before `selections_`.
ToneSession::ToneSession(ToneSessionLinks links)
    : links_(std::move(links)), selections_(loadToneSelections(links_.selectionsPath)) {}

// Without an account check the session is available until it is stopped.
bool ToneSession::isAvailable() const {
  if (links_.stop.stop_requested()) return false;
  if (!links_.signedInAccountCheck) return true;
  try {
    return links_.signedInAccountCheck();
  } catch (...) {
    // An account check that fails counts as signed out: nothing is asked for an account not known.
    return false;
  }
}

ToneCatalog ToneSession::toneState() const {
  // The account check is foreign code and runs before the lock is taken. A signed-out caller gets
  // an empty catalog with `loaded` false.
  if (!isAvailable()) return {};
  std::lock_guard lock(links_.queueLock);
  return catalog_;
}

ObserverConnection ToneSession::addObserver(std::weak_ptr<IToneObserver> observer) { return observers_.add(observer); }

void ToneSession::submitToneChange(ToneChange change) {
  if (!isAvailable()) return;
  {
    std::lock_guard lock(links_.queueLock);
    // Looked at again under the lock, since a stop may have arrived after the check above.
    if (links_.stoppingLocked() || links_.stop.stop_requested()) return;
    if (change.kind == ToneChangeKind::registerApp) {
      const bool known = std::any_of(catalog_.apps.begin(), catalog_.apps.end(),
                                     [&](const ToneApp& app) { return app.id == change.appId; });
      // A registration is dropped if the catalog has the application or another registration for
      // it is still on its way. The drop comes before any counting, so nothing has to be undone.
      if (known || !registering_.insert(change.appId).second) return;
    }
    // Counting and queuing share one lock, so applyChange cannot lower a counter that has not been
    // raised yet.
    ++pendingChanges_;
    if (isPresetKind(change.kind)) ++pendingPresetChanges_;
    catalog_.changePending = true;
    catalog_.presetChangePending = pendingPresetChanges_ != 0;
    links_.appendChangeLocked(std::move(change));
  }
  // Called without the lock, because an observer may well call toneState, which takes it.
  observers_.notify(&IToneObserver::onToneCatalogChanged);
}

ToneSelection ToneSession::toneForApp(const std::string& appId) const {
  std::lock_guard lock(links_.queueLock);
  const auto app =
      std::find_if(catalog_.apps.begin(), catalog_.apps.end(), [&](const ToneApp& a) { return a.id == appId; });
  // The application is not in the catalog, for instance before the first load. The stored id is
  // then the best answer, without a name: "custom_1" on file gives "custom_1" and an empty name.
  if (app == catalog_.apps.end()) {
    const auto stored = selections_.find(appId);
    return {stored == selections_.end() ? std::string() : stored->second, {}};
  }
  for (const TonePreset& preset : app->tones) {
    // A built-in preset is reported as "default" but keeps its own name, so "default_formal" gives
    // "default" and "Formal".
    if (preset.inUse) return {preset.system ? "default" : preset.id, preset.name};
  }
  // The catalog knows the application but marks no preset as in use. The stored map is not asked
  // here, as it was already laid over the catalog.
  return {};
}

ToneCatalog ToneSession::fetchToneCatalog() {
  const RequestOutcome outcome =
      authorizedGet(links_.tokens, links_.restBase + catalogPath, toneResponseLimit, links_.stop, links_.exchange);
  if (!outcome.hasStatus(200)) throw std::runtime_error("Tone fetch failed");
  return parseToneCatalog(outcome.response->body);
}

// The caller must hold queueLock. Runs after every change, because a fresh reply knows nothing of
// selected user presets.
void ToneSession::applySelectionsLocked() {
  for (ToneApp& app : catalog_.apps) {
    const auto selected = selections_.find(app.id);
    if (selected == selections_.end() || selected->second == "default") continue;
    const bool exists = std::any_of(app.tones.begin(), app.tones.end(),
                                    [&](const TonePreset& preset) { return preset.id == selected->second; });
    // A preset deleted on another device: the reply's own flags stand.
    if (!exists) continue;
    // Sets the chosen preset and clears the others. If the reply marks "default_formal" and
    // "custom_1" is stored, only "custom_1" stays in use.
    for (TonePreset& preset : app.tones) preset.inUse = preset.id == selected->second;
  }
}

void ToneSession::applyChange(ToneChange change) {
  // A create may turn into an update below. The bookkeeping at the end must undo what
  // submitToneChange counted, so it goes by the kind as submitted.
  const ToneChangeKind submittedKind = change.kind;
  // Stays empty when no catalog was read, as for the selection of a user preset; the catalog in
  // memory is then kept and only its flags change.
  std::optional<ToneCatalog> fetched;
  bool succeeded = false;
  try {
    // The account may have signed out or the session stopped while the change was waiting in the
    // queue.
    if (!isAvailable()) throw std::runtime_error("Tone session ended");
    // A user preset's selection lives only here; everything else is the backend's.
    bool needsExchange = !(change.kind == ToneChangeKind::select && !change.preset.system);
    // A create first looks at the current catalog, since an earlier attempt may have reached the
    // backend. If the id exists with the same content, no request is sent; if the content differs,
    // the create goes out as an update.
    if (change.kind == ToneChangeKind::refresh || change.kind == ToneChangeKind::create) fetched = fetchToneCatalog();
    if (change.kind == ToneChangeKind::create) {
      if (const auto existing = findTonePreset(*fetched, change.appId, change.preset.id)) {
        if (sameTonePreset(*existing, change.preset)) {
          needsExchange = false;
        } else {
          change.kind = ToneChangeKind::update;
        }
      }
    }
    if (needsExchange && change.kind != ToneChangeKind::refresh) {
      std::optional<AccessToken> token = links_.tokens.getToken();
      if (!token || token->token.empty()) throw std::runtime_error("Tone authentication unavailable");
      BackendRequest request;
      // Select and update share PATCH; a select gets this far only for a built-in preset.
      request.method = change.kind == ToneChangeKind::remove                                                 ? u"DELETE"
                       : change.kind == ToneChangeKind::registerApp || change.kind == ToneChangeKind::create ? u"POST"
                                                                                                             : u"PATCH";
      request.url = links_.restBase + (change.kind == ToneChangeKind::registerApp ? "/tone-apps?tone_tiers=true"
                                                                                  : "/tones?tone_tiers=true");
      request.body = toneChangeBody(change).dump();
      request.responseLimit = toneResponseLimit;
      // Copied before the token's text is moved into the call, so that a 401 can name the
      // generation that was refused.
      const std::uint64_t generation = token->generation;
      const RequestOutcome outcome = execute(request, std::move(token->token), links_.stop, links_.exchange);
      if (outcome.hasStatus(401)) links_.rejectToken(generation);
      // Any 2xx reply must hold the full catalog. One that cannot be parsed throws, and the change
      // counts as failed.
      if (outcome.response && isSuccess(outcome.response->status)) {
        fetched = parseToneCatalog(outcome.response->body);
      } else if (change.kind != ToneChangeKind::create) {
        throw std::runtime_error("Tone update failed");
      } else {
        // The write may have reached the backend although its reply was lost.
        fetched = fetchToneCatalog();
        const auto created = findTonePreset(*fetched, change.appId, change.preset.id);
        // Only a preset with the same content confirms the create. The catalog just fetched is
        // published below even if this throws.
        if (!created || !sameTonePreset(*created, change.preset)) throw std::runtime_error("Tone create unconfirmed");
      }
    }
    ToneSelections updated;
    {
      // The map is copied so that the file can be written without holding the lock.
      std::lock_guard lock(links_.queueLock);
      updated = selections_;
    }
    updateSelections(updated, change);
    bool changed = false;
    {
      std::lock_guard lock(links_.queueLock);
      changed = updated != selections_;
    }
    if (changed) {
      // The file comes before the memory: if the write throws, `selections_` still matches what is
      // on disk and the change is reported as failed.
      writeToneSelections(links_.selectionsPath, updated);
      std::lock_guard lock(links_.queueLock);
      selections_ = std::move(updated);
    }
    succeeded = true;
  } catch (...) {
    writeRecordingDiagnostic("stage=tone_change_failed reason=", platform::currentExceptionKind());
    succeeded = false;
  }

  {
    std::lock_guard lock(links_.queueLock);
    // Runs after a failure too, because a catalog that was read is current whatever happened next.
    // The assignment also resets the flags, so they have to be set again after it.
    if (fetched) catalog_ = std::move(*fetched);
    applySelectionsLocked();
    catalog_.lastChangeFailed = !succeeded;
    // Reached on success and failure alike. Every change that arrives here must have been counted
    // by submitToneChange, or the pending flags go wrong.
    --pendingChanges_;
    catalog_.changePending = pendingChanges_ > 0;
    if (isPresetKind(submittedKind)) --pendingPresetChanges_;
    catalog_.presetChangePending = pendingPresetChanges_ != 0;
    // Also done after a failure, so that the application can be registered again.
    if (submittedKind == ToneChangeKind::registerApp) registering_.erase(change.appId);
  }
  observers_.notify(&IToneObserver::onToneCatalogChanged);
  if (change.completion) {
    try {
      // By now the catalog and flags are published and observers told, so a completion that reads
      // toneState sees the result.
      change.completion(succeeded);
    } catch (...) {
      // A completion that throws must not take the worker down with it.
      writeRecordingDiagnostic("stage=tone_callback_failed callback=change_completion dropped=rest_of_callback");
    }
  }
}

// --- queries ---------------------------------------------------------------------------------

template <class T, class Work>
void ToneSession::queryTone(ToneQueryCallback<T> callback, Work work) {
  // Thrown to the caller at once, before anything is posted.
  if (!callback) throw std::invalid_argument("Tone query callback is required");
  // The work holds a plain `this`, so the session must outlive everything it has posted. The
  // lambda is mutable because the result is moved out and the work may change its captures.
  links_.post([this, callback = std::move(callback), work = std::move(work)]() mutable {
    std::optional<T> result;
    try {
      // Checked when the work runs, not when it was asked for. `work` may return a value or an
      // optional; an unavailable session leaves the result empty.
      if (isAvailable()) result = work();
    } catch (...) {
      writeRecordingDiagnostic("stage=tone_query_failed reason=", platform::currentExceptionKind());
      result.reset();
    }
    try {
      callback(std::move(result));
    } catch (...) {
      // A callback that throws must not take the worker down with it.
      writeRecordingDiagnostic("stage=tone_callback_failed callback=result dropped=rest_of_callback");
    }
  });
}

// Returns a 2xx response or throws, so callers need not look at the status. A body is sent only
// with methods other than GET.
HttpResponse ToneSession::toneExchange(const std::string& path, const std::u16string& method,
                                       std::optional<std::string> body) {
  RequestOutcome outcome;
  if (method == u"GET") {
    outcome = authorizedGet(links_.tokens, links_.restBase + path, toneResponseLimit, links_.stop, links_.exchange);
  } else {
    std::optional<AccessToken> token = links_.tokens.getToken();
    // The stop is checked after getToken, because it may have been requested while the token was
    // being obtained.
    if (!token || token->token.empty() || links_.stop.stop_requested()) {
      throw std::runtime_error("Tone session unavailable");
    }
    BackendRequest request;
    request.url = links_.restBase + path;
    request.method = method;
    request.body = std::move(body);
    request.responseLimit = toneResponseLimit;
    const std::uint64_t generation = token->generation;
    outcome = execute(request, std::move(token->token), links_.stop, links_.exchange);
    if (outcome.hasStatus(401)) links_.rejectToken(generation);
  }
  // Only sharing has an answer of its own for 429, which shareTone catches. On other paths it is
  // an ordinary failure.
  if (outcome.hasStatus(429) && path == "/tone-shares") throw ToneShareRateLimited{};
  if (!outcome.response || !isSuccess(outcome.response->status)) throw std::runtime_error("Tone request failed");
  return std::move(*outcome.response);
}

// Both lists or nothing: if either request fails, the exception leaves the whole result empty.
void ToneSession::readToneModels(ToneQueryCallback<ToneModels> callback) {
  queryTone(std::move(callback), [this] {
    ToneModels models;
    models.transcriptionModels = parseToneModelList(jsonBody(toneExchange("/transcription-models", u"GET", {})));
    models.postprocessModels = parseToneModelList(jsonBody(toneExchange("/postprocess-models", u"GET", {})));
    return models;
  });
}

void ToneSession::readSharedTone(std::string code, ToneQueryCallback<SharedToneResult> callback) {
  queryTone(std::move(callback), [this, code = std::move(code)]() -> std::optional<SharedToneResult> {
    // The code comes from a link any page can open: only the backend's own alphabet is sent.
    if (!isToneShareCode(code)) return std::nullopt;
    // Calls authorizedGet directly because toneExchange would turn the 404 into a general failure.
    // The caller can thus tell a share that is not available from a lookup that failed.
    const RequestOutcome outcome = authorizedGet(links_.tokens, links_.restBase + "/tone-shares/" + code,
                                                 toneResponseLimit, links_.stop, links_.exchange);
    if (outcome.hasStatus(404)) return UnavailableToneShare{};
    if (!outcome.hasStatus(200)) throw std::runtime_error("Tone share lookup failed");
    return parseSharedToneDraft(outcome.response->body);
  });
}

void ToneSession::readToneRules(ToneQueryCallback<std::vector<LearnedToneRule>> callback) {
  queryTone(std::move(callback),
            [this] { return parseLearnedToneRules(jsonBody(toneExchange("/learned-tone-rules", u"GET", {}))); });
}

void ToneSession::readToneEvidence(std::int64_t ruleId, ToneQueryCallback<std::vector<ToneTextExample>> callback) {
  queryTone(std::move(callback), [this, ruleId] {
    // For rule 7 the path is "/learned-tone-rules/7/evidence".
    const std::string path = "/learned-tone-rules/" + std::to_string(ruleId) + "/evidence";
    return parseToneEvidence(jsonBody(toneExchange(path, u"GET", {})));
  });
}

void ToneSession::removeToneRule(std::int64_t ruleId, ToneQueryCallback<bool> callback) {
  // The reply is not parsed, as an empty body would make jsonBody throw. The callback gets true or
  // an empty result, never false.
  queryTone(std::move(callback), [this, ruleId] {
    // Any 2xx means the rule is gone, 204 without a body included.
    (void)toneExchange("/learned-tone-rules/" + std::to_string(ruleId), u"DELETE", {});
    return true;
  });
}

void ToneSession::toneLearningSetting(std::optional<bool> enabled, ToneQueryCallback<ToneLearningSetting> callback) {
  queryTone(std::move(callback), [this, enabled] {
    // An absent value reads the setting and a present one writes it, so passing false is a write.
    // Both replies have the same form, and the caller gets the setting the backend reports.
    const HttpResponse response =
        enabled ? toneExchange("/tone-learning-settings", u"PATCH", Json{{"enabled", *enabled}}.dump())
                : toneExchange("/tone-learning-settings", u"GET", {});
    return parseToneLearningSetting(jsonBody(response));
  });
}

void ToneSession::readToneExamples(std::string appId, std::string toneId,
                                   ToneQueryCallback<std::vector<ToneTextExample>> callback) {
  queryTone(std::move(callback), [this, appId = std::move(appId), toneId = std::move(toneId)] {
    // The ids go into the query and again into the parser, which drops entries of other tones from
    // the reply.
    return parseToneExamples(jsonBody(toneExchange(toneExamplesPath(appId, toneId), u"GET", {})), appId, toneId);
  });
}

void ToneSession::shareTone(std::string appId, std::string toneId, ToneTextExample example,
                            ToneQueryCallback<ToneShareResult> callback) {
  queryTone(std::move(callback),
            [this, appId = std::move(appId), toneId = std::move(toneId),
             example = std::move(example)]() -> std::optional<ToneShareResult> {
              try {
                const Json reply =
                    jsonBody(toneExchange("/tone-shares", u"POST", toneShareBody(appId, toneId, example).dump()));
                return reply.at("share_url").get<std::string>();
              } catch (const ToneShareRateLimited& limited) {
                // Handed on as a value, so the caller can tell a rate limit from other failures;
                // these, a reply without "share_url" included, leave the result empty.
                return limited;
              }
            });
}

}  // namespace murmurquill
