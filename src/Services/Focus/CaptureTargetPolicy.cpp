#include "Services/Focus/CaptureTargetPolicy.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "Services/Focus/BrowserDocumentIdentity.h"
#include "Services/Focus/ProgramLists.h"
#include "Services/Focus/TargetEligibility.h"
#include "platform/core/Utf.h"

namespace murmurquill {

namespace {

// Pages of web chat and messaging services (assistants, web messengers, team chat, social
// networks) whose composer fields count as chat fields.
constexpr std::array<std::string_view, 12> chatPageHosts = {
    "chatgpt.com",   "claude.ai",         "gemini.google.com",   "copilot.microsoft.com",
    "perplexity.ai", "chat.deepseek.com", "web.whatsapp.com",    "web.telegram.org",
    "app.slack.com", "discord.com",       "teams.microsoft.com", "messenger.com"};

template <std::size_t N>
bool isListed(std::string_view name, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The page host, only when the snapshot's page read has already finished with a page.
std::optional<std::string> settledPageHost(const TargetSnapshot& snapshot) {
  if (!snapshot.browserPage.valid()) return std::nullopt;
  if (snapshot.browserPage.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
  try {
    const auto& result = snapshot.browserPage.get();
    if (result.page) return result.page->host;
  } catch (...) {
    // A read whose worker failed has no host.
  }
  return std::nullopt;
}

}  // namespace

std::string appBundleOrUnknown(const ApplicationIdentity& identity) {
  std::string key = appIdentityKey(identity);
  return key.empty() ? std::string("unknown") : key;
}

CaptureTargetClass classifyCaptureTarget(const TargetSnapshot& snapshot, std::u16string_view ariaRole,
                                         std::u16string_view ariaProperties) {
  CaptureTargetClass result;
  result.appBundle = appBundleOrUnknown(snapshot.application);
  // Texts of other applications that do not convert match nothing and are reported as absent.
  const auto utf8OrEmpty = [](std::u16string_view text) { return platform::utf16ToUtf8(text).value_or(std::string()); };
  result.appName = utf8OrEmpty(snapshot.application.displayName);
  const std::string& app = result.appBundle;

  if (isPasswordManagerProcess(snapshot.application)) {
    result.skipReason = "denylisted_app";
  } else if (!snapshot.elementKey || snapshot.manualRequired) {
    result.skipReason = "no_focused_field";
  }

  std::string id;
  std::string cls;
  if (snapshot.descriptor) {
    id = asciiLower(utf8OrEmpty(snapshot.descriptor->automationId));
    cls = asciiLower(utf8OrEmpty(snapshot.descriptor->className));
  }
  const std::string role = asciiLower(utf8OrEmpty(ariaRole));

  // "terminal" as a class is the accessibility bus's role name of a terminal's text.
  if (isTerminalProgram(app) || (id.size() >= 8 && contains(id, "terminal")) ||
      cls == "cascadia_hosting_window_class" || (cls.size() > 4 && contains(cls, "xterm")) || cls == "terminal") {
    result.fieldRole = "terminal";
  } else if ((id.size() > 6 && contains(id, "omnibox")) || (cls.size() >= 7 && contains(cls, "omnibox")) ||
             id == "addresseditbox" || contains(id, "urlbar")) {
    result.fieldRole = "address_bar";
  } else if (role == "searchbox") {
    result.skipReason = "field_excluded";
    result.fieldRole = "search_field";
  }

  const bool browser = isBrowserProcess(snapshot.application);
  if (!result.skipReason && result.fieldRole == "unknown") {
    if (browser) {
      result.fieldRole = "browser_text";
      const auto host = settledPageHost(snapshot);
      const bool composerId =
          id == "prompt-textarea" || id == "chat-input" || id == "message-input" || id == "composer";
      const bool textbox = role == "textbox";
      const auto multilineValue = findPropertyListValue(ariaProperties, u"multiline");
      const std::optional<std::string> multiline =
          multilineValue ? platform::utf16ToUtf8(*multilineValue) : std::nullopt;
      if (host && isListed(*host, chatPageHosts)) {
        if (composerId || (textbox && (!multiline || *multiline != "false"))) result.fieldRole = "chat";
      } else if (composerId && textbox && multiline == "true") {
        result.fieldRole = "chat";
      }
    } else {
      const bool proseMirror = cls == "prosemirror" || cls.starts_with("prosemirror ");
      if (app == "chatgpt.exe" && snapshot.descriptor && snapshot.descriptor->controlType == 50004 && proseMirror) {
        result.fieldRole = "chat";
      } else if ((app == "wechat.exe" || app == "weixin.exe") && id == "chat_input_field") {
        result.fieldRole = "chat";
      } else if (isChatProgram(app)) {
        result.fieldRole = "chat";
      } else if (isDocumentEditorProgram(app)) {
        result.fieldRole = "document";
      } else if (isCodeEditorProgram(app)) {
        result.fieldRole = "code_app";
      }
    }
  }
  result.scintillaEditor = app == "notepad++.exe" && cls == "scintilla";
  return result;
}

}  // namespace murmurquill
