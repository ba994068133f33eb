/*
 * Connects backdrop objects to their targets and supplies the system compositor whose brushes
 * those targets accept. A thread first needs a dispatcher queue controller, then a Compositor can
 * be built, which turns an effect's self-description into a factory, and the factory into brushes
 * with named sources. setSystemBackdrop admits only brushes whose origin is that compositor.
 * SystemBackdrop runs separately from this: connect records the target and listens for theme and
 * contrast changes, each change calls a hook, and disconnect undoes both.
 */
#include "platform/winui/SystemBackdrop.h"

#include <algorithm>
#include <atomic>

#include "platform/winui/Application.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

// The text u## #Class turns the class name into a UTF-16 literal, so PropertyValue registers as
// u"PropertyValue". The null third argument sits where other types pass makeObject, so these types
// register no such factory.
#define MQ_BACKDROP_TYPE(Class, Base)                       \
  const TypeInfo& Class::staticType() noexcept {            \
    static const TypeInfo t(u## #Class, Base, nullptr, {}); \
    return t;                                               \
  }
MQ_BACKDROP_TYPE(PropertyValue, nullptr)
MQ_BACKDROP_TYPE(CompositionEffectSourceParameter, &CompositionObject::staticType())
MQ_BACKDROP_TYPE(CompositionEffectFactory, &CompositionObject::staticType())
MQ_BACKDROP_TYPE(CompositionEffectBrush, &CompositionBrush::staticType())
MQ_BACKDROP_TYPE(CompositionBackdropBrush, &CompositionBrush::staticType())
MQ_BACKDROP_TYPE(CompositionMaskBrush, &CompositionBrush::staticType())
MQ_BACKDROP_TYPE(SystemBackdrop, nullptr)
#undef MQ_BACKDROP_TYPE

const TypeInfo& systemComposition::Compositor::staticType() noexcept {
  // Written out because the macro would use the qualified class name as the type's name.
  static const TypeInfo t(u"SystemCompositor", nullptr, nullptr, {});
  return t;
}

// --- property values --------------------------------------------------------------------------

std::shared_ptr<PropertyValue> PropertyValue::createSingle(float v) {
  auto p = std::make_shared<PropertyValue>();
  p->kind_ = Kind::single;
  p->value_ = v;
  return p;
}

std::shared_ptr<PropertyValue> PropertyValue::createUInt32(std::uint32_t v) {
  auto p = std::make_shared<PropertyValue>();
  p->kind_ = Kind::uint32;
  p->value_ = v;
  return p;
}

// No conversion takes place: a value made by createUInt32(1) is refused here, not read as 1.0.
// Checking the kind first gives callers an hresult error instead of the standard library's
// bad-variant exception.
float PropertyValue::getSingle() const {
  if (kind_ != Kind::single) throw hresult_invalid_argument(u"The property value is not a single");
  return std::get<float>(value_);
}

std::uint32_t PropertyValue::getUInt32() const {
  if (kind_ != Kind::uint32) throw hresult_invalid_argument(u"The property value is not an unsigned 32-bit");
  return std::get<std::uint32_t>(value_);
}

// --- effects ----------------------------------------------------------------------------------

CompositionEffectSourceParameter::CompositionEffectSourceParameter(std::u16string name)
    : CompositionObject(CompositorOrigin::system), name_(std::move(name)) {}

CompositionEffectFactory::CompositionEffectFactory(CompositorOrigin origin, EffectDescription description)
    : CompositionObject(origin), description_(std::move(description)) {}

// The brush shares ownership of the factory because it reads the source names from it later.
// shared_from_this needs the factory itself to be held by a shared_ptr.
std::shared_ptr<CompositionEffectBrush> CompositionEffectFactory::createBrush() {
  return std::make_shared<CompositionEffectBrush>(
      origin(), std::static_pointer_cast<CompositionEffectFactory>(shared_from_this()));
}

CompositionEffectBrush::CompositionEffectBrush(CompositorOrigin origin,
                                               std::shared_ptr<CompositionEffectFactory> factory)
    : CompositionBrush(origin), factory_(std::move(factory)) {}

// Only names that the effect declared are accepted, so a misspelt one fails here. A null source is
// stored as given, and getSourceParameter then answers the same as for a name never set.
void CompositionEffectBrush::setSourceParameter(std::u16string_view name, std::shared_ptr<CompositionBrush> source) {
  const auto& names = factory_->description().sourceNames;
  if (std::find(names.begin(), names.end(), name) == names.end())
    throw hresult_invalid_argument(u"The effect has no source of that name");
  sources_[std::u16string(name)] = std::move(source);
}

std::shared_ptr<CompositionBrush> CompositionEffectBrush::getSourceParameter(std::u16string_view name) const {
  auto it = sources_.find(name);
  return it == sources_.end() ? nullptr : it->second;
}

// --- the system compositor ---------------------------------------------------------------------

namespace systemComposition {
namespace {
thread_local bool systemQueueOnThread = false;
// Counts creations over the whole process, not live controllers: create, destroy, create gives 2.
std::atomic<std::int32_t> controllersCreated{0};

void check(hresult hr, const char16_t* what) {
  if (failed(hr)) throw hresult_error(hr, what);
}
}  // namespace

// The flag is thread-local, so destroy the controller on the thread that created it. Elsewhere
// this would clear the other thread's flag and leave the creator's set.
DispatcherQueueController::~DispatcherQueueController() { systemQueueOnThread = false; }

// Accepts just one combination: the exact structure size, the current thread and no apartment.
// Each refusal happens before the flag and the counter change.
std::unique_ptr<DispatcherQueueController> createDispatcherQueueController(const DispatcherQueueOptions& options) {
  if (options.size != sizeof(DispatcherQueueOptions) || options.threadType != DispatcherQueueThreadType::current ||
      options.apartmentType != DispatcherQueueThreadApartmentType::none)
    throw hresult_invalid_argument(u"Unsupported dispatcher queue options");
  if (systemQueueOnThread) throw hresult_error(wrongThread, u"The thread already has a dispatcher queue");
  systemQueueOnThread = true;
  ++controllersCreated;
  return std::unique_ptr<DispatcherQueueController>(new DispatcherQueueController());
}

bool hasDispatcherQueueForCurrentThread() { return systemQueueOnThread; }
std::int32_t dispatcherQueueControllersCreated() { return controllersCreated.load(); }

Compositor::Compositor() : CompositionShapeMaker(CompositorOrigin::system) {
  // Tested only during construction; creating the controller has to come first, on this same
  // thread.
  if (!systemQueueOnThread)
    throw hresult_error(wrongThread, u"The system compositor needs a dispatcher queue on the thread");
}

// Copies everything the effect reports about itself into a description, so the factory does not
// keep the effect. Any failing call throws, and the partly filled description is dropped.
std::shared_ptr<CompositionEffectFactory> Compositor::createEffectFactory(
    const std::shared_ptr<IGraphicsEffect>& effect, const std::vector<std::u16string>& animatableProperties) {
  // The cast yields null for a null effect as well, so both cases end in noInterface.
  auto* interop = dynamic_cast<IGraphicsEffectD2D1Interop*>(effect.get());
  if (!interop) throw hresult_error(hr::noInterface, u"The effect does not describe itself");
  EffectDescription d;
  check(interop->getEffectId(&d.effectId), u"GetEffectId failed");
  check(effect->getName(&d.name), u"The effect's name could not be read");
  std::uint32_t count = 0;
  check(interop->getPropertyCount(&count), u"GetPropertyCount failed");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<PropertyValue> value;
    check(interop->getProperty(i, &value), u"GetProperty failed");
    d.properties.push_back(std::move(value));
  }
  check(interop->getSourceCount(&count), u"GetSourceCount failed");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<IGraphicsEffectSource> source;
    check(interop->getSource(i, &source), u"GetSource failed");
    // Nested effects are refused: each source must be a named placeholder. Only its name is kept,
    // in index order, and setSourceParameter later ties a brush to that name.
    auto parameter = dynamic_cast<CompositionEffectSourceParameter*>(source.get());
    if (!parameter) throw hresult_invalid_argument(u"An effect source must be a source parameter");
    d.sourceNames.push_back(parameter->name());
  }
  for (const auto& name : animatableProperties) {
    // The effect itself says which property index a name stands for and how it maps; a name it
    // rejects fails the whole factory.
    EffectDescription::Mapping m;
    m.property = name;
    check(interop->getNamedPropertyMapping(name.c_str(), &m.index, &m.mapping), u"GetNamedPropertyMapping failed");
    d.animatable.push_back(std::move(m));
  }
  return std::make_shared<CompositionEffectFactory>(CompositorOrigin::system, std::move(d));
}

std::shared_ptr<CompositionEffectSourceParameter> Compositor::createEffectSourceParameter(std::u16string name) const {
  return std::make_shared<CompositionEffectSourceParameter>(std::move(name));
}

std::shared_ptr<CompositionBackdropBrush> Compositor::createHostBackdropBrush() const {
  return std::make_shared<CompositionBackdropBrush>(CompositorOrigin::system, true);
}

std::shared_ptr<CompositionMaskBrush> Compositor::createMaskBrush() const {
  return std::make_shared<CompositionMaskBrush>(CompositorOrigin::system);
}

}  // namespace systemComposition

// --- backdrops ---------------------------------------------------------------------------------

void ICompositionSupportsSystemBackdrop::setSystemBackdrop(std::shared_ptr<CompositionBrush> brush) {
  // A null brush passes and clears the backdrop. A refused brush leaves the current one in place.
  if (brush && brush->origin() != CompositorOrigin::system)
    throw hresult_invalid_argument(u"A system backdrop takes a brush of the system compositor");
  systemBackdrop_ = std::move(brush);
}

SystemBackdrop::~SystemBackdrop() { unsubscribe(); }

namespace {
// The failure is thrown and caught on the spot so that returnHandlerFailure runs while an
// exception is being handled. The caller still gets the original code back, and a success passes
// straight through.
hresult keptFailure(hresult result) {
  if (failed(result)) {
    try {
      throw hresult_error(result, u"A system backdrop failed");
    } catch (...) {
      returnHandlerFailure();
    }
  }
  return result;
}
}  // namespace

hresult SystemBackdrop::connect(ICompositionSupportsSystemBackdrop& target, const std::shared_ptr<XamlRoot>& root) {
  // Dropping old subscriptions first keeps a second connect from being notified twice for each
  // change.
  unsubscribe();
  // Kept as a plain pointer, so the target must stay alive until disconnect or a later connect
  // replaces it. The root is held weakly. Both are set before the hook runs, so a hook that calls
  // configurationChanged finds them.
  target_ = &target;
  root_ = root;
  if (auto app = Application::current()) {
    // A weak pointer lets the application's events hold the handler without keeping the backdrop
    // alive; once the backdrop is gone the handler does nothing.
    std::weak_ptr<SystemBackdrop> weak = std::static_pointer_cast<SystemBackdrop>(shared_from_this());
    auto changed = [weak](const std::shared_ptr<Object>&) {
      if (auto self = weak.lock()) self->configurationChanged();
    };
    contrastToken_ = app->highContrastChanged.add(changed);
    themeToken_ = app->requestedThemeChanged.add(changed);
  }
  return keptFailure(onTargetConnected(target, root));
}

hresult SystemBackdrop::disconnect(ICompositionSupportsSystemBackdrop& target) {
  // A target that is not the connected one is ignored: after connect(A) and connect(B),
  // disconnect(A) returns ok and B stays connected.
  if (target_ != &target) return hr::ok;
  unsubscribe();
  target_ = nullptr;
  root_.reset();
  // State is cleared before the hook, so a configurationChanged call made from inside it returns
  // ok without doing anything.
  return keptFailure(onTargetDisconnected(target));
}

hresult SystemBackdrop::configurationChanged() {
  if (!target_) return hr::ok;
  // The root can be null here if it has been destroyed since connect, so overriding code must
  // allow for that.
  return keptFailure(onDefaultSystemBackdropConfigurationChanged(*target_, root_.lock()));
}

// May be called repeatedly, with or without an application: an empty token means no subscription,
// and both tokens end up empty.
void SystemBackdrop::unsubscribe() {
  if (auto app = Application::current()) {
    if (contrastToken_) app->highContrastChanged.remove(contrastToken_);
    if (themeToken_) app->requestedThemeChanged.remove(themeToken_);
  }
  contrastToken_ = themeToken_ = EventToken{};
}

hresult SystemBackdrop::onTargetConnected(ICompositionSupportsSystemBackdrop&, const std::shared_ptr<XamlRoot>&) {
  return hr::ok;
}
hresult SystemBackdrop::onTargetDisconnected(ICompositionSupportsSystemBackdrop&) { return hr::ok; }
hresult SystemBackdrop::onDefaultSystemBackdropConfigurationChanged(ICompositionSupportsSystemBackdrop&,
                                                                    const std::shared_ptr<XamlRoot>&) {
  return hr::ok;
}

// --- accessibility -----------------------------------------------------------------------------

bool AccessibilitySettings::highContrast() const {
  auto app = Application::current();
  return app && app->highContrast();
}

// The wrapper drops the sender argument, which the handler does not take. Without an application
// the handler is discarded and the token is empty, so no notification follows even if an
// application appears later.
EventToken AccessibilitySettings::addHighContrastChanged(std::function<void()> handler) {
  auto app = Application::current();
  if (!app) return {};
  return app->highContrastChanged.add([h = std::move(handler)](const std::shared_ptr<Object>&) { h(); });
}

void AccessibilitySettings::removeHighContrastChanged(EventToken token) {
  if (auto app = Application::current()) app->highContrastChanged.remove(token);
}

}  // namespace murmurquill::platform::winui
