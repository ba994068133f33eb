#include "App/NativeShell/RootWindow/DesktopWidgetComposition.h"

#include <stdexcept>

#include "App/Composition/NativeApplication.h"
#include "App/NativeHost/DesktopWidget/NativeDesktopWidgetView.h"
#include "App/NativeHost/DesktopWidget/UiLayerReceiptIsland.h"
#include "App/NativeHost/DesktopWidget/WidgetClipboardSync.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Dictionary/DictionaryDataSession.h"
#include "Services/DictationLanguages/DictationLanguageCatalog.h"
#include "Services/Focus/FocusService.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/System/ShellIconResolver.h"

namespace murmurquill {
namespace {

using nlohmann::json;

// No content for the receipt's label: the receipt is never presented and the page's request is
// answered false.
class UnpresentedReceiptContent final : public IDesktopWidgetReceiptContent {
 public:
  ReceiptPixelSize attach(platform::winmsg::WindowHandle, const std::u16string&, std::uint32_t,
                          std::function<void(bool)> presented) override {
    if (presented) presented(false);
    return {1, 1};
  }
  void detach() override {}
};

// The receipt's label drawn by the UI layer; without the preferences it reads its look from, the
// receipt is never presented.
std::unique_ptr<IDesktopWidgetReceiptContent> receiptContentOf(NativeApplication& app) {
  if (const LocalPreferencesService* preferences = app.localPreferencesService()) {
    return makeUiLayerReceiptContent(*preferences);
  }
  return std::make_unique<UnpresentedReceiptContent>();
}

std::shared_ptr<IViewSession> makeSession(NativeApplication& app, const std::string& id, std::uint64_t generation,
                                          IHostEventSink& sink, const json& platformParams) {
  DictationController* dictation = app.dictationController();
  WindowsFocusService* focus = app.focusService();
  IEscapeCancellationService* escape = app.escapeCancellationService();
  IRecordingHotkeyService* hotkeys = app.recordingHotkeyService();
  ITextInjectionService* text = app.textInjectionService();
  IWidgetPlacementService* placement = app.widgetPlacementService();
  if (!dictation || !focus || !escape || !hotkeys || !text || !placement) {
    throw std::runtime_error("Authenticated runtime is not ready");
  }
  const IDictationLanguageCatalog& catalog = app.dictationLanguageCatalog();
  DesktopWidgetServices viewModel{app.iconResolver(),
                                  app.localizer(),
                                  *dictation,
                                  *dictation,
                                  *dictation,
                                  *focus,
                                  *escape,
                                  *hotkeys,
                                  *text,
                                  *placement,
                                  app.onboardingState(),
                                  app.microphoneSelectionService().get(),
                                  app.localPreferencesService(),
                                  app.localPreferencesCommands(),
                                  app.widgetTemporaryHideService(),
                                  app.dictionaryDataSession().get(),
                                  app.metrics(),
                                  app.historyStore(),
                                  app.toneDataSession(),
                                  [&catalog](std::string_view code) {
                                    for (const auto& entry : catalog.languages()) {
                                      if (entry.code == code) return entry.nativeName;
                                    }
                                    return std::u16string();
                                  }};
  std::uint64_t window = 0;
  if (platformParams.is_object() && platformParams.contains("hwnd")) {
    window = std::stoull(platformParams.at("hwnd").get<std::string>());
  }
  std::shared_ptr<IWidgetClipboardSync> clipboard;
  if (app.metrics() != nullptr) {
    clipboard = widgetClipboardSyncOf(app.clipboardSyncRuntime(), app.historyService(), *app.metrics());
  }
  DesktopWidgetSessionServices services{viewModel, app.learnedDictationLanguages(), app.uiExecutor(), window,
                                        std::move(clipboard)};
  return createDesktopWidgetSession(id, generation, sink, std::move(services), &platformParams);
}

}  // namespace

std::shared_ptr<IDesktopWidgetView> createNativeDesktopWidgetView(NativeApplication& application,
                                                                  const std::filesystem::path& assets,
                                                                  const std::filesystem::path& webViewFolder) {
  NativeApplication* app = &application;
  NativeDesktopWidgetViewServices services{
      application.uiExecutor(),
      receiptContentOf(application),
      [app] { return app->isAuthenticatedRuntimeActive(); },
      [app](const std::string& id, std::uint64_t generation, IHostEventSink& sink, const json& platformParams) {
        return makeSession(*app, id, generation, sink, platformParams);
      },
      {}};
  return NativeDesktopWidgetView::create(std::move(services), assets.u16string(), webViewFolder.u16string());
}

}  // namespace murmurquill
