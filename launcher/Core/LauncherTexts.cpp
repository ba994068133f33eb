/*
 * Chooses one of three constant rows of texts from the user's interface languages. The system's
 * languages are gathered with the default first, each tag goes through a strict parser, and the
 * first that maps to a shipped language selects the row. Nothing is cached: each call of
 * `launcherTexts` asks the system again, but the reference it returns is to a constant and stays
 * valid.
 */
#include "launcher/Core/LauncherTexts.h"

#include "platform/sysinfo/SystemIdentity.h"

namespace murmurquill::launcher {
namespace {

// The fields are filled by position, and adjacent literals join into one text. Only a comma starts
// the next field; losing one would merge two texts and leave the last field empty.
constexpr LauncherTexts english{
    u"Murmur Quill could not restore this feature. Try again, or close the app and reopen it.",
    u"The app update could not finish. Choose Retry to use the downloaded files again, or Cancel to open your "
    u"current version. If the files are damaged, check for updates again in the app.",
    u"Murmur Quill could not start: the system refused to start a thread it needs. Close some apps, then choose "
    u"Retry."};

constexpr LauncherTexts portuguese{
    u"O Murmur Quill n\u00E3o conseguiu restaurar este recurso. Tente novamente ou feche o aplicativo e abra-o "
    u"novamente.",
    u"A atualiza\u00E7\u00E3o do aplicativo n\u00E3o pode ser conclu\u00EDda. Escolha Tentar novamente para usar os "
    u"arquivos baixados ou Cancelar para abrir a vers\u00E3o atual. Se os arquivos estiverem corrompidos, verifique "
    u"se h\u00E1 atualiza\u00E7\u00F5es novamente no aplicativo.",
    u"O Murmur Quill n\u00E3o p\u00F4de iniciar: o sistema recusou iniciar uma thread de que ele precisa. "
    u"Feche alguns aplicativos e escolha Tentar novamente."};

constexpr LauncherTexts chinese{
    u"Murmur Quill\u65E0\u6CD5\u6062\u590D\u6B64\u529F\u80FD\u3002\u8BF7\u91CD\u8BD5\uFF0C\u6216\u5173\u95ED\u5E94"
    u"\u7528\u540E\u91CD\u65B0\u6253\u5F00\u3002",
    u"\u5E94\u7528\u66F4\u65B0\u672A\u80FD\u5B8C\u6210\u3002\u9009\u62E9\u201C\u91CD\u8BD5\u201D\u4EE5\u91CD\u65B0"
    u"\u4F7F\u7528\u5DF2\u4E0B\u8F7D\u7684\u6587\u4EF6\uFF0C\u6216\u9009\u62E9\u201C\u53D6\u6D88\u201D\u6253\u5F00"
    u"\u5F53\u524D\u7248\u672C\u3002\u5982\u679C\u6587\u4EF6\u5DF2\u635F\u574F\uFF0C\u8BF7\u5728\u5E94\u7528\u4E2D"
    u"\u91CD\u65B0\u68C0\u67E5\u66F4\u65B0\u3002",
    u"Murmur Quill\u65E0\u6CD5\u542F\u52A8\uFF1A\u7CFB\u7EDF\u62D2\u7EDD\u542F\u52A8\u5B83\u6240\u9700"
    u"\u7684\u7EBF\u7A0B\u3002\u8BF7\u5173\u95ED\u4E00\u4E9B\u5E94\u7528\uFF0C\u7136\u540E\u9009\u62E9\u201C\u91CD\u8BD5\u201D\u3002"};

}  // namespace

std::string supportedLanguageOf(std::string_view tag) {
  std::string lower;
  for (const char c : tag) {
    // Lowered by hand for ASCII only, so the result does not depend on the locale. An underscore
    // is refused: "pt_BR" gives an empty result.
    const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-')) return {};
    lower.push_back(l);
  }
  std::vector<std::string_view> subtags;
  // The subtags are views into `lower`, which must not change from here on.
  std::string_view rest(lower);
  for (;;) {
    const auto dash = rest.find('-');
    const auto subtag = rest.substr(0, dash);
    // Refuses "", "en-" and "en--US" alike, since each yields an empty subtag.
    if (subtag.empty() || subtag.size() > 8) return {};
    subtags.push_back(subtag);
    // Must come before the prefix is removed: npos + 1 wraps to 0, and the loop would never end.
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  std::string_view script, region;
  for (std::size_t i = 1; i < subtags.size(); ++i) {
    if (subtags[i].size() == 1) break;  // an extension or private use: the rest is not looked at
    if (subtags[i].size() == 4 && script.empty()) script = subtags[i];
    if ((subtags[i].size() == 2 || subtags[i].size() == 3) && region.empty()) region = subtags[i];
  }
  const std::string_view primary = subtags.front();
  if (primary == "en") return "en-US";
  if (primary == "zh") {
    // A script outweighs the region: "zh-Hans-HK" is accepted, "zh-Hant-CN" is not.
    if (script == "hans") return "zh-Hans";
    if (script.empty() && region != "tw" && region != "hk" && region != "mo") return "zh-Hans";
    return {};
  }
  // "pt-PT" is refused, so the search goes on to the user's next language.
  if (primary == "pt" && (region.empty() || region == "br")) return "pt-BR";
  return {};
}

// For example, {"de-DE", "pt-PT", "zh-CN"} gives "zh-Hans".
std::string launcherLanguageFor(const std::vector<std::string>& preferred) {
  for (const auto& tag : preferred) {
    if (auto supported = supportedLanguageOf(tag); !supported.empty()) return supported;
  }
  return "en-US";
}

const LauncherTexts& launcherTextsFor(std::string_view languageTag) {
  // Compares exactly, so it expects the spelling `supportedLanguageOf` returns; "pt-br" would get
  // English.
  if (languageTag == "pt-BR") return portuguese;
  if (languageTag == "zh-Hans") return chinese;
  return english;
}

std::string preferredUiLanguage() {
  // The user's default interface language is the first candidate, before the preferred list.
  std::vector<std::string> candidates;
  if (auto language = platform::sysinfo::defaultUiLanguage()) candidates.push_back(std::move(*language));
  for (auto& language : platform::sysinfo::preferredUiLanguages()) candidates.push_back(std::move(language));
  return launcherLanguageFor(candidates);
}

const LauncherTexts& launcherTexts() { return launcherTextsFor(preferredUiLanguage()); }

}  // namespace murmurquill::launcher
