// Pictures of the widget's page as the browser engine draws it: the ready, recording, processing
// and feedback capsules, the open context menu, the clipboard prompts and receipt, and each card, in the light, dark and high-contrast
// appearances at scales 1 and 2, each checked in the page for clipped text and content outside
// the canvas. The page gets a stand-in of its host API that serves one view-state document,
// written by the same writer the widget session uses. The browser draws the page on a
// transparent canvas; the picture is the window as the desktop shows it: the window's own
// composition (the capsule's shadows and backdrop, the menu's blurred panel) built from what the
// page reported to the host, with the page's layer on top, over the theme's desktop colour.
//   mq_widget_page_render <folder>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/NativeHost/DesktopWidget/DesktopWidgetDocuments.h"
#include "App/NativeHost/DesktopWidget/WidgetClipboardThumbnail.h"
#include "App/NativeHost/DesktopWidget/WidgetComposition.h"
#include "App/NativeHost/DesktopWidget/WidgetSurfaceGeometry.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"
#include "platform/imaging/Image.h"
#include "platform/core/Utf.h"
#include "platform/crypto/Base64.h"
#include "platform/webview/ChromiumWebPage.h"
#include "platform/webview/HeadlessBrowserTestSupport.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Media.h"

namespace {

using nlohmann::json;
using namespace murmurquill;
namespace webview = platform::webview;

// One appearance. `scheme` and `forced` are handed to the browser as the values of the media
// features prefers-color-scheme and forced-colors, and `name` goes into the file name and the
// report.
struct Theme {
  const char* name;
  const char* scheme;
  const char* forced;
  json desktop;  // what lies behind the transparent canvas
};

// One state of the page and the steps needed to bring it about. The state is what the page opens
// with; the other members make main send events or open the menu after loading, because those
// parts of the picture are not in the state document.
struct Picture {
  const char* name;
  DesktopWidgetUiState state;
  bool openMenu = false;
  bool level = false;
  bool clipboard = false;  // the submenu lists clips, one of them an image
  const char16_t* copyResult = nullptr;  // a copy's result arrives: the page shows its receipt
};

// The clipboard submenu as the session writes it, and a thumbnail for its image clip.
json clipboardSubmenu() {
  ClipboardCardModel card;
  card.title = u"Clipboard";
  card.items = {{"clip:heading-pinned", u"Pinned", true, false, ClipboardPreviewKind::none},
                {"clip:1", u"Meeting moved to Thursday at 10", false, false, ClipboardPreviewKind::text},
                {"clip:heading-recent", u"Recent", true, true, ClipboardPreviewKind::none},
                {"clip:2", u"https://example.org/notes", false, false, ClipboardPreviewKind::link},
                {"clip:3", u"Image", false, false, ClipboardPreviewKind::image},
                {"clip:open", u"Open clipboard settings", false, true, ClipboardPreviewKind::none}};
  return writeClipboardMenu(card);
}

// Makes a small opaque gradient, encodes it as PNG and sends it through the same thumbnail code
// the application uses. A failed encoding gives an empty string.
std::string thumbnailSource() {
  namespace imaging = platform::imaging;
  imaging::BgraImage image{96, 64, std::vector<std::uint8_t>(96 * 64 * 4)};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* pixel = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      // Pixels are stored as blue, green, red, alpha. Blue runs from 120 to 183 and green from 60
      // to 155, so neither cast wraps around.
      pixel[0] = static_cast<std::uint8_t>(120 + y);
      pixel[1] = static_cast<std::uint8_t>(60 + x);
      pixel[2] = 40;
      pixel[3] = 255;
    }
  }
  const auto png = imaging::encodePng(image, imaging::AlphaMode::keep);
  return png ? makeClipboardThumbnail(std::string(png->begin(), png->end())) : std::string();
}

// The widget's texts come from the English catalogue the application ships, so the pictures show
// whether the shipped wording fits its capsule or card.
const IStringLocalizer& catalogue() {
  // The catalogue is read once, on the first call, from the path the build defines, and lives
  // until the program ends, so the returned reference stays valid.
  static const JsonStringLocalizer strings(MQ_STRINGS_CATALOG);
  return strings;
}

std::u16string text(std::string_view key) { return catalogue().localize(key); }

// The menu that every picture's state carries. It is seen only where the picture asks for the menu
// to be opened.
WidgetContextMenuState menuState() {
  WidgetContextMenuState menu;
  menu.toneOptions = {{"formal", "Formal", false}, {"casual", "Casual", true}, {"concise", "Concise", false}};
  menu.toneApp = "Mail";
  // The app's name is put into the catalogue's template, so the picture shows the title at the
  // length it really has.
  menu.toneTitle = fillTemplate(text("DesktopWidget_AppToneMenu"), u"Mail");
  menu.hideTemporarilyText = text("DesktopWidget_HideTemporarily");
  menu.settingsText = text("Main_SettingsAction");
  menu.microphoneText = text("Settings_MicrophoneTitle");
  menu.transcriptHistoryText = text("DesktopWidget_TranscriptHistory");
  menu.pasteLastTranscriptText = text("DesktopWidget_PasteLastTranscript");
  menu.microphoneInUseText = text("DesktopWidget_MicInUse");
  menu.effectiveMicrophoneText = u"USB headset";
  const std::u16string follow = fillTemplate(text("Settings_FollowSystemDevice"), u"USB headset");
  const std::u16string builtIn = text("Settings_BuiltInMicrophoneRecommended");
  // The ids matter beyond this list: the new-microphone picture names "usb" as the device it
  // offers.
  menu.microphoneOptions = {{"default", follow, follow, true, false},
                            {"built-in", builtIn, builtIn, true, false},
                            {"usb", u"USB headset", u"USB headset", true, true}};
  menu.bindingGeneration = 3;
  menu.canHideTemporarily = true;
  return menu;
}

// Builds the list in the order the files are drawn and reported. Each picture starts from a copy
// of `base` or of an earlier picture's state and sets only what differs, so changing one picture
// does not alter those already made. A change to `base` itself reaches only the pictures built
// after it.
std::vector<Picture> pictures() {
  std::vector<Picture> out;
  DesktopWidgetUiState base;
  base.isVisible = true;
  base.contextMenu = menuState();

  Picture ready{"ready", base};
  ready.state.mode = DesktopWidgetLayoutMode::iconTextCapsule;
  ready.state.contentKind = DesktopWidgetViewKind::ready;
  ready.state.primaryText = text("DesktopWidget_ClickToRecord");
  ready.state.allowsPrimaryAction = true;
  out.push_back(ready);

  Picture recording{"recording", base};
  recording.state.mode = DesktopWidgetLayoutMode::waveformCapsule;
  recording.state.contentKind = DesktopWidgetViewKind::recording;
  recording.state.allowsPrimaryAction = true;
  recording.state.showsEndRecordingButton = true;
  recording.state.endRecordingButtonAccessibleName = text("DesktopWidget_EndRecordingButtonAccessible");
  // The audio level is not part of the state; this makes main send one level event, so the
  // waveform has something to show.
  recording.level = true;
  out.push_back(recording);

  // While another program holds Escape the recording says so in its capsule.
  Picture escapeHeld{"recording-escape-held", recording.state};
  escapeHeld.state.primaryText = text("DesktopWidget_EscapeHeldElsewhere");
  escapeHeld.state.accessibleName = text("DesktopWidget_AccessibleEscapeHeldElsewhere");
  // Only the state was copied from the recording, not the picture's flags, so the level has to be
  // asked for again.
  escapeHeld.level = true;
  out.push_back(escapeHeld);

  Picture processing{"processing", base};
  processing.state.mode = DesktopWidgetLayoutMode::statusCapsule;
  processing.state.contentKind = DesktopWidgetViewKind::processing;
  processing.state.primaryText = text("DesktopWidget_StatusProcessing");
  out.push_back(processing);

  Picture feedback{"feedback", base};
  feedback.state.mode = DesktopWidgetLayoutMode::messageCard;
  feedback.state.contentKind = DesktopWidgetViewKind::feedback;
  // The same content kind is used for the offline picture below; the layout mode and this flag
  // make it a card here and a capsule there.
  feedback.state.showsErrorCard = true;
  feedback.state.primaryText = text("DesktopWidget_ErrorRequestFailed");
  feedback.state.feedbackBodyText = text("DesktopWidget_RecordingSaved");
  feedback.state.feedbackActionText = text("Common_Recover");
  feedback.state.showsOpenHistory = true;
  feedback.state.openHistoryText = text("DesktopWidget_OpenHistory");
  feedback.state.dismissButtonAccessibleName = text("DesktopWidget_DismissButtonAccessible");
  out.push_back(feedback);

  // A failed request that can be retried: the capsule with its action.
  Picture offline{"error-offline", base};
  offline.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
  offline.state.contentKind = DesktopWidgetViewKind::feedback;
  offline.state.primaryText = text("DesktopWidget_ErrorOffline");
  // The prompt says what the action does and the text below only labels it, so the two have to be
  // chosen together.
  offline.state.feedbackPrompt = WidgetFeedbackPrompt::retryTranscription;
  offline.state.feedbackActionText = text("Common_Retry");
  offline.state.dismissButtonAccessibleName = text("DesktopWidget_DismissButtonAccessible");
  out.push_back(offline);

  // No microphone: the capsule's action opens the microphone settings.
  Picture noMicrophone{"no-microphone", base};
  noMicrophone.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
  noMicrophone.state.contentKind = DesktopWidgetViewKind::feedback;
  noMicrophone.state.primaryText = text("DesktopWidget_NoMicrophoneFound");
  noMicrophone.state.actionKind = WidgetActionKind::openMicrophoneSettings;
  noMicrophone.state.actionText = text("Main_SettingsAction");
  out.push_back(noMicrophone);


  Picture fallback{"fallback", base};
  fallback.state.mode = DesktopWidgetLayoutMode::messageCard;
  fallback.state.contentKind = DesktopWidgetViewKind::lastDictationFallback;
  fallback.state.fallbackTitle = text("DesktopWidget_FallbackTitle");
  fallback.state.fallbackText = u"Let's move the review to Thursday morning.";
  fallback.state.fallbackCopyText = text("Common_Copy");
  fallback.state.fallbackCloseAccessibleName = text("DesktopWidget_FallbackCloseAccessible");
  out.push_back(fallback);

  Picture microphone{"new-microphone", base};
  microphone.state.mode = DesktopWidgetLayoutMode::choiceCard;
  microphone.state.contentKind = DesktopWidgetViewKind::microphonePrompt;
  microphone.state.showsNewMicrophonePrompt = true;
  // Refers to the option with the same id in menuState, whose name also fills the button's text
  // below.
  microphone.state.newMicrophoneOptionId = "usb";
  microphone.state.newMicrophonePromptRevision = 4;
  microphone.state.newMicrophoneTitle = text("DesktopWidget_NewMicrophoneTitle");
  microphone.state.newMicrophoneBody = text("DesktopWidget_NewMicrophoneBody");
  microphone.state.useNewMicrophoneText = fillTemplate(text("DesktopWidget_UseNewMicrophone"), u"USB headset");
  // The short name of the built-in microphone goes into the template, not the longer "recommended"
  // wording the menu uses.
  microphone.state.keepCurrentMicrophoneText =
      fillTemplate(text("DesktopWidget_KeepCurrentMicrophone"), text("DesktopWidget_BuiltInMicShort"));
  out.push_back(microphone);

  Picture switched{"microphone-switched", base};
  switched.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
  switched.state.contentKind = DesktopWidgetViewKind::microphoneSwitched;
  switched.state.primaryText = fillTemplate(text("DesktopWidget_MicrophoneSwitched"), u"USB headset");
  switched.state.actionKind = WidgetActionKind::openMicrophoneSettings;
  switched.state.actionText = text("Main_SettingsAction");
  switched.state.microphoneNoticeId = 6;
  out.push_back(switched);

  // The ready capsule again, this time with its context menu open.
  Picture menu{"menu", ready.state};
  menu.openMenu = true;
  out.push_back(menu);

  Picture introduction{"clipboard-introduction", base};
  introduction.state.mode = DesktopWidgetLayoutMode::choiceCard;
  introduction.state.contentKind = DesktopWidgetViewKind::clipboardIntroduction;
  introduction.state.clipboardPromptSerial = 1;
  // The texts of this prompt are written here and not read from the catalogue, so the picture
  // shows how the card lays out text of this length, not the shipped wording.
  introduction.state.primaryText = u"Your clipboard, on every device";
  introduction.state.feedbackBodyText = u"Copy on your phone and paste here, or the other way round.";
  introduction.state.actionText = u"Turn on";
  introduction.state.feedbackActionText = u"Settings";
  introduction.state.dismissButtonAccessibleName = u"Dismiss";
  out.push_back(introduction);

  Picture delivery{"clipboard-delivery", base};
  delivery.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
  delivery.state.contentKind = DesktopWidgetViewKind::clipboardDelivery;
  delivery.state.clipboardPromptSerial = 2;
  delivery.state.primaryText = u"Text from Android";
  delivery.state.feedbackActionText = u"Mute";
  delivery.state.dismissButtonAccessibleName = u"Dismiss";
  out.push_back(delivery);

  Picture strip{"clipboard-menu", ready.state};
  strip.openMenu = true;
  // Needs openMenu as well: the thumbnail main waits for is looked up inside the menu.
  strip.clipboard = true;
  out.push_back(strip);

  // Without the host's receipt window (the stand-in answers false) the page shows the receipt
  // itself, above the capsule.
  Picture receipt{"clipboard-receipt", ready.state};
  // The receipt comes from an event main sends after loading, so the state itself stays that of
  // the ready capsule.
  receipt.copyResult = u"Copied";
  out.push_back(receipt);

  // From here on the copies of `base` carry this name for the dismiss button; the pictures above
  // set their own where they need one.
  base.dismissButtonAccessibleName = u"Close";
  Picture bluetooth{"bluetooth-warning", base};
  bluetooth.state.mode = DesktopWidgetLayoutMode::choiceCard;
  bluetooth.state.contentKind = DesktopWidgetViewKind::bluetoothWarning;
  bluetooth.state.primaryText = text("DesktopWidget_BluetoothWarningTitle");
  bluetooth.state.feedbackBodyText = text("DesktopWidget_BluetoothWarningBody");
  bluetooth.state.actionText = text("DesktopWidget_BluetoothWarningSwitch");
  bluetooth.state.feedbackActionText = text("DesktopWidget_BluetoothWarningDontShowAgain");
  bluetooth.state.actionKind = WidgetActionKind::openMicrophoneSelector;
  bluetooth.state.microphoneNoticeId = 5;
  out.push_back(bluetooth);

  Picture word{"learned-word", base};
  word.state.mode = DesktopWidgetLayoutMode::messageCard;
  word.state.contentKind = DesktopWidgetViewKind::learnedWord;
  word.state.learningPrompt = LearningPrompt{7, 0};
  word.state.primaryText = u"New word learned";
  // The body is the three pieces below joined together: "Meet " + "John" + " at noon". The removed
  // "Jon" is not part of it, so a change to the sentence has to be made in the body and in the
  // pieces.
  word.state.learnedBody = u"Meet John at noon";
  word.state.learnedPrefix = u"Meet ";
  word.state.learnedRemoved = u"Jon";
  word.state.learnedInserted = u"John";
  word.state.learnedSuffix = u" at noon";
  word.state.learnedAction = u"Undo";
  word.state.learnedSuppress = u"Don't show again";
  out.push_back(word);

  Picture language{"learned-language", base};
  language.state.mode = DesktopWidgetLayoutMode::messageCard;
  language.state.contentKind = DesktopWidgetViewKind::learnedLanguage;
  language.state.learnedLanguageReminder = LearnedLanguageReminder{"0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a", false, false};
  language.state.primaryText = u"Dictating in German now";
  language.state.feedbackBodyText = u"German was added to your dictation languages.";
  language.state.feedbackActionText = u"Undo";
  language.state.actionText = u"OK";
  out.push_back(language);

  Picture hint{"hands-free-hint", base};
  hint.state.mode = DesktopWidgetLayoutMode::messageCard;
  hint.state.contentKind = DesktopWidgetViewKind::handsFreeHint;
  hint.state.primaryText = text("DesktopWidget_HandsFreeHintTitle");
  // The template is split at its placeholder so that the page can draw the shortcut between the
  // two halves.
  std::tie(hint.state.tooltipPrefix, hint.state.tooltipSuffix) = splitTemplate(text("DesktopWidget_HandsFreeHintBody"));
  hint.state.tooltipShortcut = u"Ctrl + Space";
  out.push_back(hint);

  Picture changes{"edit-changes", base};
  changes.state.mode = DesktopWidgetLayoutMode::detailCard;
  changes.state.contentKind = DesktopWidgetViewKind::editFeedback;
  changes.state.editFeedbackPresentation = EditFeedbackPresentation::changes;
  changes.state.editFeedbackTitle = text("DesktopWidget_EditChangesTitle");
  // The segments hold one pair of differing words, Tuesday and Thursday, in step with the count of
  // 1 filled into the text below.
  changes.state.editChangeSegments = {{0, u"The meeting moves to "}, {1, u"Tuesday"}, {2, u"Thursday"}, {0, u" at ten."}};
  changes.state.editChangesText = fillTemplate(text("DesktopWidget_EditChangesCount"), u"1");
  changes.state.showsUndoEdit = changes.state.canUndoEdit = true;
  changes.state.selectedEditFeedback = true;
  changes.state.editUndoText = text("DesktopWidget_EditUndo");
  changes.state.editCopyText = text("Common_Copy");
  changes.state.editHelpfulAccessibleName = text("DesktopWidget_EditHelpfulAccessible");
  changes.state.editNotHelpfulAccessibleName = text("DesktopWidget_EditNotHelpfulAccessible");
  out.push_back(changes);

  Picture done{"edit-done", base};
  done.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
  done.state.contentKind = DesktopWidgetViewKind::editFeedback;
  done.state.editFeedbackPresentation = EditFeedbackPresentation::complete;
  done.state.primaryText = text("DesktopWidget_EditDone");
  done.state.editViewChangesText = text("DesktopWidget_EditViewChanges");
  out.push_back(done);

  Picture tooLong{"edit-selection-too-long", base};
  tooLong.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
  tooLong.state.contentKind = DesktopWidgetViewKind::editFeedback;
  tooLong.state.editFeedbackPresentation = EditFeedbackPresentation::failed;
  // As the view model fills it: the edit's title says what happened, the status text does not.
  tooLong.state.primaryText = text("DesktopWidget_EditDone");
  tooLong.state.editFeedbackTitle = text("DesktopWidget_EditSelectionTooLongCompact");
  tooLong.state.feedbackPrompt = WidgetFeedbackPrompt::dismissSelectionLimit;
  tooLong.state.feedbackActionText = text("DesktopWidget_EditSelectionTooLongAction");
  out.push_back(tooLong);

  Picture targetChanged{"edit-target-changed", base};
  targetChanged.state.mode = DesktopWidgetLayoutMode::messageCard;
  targetChanged.state.contentKind = DesktopWidgetViewKind::editFeedback;
  targetChanged.state.editFeedbackPresentation = EditFeedbackPresentation::failed;
  targetChanged.state.editFeedbackTitle = text("DesktopWidget_EditTargetChangedTitle");
  targetChanged.state.editFeedbackBody = text("DesktopWidget_EditTargetChangedBody");
  out.push_back(targetChanged);
  return out;
}

// The host API as the page uses it, answering from one document; `__picture` lets the program
// send events and see that the view was activated.
std::string standInScript(const json& state, const json& submenu, const std::string& thumbnail) {
  // JSON text is also a valid JavaScript expression, so the documents are pasted in as literals;
  // the thumbnail is wrapped in JSON to be quoted and escaped. Session id and generation are the
  // same in openView and in emitted events. The last capsule bounds and menu regions the page
  // reports are kept on `__picture`, where main reads them for the composition. The thumbnail
  // event is sent from a timer, so the request has returned before it arrives.
  return R"JS((() => {
  const state = )JS" +
         state.dump() + R"JS(;
  const submenu = )JS" +
         submenu.dump() + R"JS(;
  const thumbnail = )JS" +
         json(thumbnail).dump() + R"JS(;
  const views = new Set();
  const menus = new Set();
  const picture = { activated: false };
  const listen = (set, f) => { set.add(f); return () => set.delete(f); };
  picture.emit = (event, payload) => { for (const f of views) f({ kind: "event", event, viewSessionId: "desktopWidget-1", generation: 1, payload }); };
  Object.defineProperty(window, "__picture", { value: picture });
  Object.defineProperty(window, "murmurQuill", { value: Object.freeze({
    openView: () => Promise.resolve({ viewSessionId: "desktopWidget-1", generation: 1, initialState: state }),
    activateView: () => { picture.activated = true; return Promise.resolve({}); },
    closeView: () => Promise.resolve({}),
    invoke: (session, method) => {
      if (method === "desktopWidget.clipboardMenu") return Promise.resolve(submenu);
      if (method === "desktopWidget.clipboardThumbnails") {
        setTimeout(() => picture.emit("desktopWidget.clipboardThumbnail", { id: "clip:3", source: thumbnail }), 0);
      }
      return Promise.resolve(null);
    },
    onViewEvent: (f) => listen(views, f),
    resizeWidget: (bounds) => { picture.capsule = bounds; return Promise.resolve(undefined); },
    openDesktopWidgetContextMenu: () => Promise.resolve({}),
    setDesktopWidgetMenuRegions: (regions) => { picture.menuRegions = regions; },
    setClipboardReceipt: () => Promise.resolve(false),
    onDesktopWidgetMenuDismissed: (f) => listen(menus, f),
    onDesktopWidgetSurfaceChanged: () => () => {},
    setWidgetPointerRegion: () => {},
    beginWidgetDrag: () => {},
    endWidgetDrag: () => {},
    getRootWindowFocused: () => Promise.resolve(false),
    onRootWindowFocusChanged: () => () => {},
  }) });
})();)JS";
}

// Visible text that its box cuts off, and visible content outside the canvas (unless it is inside a
// scrolling box, which scrolls it into view).
constexpr char16_t checkScript[] =
    uR"JS((() => {
  const defects = [];
  const name = (e) => e.id ? "#" + e.id : e.tagName.toLowerCase() + (e.className ? "." + e.className : "");
  for (const e of document.querySelectorAll("body *")) {
    const box = e.getBoundingClientRect();
    if (box.width === 0 || box.height === 0 || getComputedStyle(e).visibility === "hidden") continue;
    const inScroller = (() => {
      for (let a = e.parentElement; a; a = a.parentElement) {
        if (["auto", "scroll"].includes(getComputedStyle(a).overflowY)) return true;
      }
      return false;
    })();
    if (!inScroller && (box.left < -0.5 || box.top < -0.5 || box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5)) {
      defects.push({ check: "outside", element: name(e), detail: JSON.stringify([box.left, box.top, box.right, box.bottom]) });
    }
    const ownText = Array.from(e.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim());
    if (ownText && (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1) &&
        getComputedStyle(e).overflow !== "visible") {
      defects.push({ check: "clipped", element: name(e), detail: e.textContent.trim().slice(0, 60) });
    }
  }
  return defects;
})())JS";

// Writes the help to the given stream and hands back the exit code, so that main can return both
// in one step: standard output and 0 when help was asked for, standard error and 2 for wrong
// arguments.
int usage(std::ostream& out, int code) {
  out << "usage: mq_widget_page_render <folder>\n"
         "Draws the desktop widget's page in the headless browser (ready, recording, processing, a\n"
         "failed-request card and capsule, the last-dictation card, the context menu, the clipboard\n"
         "prompts, submenu and receipt, the new-microphone prompt and notice, the Bluetooth warning,\n"
         "the learned word and language, the hands-free hint and the edit outcomes, in the shipped\n"
         "English texts; light, dark and high contrast; scales 1 and 2) into\n"
         "<folder> as widget-page-*.png with widget-page.report.json beside them.\n";
  return code;
}

// Packs a theme colour as opaque ARGB. The light desktop (214, 222, 232) becomes 0xFFD6DEE8. A
// missing channel counts as 0 and the colour's own "a" is not read.
std::uint32_t argbOf(const json& colour) {
  return 0xFF000000u | (colour.value("r", 0u) << 16) | (colour.value("g", 0u) << 8) | colour.value("b", 0u);
}

// The widget window over the theme's desktop: its composition, as the host builds it from the
// capsule and menu regions the page reported, with the page's picture in the page's layer.
std::optional<std::vector<std::uint8_t>> composeWindow(const platform::imaging::BgraImage& page, const json& reported,
                                                       const Theme& theme, int scale, json& defects) {
  constexpr std::uint64_t window = 1;  // one picture composed at a time
  WidgetComposition composition(window, static_cast<float>(scale));
  // `reported` is null when the page's answer could not be read, and `value` throws on anything
  // but an object, hence the test before each lookup.
  const json capsule = reported.is_object() ? reported.value("capsule", json()) : json();
  // The page reports null until it has placed its capsule; the window is then composed without
  // one.
  if (capsule.is_object()) {
    composition.updateCapsule(true,
                              {capsule.value("x", 0.0), capsule.value("y", 0.0), capsule.value("width", 0.0),
                               capsule.value("height", 0.0), capsule.value("cornerRadius", 0.0)},
                              scale);
  }
  const json menus = reported.is_object() ? reported.value("menus", json::array()) : json::array();
  // The size of the captured picture is in device pixels, 2104 × 1024 at scale 2. That is the unit
  // parseMenuRegions expects for the viewport, while the regions themselves are in DIPs.
  const auto width = static_cast<std::int32_t>(page.width), height = static_cast<std::int32_t>(page.height);
  // Regions the host would refuse become a defect in the report instead of ending the run, and the
  // picture is still drawn, without the menu's backdrop.
  try {
    const MenuRegions regions = parseMenuRegions(menus, width, height, scale);
    composition.setMenuBackdrops(regions.backdrops, scale);
  } catch (const std::invalid_argument& e) {
    defects.push_back({{"check", "menu regions"}, {"element", "#menu"}, {"path", ""}, {"detail", e.what()}});
  }
  // The decoded PNG has straight alpha and the composition works with premultiplied colour, so the
  // page is converted on the way in and the finished window back again for the encoder.
  const auto layer = platform::winui::premultipliedImage(page);
  const auto picture = composition.drawWindow(*layer, width, height, argbOf(theme.desktop), true);
  return platform::imaging::encodePng(platform::winui::straightAlphaImage(picture),
                                      platform::imaging::AlphaMode::ignore);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return usage(std::cout, 0);
  // A first character of '-' is taken for an unknown option, so a folder with such a name has to
  // be given as ./-name.
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::cerr << "mq_widget_page_render: expected one output folder\n";
    return usage(std::cerr, 2);
  }
  const std::filesystem::path out(args[0]);
  const auto program = webview::installedHeadlessBrowser();
  // A missing browser ends with 1, like a picture that could not be drawn; 2 is kept for wrong
  // arguments.
  if (!program) {
    std::cerr << "mq_widget_page_render: " << webview::headless_testing::headlessBrowserMissing << "\n";
    return 1;
  }
  std::filesystem::create_directories(out);
  const std::filesystem::path assets = MQ_WIDGET_ASSETS_DIR;

  // Callbacks of the web view run on this thread and only while the queue is being turned, so each
  // wait below has to go through the queue.
  auto controller =
      platform::winui::DispatcherQueueController::createOnCurrentThread(platform::winui::DispatcherQueueTime::manual);
  platform::winui::DispatcherQueueTestControl queue(controller.dispatcherQueue());
  // Declared before the runtime, whose factory writes to it and is therefore destroyed first.
  std::shared_ptr<webview::ChromiumWebPage> page;
  // The size of the widget's initial canvas in DIPs, also used for the device metrics further
  // down.
  std::pair<int, int> viewport{1052, 512};
  // Each control gets a new headless page from this factory. The pointer kept here lets the loop
  // let go of that page once its picture is done.
  webview::ScopedWebViewRuntime runtime{[&](const std::u16string&) -> std::shared_ptr<webview::IWebViewPage> {
    page = std::make_shared<webview::ChromiumWebPage>(
        webview::ChromiumWebPageOptions{*program, viewport.first, viewport.second, 1.0});
    return page;
  }};
  // One browser profile outside the output folder, used for the whole run and removed at the end.
  const std::filesystem::path profile = std::filesystem::temp_directory_path() / "mq-widget-page-render";
  std::filesystem::create_directories(profile);

  // The high-contrast theme combines the dark scheme with active forced colours, over a black
  // desktop.
  const Theme themes[] = {
      {"light", "light", "none", {{"r", 214}, {"g", 222}, {"b", 232}, {"a", 1}}},
      {"dark", "dark", "none", {{"r", 32}, {"g", 36}, {"b", 44}, {"a", 1}}},
      {"contrast", "dark", "active", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 1}}},
  };
  json report = {{"pictures", json::array()}};
  // Counts pictures that could not be drawn. Defects found in a drawn picture are printed and
  // reported but do not change the exit code.
  int failures = 0;
  for (const auto& picture : pictures()) {
    for (const auto& theme : themes) {
      // Every picture is drawn six times, in three themes at two scales, each time with a new
      // control and page so that nothing carries over.
      for (const int scale : {1, 2}) {
        const std::string file =
            std::string("widget-page-") + picture.name + "-" + theme.name + "-" + std::to_string(scale) + ".png";
        // Turns the queue until the condition holds and tells whether it did within 30 seconds.
        auto turn = [&](const std::function<bool()>& done) {
          return webview::headless_testing::turnUntil(queue, done, std::chrono::seconds(30));
        };
        std::shared_ptr<webview::CoreWebView2Environment> environment;
        webview::CoreWebView2Environment::createWithOptionsAsync(u"", profile.u16string(), {},
                                                                 [&](platform::hresult, auto e) { environment = e; });
        // The environment arrives through a callback, so the queue has to run before the control
        // can use it; the same holds for the control and its core below.
        queue.runUntilIdle();
        auto control = std::make_shared<webview::WebView2Control>();
        control->ensureCoreWebView2Async(environment, [](platform::hresult, auto) {});
        queue.runUntilIdle();
        auto core = control->coreWebView2();
        bool loaded = false;
        // A failed navigation leaves the flag false, so the wait for it runs out and the picture
        // counts as not drawn.
        core->navigationCompleted.add(
            [&](const auto&, const webview::NavigationCompletedEventArgs& e) { loaded = e.isSuccess; });
        // The page is loaded from the asset folder under a virtual https host name, with no web
        // server involved.
        core->setVirtualHostNameToFolderMapping(u"desktop-widget.murmurquill.local", assets.u16string(),
                                                webview::HostResourceAccessKind::denyCors);
        // Has to be registered before navigating: the script runs when the document is created, so
        // the host API is there before the page's own scripts look for it.
        core->addScriptToExecuteOnDocumentCreated(platform::utf8ToUtf16OrThrow(standInScript(
            writeViewState(picture.state), picture.clipboard ? clipboardSubmenu() : json(nullptr), thumbnailSource())));
        // Counts the answers to the DevTools calls, whatever result they carry.
        int answered = 0;
        auto devTools = [&](const char* method, const json& params) {
          core->callDevToolsProtocolMethodAsync(platform::utf8ToUtf16OrThrow(method),
                                                platform::utf8ToUtf16OrThrow(params.dump()),
                                                [&](platform::hresult, std::u16string) { ++answered; });
        };
        core->navigate(u"https://desktop-widget.murmurquill.local/index.html?view=widget&host=native");
        std::u16string result;
        // Runs a script and waits for its answer, which comes as JSON text, so a true value
        // arrives as u"true". An empty result means no answer yet, which is why it is cleared
        // first; each call overwrites the answer of the one before.
        auto evaluate = [&](const std::u16string& script) {
          result.clear();
          core->executeScriptAsync(script, [&](platform::hresult, std::u16string r) { result = std::move(r); });
          return turn([&] { return !result.empty(); });
        };
        // The page's browser exists once it has loaded; what it emulates is set on it then.
        bool ok = turn([&] { return loaded; });
        if (ok) {
          devTools("Emulation.setEmulatedMedia",
                   {{"features", json::array({{{"name", "prefers-color-scheme"}, {"value", theme.scheme}},
                                              {{"name", "forced-colors"}, {"value", theme.forced}}})}});
          // Width and height are CSS pixels. A factor of 2 leaves the layout at 1052 × 512 and
          // doubles the pixels of the captured picture.
          devTools("Emulation.setDeviceMetricsOverride", {{"width", viewport.first},
                                                          {"height", viewport.second},
                                                          {"deviceScaleFactor", scale},
                                                          {"mobile", false}});
          // A transparent page background lets composeWindow put the capsule's shadow and the
          // menu's panel behind the page.
          devTools("Emulation.setDefaultBackgroundColorOverride",
                   {{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}});
        }
        // The 3 is the number of devTools calls above and has to follow it. From here each step
        // runs only if the ones before it succeeded; the first failure skips straight to the
        // report of a picture not drawn.
        ok = ok && turn([&] { return answered == 3; }) && evaluate(u"window.__picture && window.__picture.activated") &&
             result == u"true";
        if (ok && picture.level) {
          ok = evaluate(
              u"window.__picture.emit('desktopWidget.audioLevel', {rms: 0.3, peak: 0.7, normalizedDrive: 0.8}), true");
        }
        // Opens the menu the way a right click on the capsule does, then asks again and again
        // until the menu is no longer hidden.
        if (ok && picture.openMenu) {
          ok =
              evaluate(
                  u"document.getElementById('capsule').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true})), true") &&
              turn([&] { return evaluate(u"!document.getElementById('menu').hidden") && result == u"true"; });
        }
        if (ok && picture.copyResult) {
          // The text goes into a single-quoted script literal as it is, so it must not contain a
          // quote or a backslash.
          ok = evaluate(u"window.__picture.emit('desktopWidget.clipboardCopyResult', {title: '" +
                        std::u16string(picture.copyResult) + u"'}), true") &&
               turn([&] { return evaluate(u"!document.getElementById('toast').hidden") && result == u"true"; });
        }
        // The thumbnail takes several steps: the page fetches the submenu, asks for thumbnails and
        // gets the image by event. Waiting for an image with a source covers all of them.
        if (ok && picture.clipboard) {
          ok = turn([&] {
            return evaluate(u"Boolean(document.querySelector('#menu img.thumbnail[src]'))") && result == u"true";
          });
        }
        // Two frames, so that what the last step changed is drawn.
        ok = ok && evaluate(u"new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))");
        json defects = json::array();
        // The check allows half a pixel at the canvas edge and one pixel of overflow in a text
        // box, so fractional layout does not count as a defect.
        if (ok && evaluate(checkScript)) {
          // Parsing does not throw here; an answer that is not valid JSON gives a value that is no
          // array and is passed over.
          const json found = json::parse(platform::utf16ToUtf8OrThrow(result), nullptr, false);
          if (found.is_array()) {
            for (auto d : found) {
              // Gives the page's defects the same members as those added by this program, so the
              // entries of the report all have one shape.
              d["path"] = "";
              defects.push_back(d);
            }
          }
        }
        json reported;
        // Read after the menu and receipt steps, so it holds the bounds and regions the page
        // reported last, the ones that match the captured picture.
        if (ok && evaluate(u"JSON.stringify({capsule: window.__picture.capsule || null, "
                           u"menus: window.__picture.menuRegions || []})")) {
          // The answer is the JSON text of a JSON string.
          const json text = json::parse(platform::utf16ToUtf8OrThrow(result), nullptr, false);
          if (text.is_string()) reported = json::parse(text.get<std::string>(), nullptr, false);
        }
        std::u16string shot;
        if (ok) {
          // Taken after the checks and the two frames, as nothing may change the page between what
          // was reported and what is captured.
          core->callDevToolsProtocolMethodAsync(u"Page.captureScreenshot", u"{\"format\":\"png\"}",
                                                [&](platform::hresult, std::u16string r) { shot = std::move(r); });
          ok = turn([&] { return !shot.empty(); });
        }
        bool written = false;
        if (ok) {
          const json answer = json::parse(platform::utf16ToUtf8OrThrow(shot), nullptr, false);
          const std::string data = answer.is_object() ? answer.value("data", std::string()) : std::string();
          const auto bytes = platform::crypto::decodeBase64(data);
          // This `page` is the decoded image and hides the browser page of the same name until the
          // end of the block.
          const auto page = bytes ? platform::imaging::decodeImageToBgra(bytes.value().span()) : std::nullopt;
          if (page) {
            // Composing can add a defect about the menu regions, so it has to come before the
            // defects are printed and stored.
            const auto png = composeWindow(*page, reported, theme, scale, defects);
            if (png) {
              std::ofstream(out / file, std::ios::binary)
                  .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
              written = true;
            }
          }
        }
        // Every way to fail ends here, from a page that never loaded to an image that would not
        // decode, and adds one defect and one failure.
        if (!written) {
          ++failures;
          defects.push_back(
              {{"check", "drawn"}, {"element", ""}, {"path", ""}, {"detail", "the browser drew no picture"}});
        }
        std::cout << (out / file).string() << "\n";
        for (const auto& d : defects)
          std::cout << "  " << d.value("check", "") << ": " << d.value("element", "") << " " << d.value("detail", "")
                    << "\n";
        std::cout << "  " << defects.size() << " defects\n";
        report["pictures"].push_back(
            {{"picture", file}, {"theme", theme.name}, {"scale", scale}, {"defects", defects}});
        // The control is closed, the page released and the queue emptied before the next round, so
        // one picture's browser and late callbacks do not reach into the next.
        control->close();
        page.reset();
        queue.runUntilIdle();
      }
    }
  }
  // Written even when pictures failed, so the report also tells which ones are missing.
  std::ofstream(out / "widget-page.report.json") << report.dump(2) << "\n";
  std::error_code ec;
  // With an error code the removal does not throw; a profile that cannot be deleted does not
  // affect the result of the run.
  std::filesystem::remove_all(profile, ec);
  return failures == 0 ? 0 : 1;
}
