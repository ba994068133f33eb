#pragma once
// System backdrops and the system compositor beneath them.
//
// 1. The system compositor (`systemComposition::Compositor`) is a second compositor beside the
//    element tree's: it needs a system dispatcher queue on the calling thread, which
//    `systemComposition::createDispatcherQueueController` makes for the current thread (at most
//    one per thread; a second fails with RPC_E_WRONG_THREAD, options other than {12, current
//    thread, no apartment} with E_INVALIDARG). Without one the compositor's constructor fails
//    with RPC_E_WRONG_THREAD.
// 2. Effects reach it as effect descriptions: `createEffectFactory` reads an effect through its
//    `IGraphicsEffectD2D1Interop` side (effect id, properties by index, sources, and the named
//    property mapping of every animatable property asked for) and keeps what it read
//    (`EffectDescription`) for tests. A failing interop call fails the factory with its result.
//    Sources must be effect source parameters; an effect brush's source parameters are set by
//    those names only (another name: E_INVALIDARG).
// 3. A `SystemBackdrop` is given to a target (a surface that can show a backdrop brush, such as
//    an open menu's presenter) by the platform: `connect` calls OnTargetConnected, a change of
//    the high-contrast setting or of the application's theme while connected calls
//    OnDefaultSystemBackdropConfigurationChanged, `disconnect` OnTargetDisconnected. A failure
//    of an override comes back as its result; the platform keeps the handler failure
//    (`takeHandlerFailures`) and goes on.
// 4. A target takes only brushes of a system compositor (another: E_INVALIDARG).
// 5. `AccessibilitySettings::highContrast` reads the application's switch
//    (`Application::setHighContrast`); its change event follows that switch.
// 6. UI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/winui/CompositionShapes.h"
#include "platform/winui/Event.h"

namespace murmurquill::platform::winui {

class XamlRoot;

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0, data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// A boxed scalar as effect properties hand it over (IPropertyValue).
class PropertyValue : public Object {
 public:
  MQ_WINUI_TYPE()
  enum class Kind : std::int32_t { single = 0, uint32 = 1 };
  static std::shared_ptr<PropertyValue> createSingle(float v);
  static std::shared_ptr<PropertyValue> createUInt32(std::uint32_t v);
  Kind kind() const noexcept { return kind_; }
  float getSingle() const;          // E_INVALIDARG (thrown) for another kind
  std::uint32_t getUInt32() const;  // likewise

 private:
  Kind kind_ = Kind::single;
  std::variant<float, std::uint32_t> value_;
};

enum class GraphicsEffectPropertyMapping : std::int32_t {
  unknown = 0,
  direct = 1,
  vectorX = 2,
  vectorY = 3,
  vectorZ = 4,
  vectorW = 5,
  rectToVector4 = 6,
  radiansToDegrees = 7,
  colorMatrixAlphaMode = 8,
  colorToVector3 = 9,
  colorToVector4 = 10,
};

// Marker of anything an effect can take as input.
class IGraphicsEffectSource {
 public:
  virtual ~IGraphicsEffectSource() = default;
};

class IGraphicsEffect : public IGraphicsEffectSource {
 public:
  virtual hresult getName(std::u16string* name) = 0;
  virtual hresult setName(std::u16string_view name) = 0;
};

// How an effect describes itself to a compositor. Calls answer a result and never throw.
class IGraphicsEffectD2D1Interop {
 public:
  virtual ~IGraphicsEffectD2D1Interop() = default;
  virtual hresult getEffectId(Guid* id) = 0;
  // `name` is a terminated UTF-16 string.
  virtual hresult getNamedPropertyMapping(const char16_t* name, std::uint32_t* index,
                                          GraphicsEffectPropertyMapping* mapping) = 0;
  virtual hresult getPropertyCount(std::uint32_t* count) = 0;
  virtual hresult getProperty(std::uint32_t index, std::shared_ptr<PropertyValue>* value) = 0;
  virtual hresult getSource(std::uint32_t index, std::shared_ptr<IGraphicsEffectSource>* source) = 0;
  virtual hresult getSourceCount(std::uint32_t* count) = 0;
};

// A named input of an effect, filled per brush.
class CompositionEffectSourceParameter : public CompositionObject, public IGraphicsEffectSource {
 public:
  MQ_WINUI_TYPE()
  explicit CompositionEffectSourceParameter(std::u16string name);
  const std::u16string& name() const noexcept { return name_; }

 private:
  std::u16string name_;
};

// What a factory read from an effect.
struct EffectDescription {
  Guid effectId;
  std::u16string name;
  std::vector<std::shared_ptr<PropertyValue>> properties;
  std::vector<std::u16string> sourceNames;
  struct Mapping {
    std::u16string property;
    std::uint32_t index = 0;
    GraphicsEffectPropertyMapping mapping = GraphicsEffectPropertyMapping::unknown;
  };
  std::vector<Mapping> animatable;
};

class CompositionEffectBrush;

class CompositionEffectFactory : public CompositionObject {
 public:
  MQ_WINUI_TYPE()
  CompositionEffectFactory(CompositorOrigin origin, EffectDescription description);
  const EffectDescription& description() const noexcept { return description_; }
  std::shared_ptr<CompositionEffectBrush> createBrush();

 private:
  EffectDescription description_;
};

class CompositionEffectBrush : public CompositionBrush {
 public:
  MQ_WINUI_TYPE()
  CompositionEffectBrush(CompositorOrigin origin, std::shared_ptr<CompositionEffectFactory> factory);
  const std::shared_ptr<CompositionEffectFactory>& factory() const noexcept { return factory_; }
  // E_INVALIDARG (thrown) for a name the effect has no source of.
  void setSourceParameter(std::u16string_view name, std::shared_ptr<CompositionBrush> source);
  std::shared_ptr<CompositionBrush> getSourceParameter(std::u16string_view name) const;

 private:
  std::shared_ptr<CompositionEffectFactory> factory_;
  std::map<std::u16string, std::shared_ptr<CompositionBrush>, std::less<>> sources_;
};

// The content behind the window (host backdrop) or behind the element (backdrop).
class CompositionBackdropBrush : public CompositionBrush {
 public:
  MQ_WINUI_TYPE()
  CompositionBackdropBrush(CompositorOrigin origin, bool hostBackdrop) : CompositionBrush(origin), host(hostBackdrop) {}
  const bool host;
};

// Shows its source through the alpha of its mask.
class CompositionMaskBrush : public CompositionBrush {
 public:
  MQ_WINUI_TYPE()
  using CompositionBrush::CompositionBrush;
  std::shared_ptr<CompositionBrush> source;
  std::shared_ptr<CompositionBrush> mask;
};

namespace systemComposition {

enum class DispatcherQueueThreadType : std::int32_t { dedicated = 1, current = 2 };
enum class DispatcherQueueThreadApartmentType : std::int32_t { none = 0, asta = 1, sta = 2 };
struct DispatcherQueueOptions {
  std::uint32_t size = 0;  // 12
  DispatcherQueueThreadType threadType = DispatcherQueueThreadType::current;
  DispatcherQueueThreadApartmentType apartmentType = DispatcherQueueThreadApartmentType::none;
};

inline constexpr hresult wrongThread = static_cast<hresult>(0x8001010Eu);  // RPC_E_WRONG_THREAD

class DispatcherQueueController {
 public:
  ~DispatcherQueueController();
  DispatcherQueueController(const DispatcherQueueController&) = delete;
  DispatcherQueueController& operator=(const DispatcherQueueController&) = delete;

 private:
  friend std::unique_ptr<DispatcherQueueController> createDispatcherQueueController(const DispatcherQueueOptions&);
  DispatcherQueueController() = default;
};

// Throws hresult_error as described at the top.
std::unique_ptr<DispatcherQueueController> createDispatcherQueueController(const DispatcherQueueOptions& options);
// Whether the calling thread has a system dispatcher queue.
bool hasDispatcherQueueForCurrentThread();
// Controllers made so far in the process (tests check "one per thread").
std::int32_t dispatcherQueueControllersCreated();

class Compositor : public Object, public CompositionShapeMaker {
 public:
  MQ_WINUI_TYPE()
  Compositor();
  // `animatableProperties`: names the factory maps through GetNamedPropertyMapping.
  std::shared_ptr<CompositionEffectFactory> createEffectFactory(
      const std::shared_ptr<IGraphicsEffect>& effect, const std::vector<std::u16string>& animatableProperties = {});
  std::shared_ptr<CompositionEffectSourceParameter> createEffectSourceParameter(std::u16string name) const;
  std::shared_ptr<CompositionBackdropBrush> createHostBackdropBrush() const;
  std::shared_ptr<CompositionMaskBrush> createMaskBrush() const;
};

}  // namespace systemComposition

// A surface that can show a backdrop brush of the system compositor.
class ICompositionSupportsSystemBackdrop {
 public:
  virtual ~ICompositionSupportsSystemBackdrop() = default;
  std::shared_ptr<CompositionBrush> systemBackdrop() const { return systemBackdrop_; }
  // Null clears it. E_INVALIDARG (thrown) for a brush of another compositor.
  void setSystemBackdrop(std::shared_ptr<CompositionBrush> brush);

 private:
  std::shared_ptr<CompositionBrush> systemBackdrop_;
};

class SystemBackdrop : public Object {
 public:
  MQ_WINUI_TYPE()
  ~SystemBackdrop() override;
  // The platform's side (a presenter opening and closing). Results of the overrides; a failure
  // is also kept as a handler failure.
  hresult connect(ICompositionSupportsSystemBackdrop& target, const std::shared_ptr<XamlRoot>& root);
  hresult disconnect(ICompositionSupportsSystemBackdrop& target);
  hresult configurationChanged();
  bool isConnected() const noexcept { return target_ != nullptr; }

 protected:
  SystemBackdrop() = default;
  virtual hresult onTargetConnected(ICompositionSupportsSystemBackdrop& target, const std::shared_ptr<XamlRoot>& root);
  virtual hresult onTargetDisconnected(ICompositionSupportsSystemBackdrop& target);
  virtual hresult onDefaultSystemBackdropConfigurationChanged(ICompositionSupportsSystemBackdrop& target,
                                                              const std::shared_ptr<XamlRoot>& root);

 private:
  void unsubscribe();
  ICompositionSupportsSystemBackdrop* target_ = nullptr;
  std::weak_ptr<XamlRoot> root_;
  EventToken contrastToken_{}, themeToken_{};
};

// The user's accessibility settings.
class AccessibilitySettings {
 public:
  bool highContrast() const;
  // Raised on the UI thread after the switch changed.
  EventToken addHighContrastChanged(std::function<void()> handler);
  void removeHighContrastChanged(EventToken token);
};

}  // namespace murmurquill::platform::winui
