/*
 * Stands between the Tone page and the tone data session: requests go down converted to the
 * session's types, and answers and catalogues come back converted to the page's. Both sides use
 * the same type names, so an unqualified name here is the page's and `session::` marks the other.
 * A catalogue notification goes through toPage to the publisher, which passes it to the page's
 * observers, while answers to reads run on whichever thread the session calls from.
 * makeTonePageModel builds the model and then subscribes it; after close, requests are ignored and
 * late answers dropped.
 */
#include "ViewModels/Tone/ToneViewModel.h"

#include "ViewModels/Shared/PageStatePublisher.h"

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace murmurquill {
namespace tonepage {

namespace session = ::murmurquill;

ToneStats toPage(const session::ToneStats& stats) { return {stats.messagesSent, stats.sentWithoutEditsPercent}; }

// Values are matched by position, so a field added to or moved in the page's TonePreset must be
// followed here; two strings swapped would still compile.
TonePreset toPage(const session::TonePreset& preset) {
  return {preset.id,     preset.name,  preset.prompt,       preset.sttModel, preset.postprocessModel,
          preset.system, preset.inUse, toPage(preset.stats)};
}

ToneApp toPage(const session::ToneApp& app) {
  // The empty braces hold the place of the tones, which are converted one by one below.
  ToneApp page{app.id, app.name, {}, toPage(app.stats), app.placeholders, app.imageUrl};
  page.tones.reserve(app.tones.size());
  for (const auto& preset : app.tones) page.tones.push_back(toPage(preset));
  return page;
}

ToneCatalog toPage(const session::ToneCatalog& catalog) {
  ToneCatalog page;
  page.apps.reserve(catalog.apps.size());
  for (const auto& app : catalog.apps) page.apps.push_back(toPage(app));
  page.stats = toPage(catalog.stats);
  page.loaded = catalog.loaded;
  page.changePending = catalog.changePending;
  page.lastChangeFailed = catalog.lastChangeFailed;
  page.presetChangePending = catalog.presetChangePending;
  return page;
}

ToneTextExample toPage(const session::ToneTextExample& example) {
  return {example.before, example.after, example.createdAt};
}

LearnedToneRule toPage(const session::LearnedToneRule& rule) {
  return {rule.id, rule.appName, rule.description, rule.toneAppId};
}

std::vector<LearnedToneRule> toPage(const std::vector<session::LearnedToneRule>& rules) {
  std::vector<LearnedToneRule> page;
  page.reserve(rules.size());
  for (const auto& rule : rules) page.push_back(toPage(rule));
  return page;
}

// Flags and statistics are sent back too, so a preset that the page read and resubmits unchanged
// keeps them.
session::TonePreset toSession(const TonePreset& preset) {
  session::TonePreset out;
  out.id = preset.id;
  out.name = preset.name;
  out.prompt = preset.prompt;
  out.sttModel = preset.sttModel;
  out.postprocessModel = preset.postprocessModel;
  out.system = preset.system;
  out.inUse = preset.inUse;
  out.stats = {preset.stats.messagesSent, preset.stats.sentWithoutEditsPercent};
  return out;
}

session::ToneTextExample toSession(const ToneTextExample& example) {
  return {example.before, example.after, example.createdAt};
}

namespace {

std::vector<ToneTextExample> examplesToPage(const std::vector<session::ToneTextExample>& examples) {
  std::vector<ToneTextExample> page;
  page.reserve(examples.size());
  for (const auto& example : examples) page.push_back(toPage(example));
  return page;
}

ToneModels modelsToPage(const session::ToneModels& models) {
  ToneModels page;
  for (const auto& option : models.transcriptionModels) page.transcriptionModels.push_back({option.id, option.name});
  for (const auto& option : models.postprocessModels) page.postprocessModels.push_back({option.id, option.name});
  return page;
}

SharedToneResult sharedToPage(const session::SharedToneResult& result) {
  // Anything but a draft becomes the unavailable answer. A read that brought no value at all does
  // not get here, as `converted` passes that on by itself.
  if (const auto* draft = std::get_if<session::SharedToneDraft>(&result))
    return SharedToneDraft{draft->appId, draft->appDisplayName, toPage(draft->tone), toPage(draft->example),
                           draft->appSource};
  return UnavailableToneShare{};
}

ToneShareResult shareToPage(const session::ToneShareResult& result) {
  // A string is the link. Whatever else the variant holds is reported as rate limited, so a
  // further alternative would need its own branch.
  if (const auto* link = std::get_if<std::string>(&result)) return *link;
  return ToneShareRateLimited{};
}

// The session's answer turned into the page's, unless the model was closed meanwhile.
template <class Page, class Session, class Convert>
session::ToneQueryCallback<Session> converted(std::weak_ptr<void> alive, ToneReply<Page> reply, Convert convert) {
  // The token is held weakly, so a waiting request does not make a closed model look open. `reply`
  // belongs to this callback: if the session destroys it uncalled, the page's reply goes with it,
  // uncalled as well.
  return [alive = std::move(alive), reply = std::move(reply), convert](std::optional<Session> value) {
    if (alive.expired()) return;
    // No value and a value are separate answers. For a rule removal, nullopt stays nullopt, while
    // false goes through `convert` and arrives as an optional that holds false.
    if (!value) {
      reply(std::nullopt);
      return;
    }
    reply(std::optional<Page>(convert(*value)));
  };
}

// Borrows the session, localizer and receipts by reference, so they must outlive the model. It is
// open from construction until close and cannot be reopened, since nothing sets `alive_` again. A
// notification may come on a session thread while the page closes the model, which is why `alive_`
// is read under a lock.
class ToneViewModel final : public ITonePageModel,
                            public session::IToneObserver,
                            public std::enable_shared_from_this<ToneViewModel> {
 public:
  // Members are built in the order of their declaration. The publisher comes last and uses the
  // member `uiExecutor_`, because the parameter has been moved from by then; declared above the
  // executor, it would be built from a pointer not yet set. It starts with the session's current
  // catalogue.
  ToneViewModel(session::IToneDataSession& session, const session::IStringLocalizer& localizer,
                session::IToneShareReceipts& receipts, std::string accountKey, session::ToneIconLookup iconLookup,
                std::shared_ptr<ISerialExecutor> uiExecutor)
      : session_(session),
        localizer_(localizer),
        receipts_(receipts),
        accountKey_(std::move(accountKey)),
        iconLookup_(std::move(iconLookup)),
        alive_(std::make_shared<int>(0)),
        uiExecutor_(std::move(uiExecutor)),
        publisher_(
            Publisher::create(*uiExecutor_, &ITonePageObserver::onToneCatalogChanged, toPage(session.toneState()))) {}

  // Separate from the constructor because shared_from_this throws until a shared_ptr owns the
  // object. The session gets a weak pointer, so the subscription does not keep the model alive.
  void start() {
    connection_ = session_.addObserver(std::weak_ptr<session::IToneObserver>(shared_from_this()));
    // A change between reading the first catalogue and subscribing is not missed.
    onToneCatalogChanged();
  }

  ObserverConnection addObserver(std::weak_ptr<ITonePageObserver> observer) override {
    return publisher_->addObserver(std::move(observer));
  }
  ToneCatalog catalog() override { return closed() ? ToneCatalog{} : publisher_->current(); }
  bool isAvailable() override { return !closed() && session_.isToneSessionAvailable(); }
  void submit(ToneChange change) override {
    // A change submitted after close is dropped and its completion destroyed without a call. The
    // reads below treat their replies the same way, so a caller must not count on an answer.
    if (closed()) return;
    session::ToneChange out;
    // Cast by number: the page's ToneChangeKind must list its values in the same order as the
    // session's.
    out.kind = static_cast<session::ToneChangeKind>(change.kind);
    out.appId = std::move(change.appId);
    out.preset = toSession(change.preset);
    // An empty completion stays empty. Wrapped, it would look to the session like one that waits
    // for an answer, and calling it would throw.
    if (change.completion) {
      // Checked when the answer comes: closing the model silences the completion but does not take
      // back a change already handed to the session.
      out.completion = [alive = weakAlive(), completion = std::move(change.completion)](bool ok) {
        if (!alive.expired()) completion(ok);
      };
    }
    session_.submitToneChange(std::move(out));
  }
  void readModels(ToneReply<ToneModels> reply) override {
    if (closed()) return;
    session_.readToneModels(converted<ToneModels, session::ToneModels>(weakAlive(), std::move(reply), modelsToPage));
  }
  void readSharedTone(std::string code, ToneReply<SharedToneResult> reply) override {
    if (closed()) return;
    session_.readSharedTone(std::move(code), converted<SharedToneResult, session::SharedToneResult>(
                                                 weakAlive(), std::move(reply), sharedToPage));
  }
  void readRules(ToneReply<std::vector<LearnedToneRule>> reply) override {
    if (closed()) return;
    session_.readToneRules(converted<std::vector<LearnedToneRule>, std::vector<session::LearnedToneRule>>(
        weakAlive(), std::move(reply), [](const auto& rules) { return toPage(rules); }));
  }
  void readEvidence(std::int64_t ruleId, ToneReply<std::vector<ToneTextExample>> reply) override {
    if (closed()) return;
    session_.readToneEvidence(ruleId, converted<std::vector<ToneTextExample>, std::vector<session::ToneTextExample>>(
                                          weakAlive(), std::move(reply), examplesToPage));
  }
  void removeRule(std::int64_t ruleId, ToneReply<bool> reply) override {
    if (closed()) return;
    session_.removeToneRule(ruleId,
                            converted<bool, bool>(weakAlive(), std::move(reply), [](bool removed) { return removed; }));
  }
  void readExamples(std::string appId, std::string toneId, ToneReply<std::vector<ToneTextExample>> reply) override {
    if (closed()) return;
    session_.readToneExamples(std::move(appId), std::move(toneId),
                              converted<std::vector<ToneTextExample>, std::vector<session::ToneTextExample>>(
                                  weakAlive(), std::move(reply), examplesToPage));
  }
  void shareTone(std::string appId, std::string toneId, ToneTextExample example,
                 ToneReply<ToneShareResult> reply) override {
    if (closed()) return;
    session_.shareTone(
        std::move(appId), std::move(toneId), toSession(example),
        converted<ToneShareResult, session::ToneShareResult>(weakAlive(), std::move(reply), shareToPage));
  }
  void markShareOpened(const std::string& code, const std::string& name) override {
    // The account key is the one the model was built with; the page gives just the code and the
    // name.
    if (!closed()) receipts_.markOpened(code, name, accountKey_);
  }
  // Works after close too, as it needs nothing but the localizer.
  std::u16string text(std::string_view key) const override { return localizer_.localize(key); }
  std::optional<AppIcon> icon(const std::string& appKey) override {
    // The lookup is optional; without one the page gets the same answer as for a key that has no
    // icon.
    if (closed() || !iconLookup_) return std::nullopt;
    auto found = iconLookup_(appKey);
    if (!found) return std::nullopt;
    return AppIcon{found->key, found->width, found->height, std::move(found->bgra), found->isFallback};
  }
  void close() override {
    // Unsubscribing comes first, to stop new notifications at their source. Resetting `alive_`
    // then turns away calls and answers still under way, and the publisher is closed last, once
    // closed() already reports true.
    connection_.reset();
    {
      // The lock ends with this block, before the publisher is called, so code reached from there
      // can ask closed() without blocking on a mutex its own thread holds.
      std::lock_guard lock(mutex_);
      alive_.reset();
    }
    publisher_->close();
  }

  // Any thread (the session's): the catalogue is read and published; the publisher keeps the
  // newest of a burst and tells the page only about a change.
  void onToneCatalogChanged() override {
    if (closed()) return;
    // The whole catalogue is read afresh, so a notification that comes late still publishes the
    // session's present state.
    publisher_->publish(toPage(session_.toneState()));
  }

 private:
  bool closed() const {
    std::lock_guard lock(mutex_);
    return !alive_;
  }
  // After close this gives an empty weak pointer, which counts as expired. A request that passed
  // its closed() check just before the close therefore still has its answer dropped.
  std::weak_ptr<void> weakAlive() const {
    std::lock_guard lock(mutex_);
    return alive_;
  }

  session::IToneDataSession& session_;
  const session::IStringLocalizer& localizer_;
  session::IToneShareReceipts& receipts_;
  std::string accountKey_;
  session::ToneIconLookup iconLookup_;
  ObserverConnection connection_;
  // Guards `alive_`; mutable so that the const methods can lock it.
  mutable std::mutex mutex_;
  std::shared_ptr<int> alive_;                   // reset at close: later answers are dropped
  std::shared_ptr<ISerialExecutor> uiExecutor_;  // outlives the publisher that posts to it
  using Publisher = PageStatePublisher<ToneCatalog, ITonePageObserver>;
  std::shared_ptr<Publisher> publisher_;
};

}  // namespace
}  // namespace tonepage

std::shared_ptr<tonepage::ITonePageModel> makeTonePageModel(IToneDataSession& session,
                                                            const IStringLocalizer& localizer,
                                                            IToneShareReceipts& receipts, std::string accountKey,
                                                            ToneIconLookup iconLookup,
                                                            std::shared_ptr<ISerialExecutor> uiExecutor) {
  // Checked before anything is built, because the constructor dereferences the executor.
  if (!uiExecutor) throw std::invalid_argument("The Tone page model needs a UI executor");
  // The model has to be owned by a shared_ptr before start is called. The caller must hold on to
  // the returned pointer, since the session has just a weak one.
  auto model = std::make_shared<tonepage::ToneViewModel>(session, localizer, receipts, std::move(accountKey),
                                                         std::move(iconLookup), std::move(uiExecutor));
  model->start();
  return model;
}

}  // namespace murmurquill
