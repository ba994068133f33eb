/*
 * Turns the command line and some facts about the process into a StartPlan, without starting
 * anything itself. planStart lets scanCommandLine write over the defaults, then settles links and
 * hotkey events, then fills paths that are still empty, and validates last. The order matters,
 * because later defaults depend on earlier results such as systemRuntime and the application
 * folder. A refused start shows in plan.valid, and rejectedArgument can name the first argument
 * that was not understood.
 */
#include "App/NativeShell/Entry/StartOptions.h"

#include "App/NativeShell/SignInCallbacks/AuthCallbackForwarding.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view schemePrefix = u"murmurquill://";
// Both auth-open links are compared as whole strings, so a link with a further parameter is not
// one of them.
constexpr std::u16string_view authOpenTest = u"murmurquill://auth/open?environment=test";
constexpr std::u16string_view authOpenProduction = u"murmurquill://auth/open?environment=production";

// nullopt means that the text could not be converted; the scanner then rejects the option that
// carried it.
std::optional<fs::path> toPath(std::u16string_view value) {
  auto narrow = platform::utf16ToUtf8(value);
  if (!narrow) return std::nullopt;
  return fs::path(*narrow);
}

bool isAbsolute(const fs::path& p) { return !p.empty() && p.is_absolute(); }

}  // namespace

const std::string_view startOptionsUsage =
    "usage: murmurquill [option...] [murmurquill://link]\n"
    "  --validation-root <folder>     the folder of this run's logs and state\n"
    "  --environment <name>           the backend environment: production or test\n"
    "  --murmurquill-environment=<name>\n"
    "  --ui-language <tag>            the language of the interface (also --ui-language=<tag>)\n"
    "  --resources <file>             the strings catalogue\n"
    "  --auth-assets <folder>         the sign-in page's files\n"
    "  --widget-assets <folder>       the floating widget's files\n"
    "  --credential-profile <folder>  the sign-in credentials' folder\n"
    "  --data-directory <folder>      the widget's data folder\n"
    "  --instance-profile <folder>    the instance's profile folder\n"
    "  --protocol-guard <program>     the link watcher, inside the installation\n"
    "  --oauth-callback <link>        a sign-in callback link\n"
    "  --hotkey-event=press|release   the recording shortcut went down or up (a compositor's key\n"
    "                                 binding runs this), handed to the running instance\n"
    "  --print-compositor-bindings    print the compositor's key bindings (sway's bindsym lines) of\n"
    "                                 the default recording shortcut for this program with these\n"
    "                                 options, for a Wayland desktop without a shortcuts service\n"
    "  --smoke, --system-smoke, --missing-runtime, --launch-at-login, --updated\n"
    "  --help, -h                     this text\n"
    "A murmurquill:// link (a shared tone, a sign-in callback) is handed to the running instance.\n"
    "Exit codes: 0 done, 1 a failure while running, 2 a command line or start environment it cannot use.\n";

// Separate from scanCommandLine, which has no case for these two. It looks at each argument by
// itself, even one that the scanner would take as a value: "--resources -h" asks for help.
bool asksForStartUsage(const std::vector<std::u16string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == u"--help" || arguments[i] == u"-h") return true;
  }
  return false;
}

// Writes into options as it goes and carries on after an error, so the options are partly filled
// when it returns false. A repeated path or environment option replaces the earlier value.
// rejected may be null.
bool scanCommandLine(const std::vector<std::u16string>& arguments, NativeShellOptions& options,
                     std::u16string* rejected) {
  bool valid = true;
  const auto reject = [&](const std::u16string& argument) {
    // Keeps the first error only. If that argument was itself empty, the check on valid stops a
    // later one from being named in its place.
    if (rejected && valid && rejected->empty()) *rejected = argument;
    valid = false;
  };
  bool uiLanguageSeen = false;
  auto takeUiLanguage = [&](std::u16string_view tag, const std::u16string& arg) {
    // A second language is an error even when it repeats the first, whichever of the two spellings
    // is used.
    if (uiLanguageSeen) reject(arg);
    uiLanguageSeen = true;
    auto language = commandLineUiLanguage(tag);
    if (!language) {
      reject(arg);
      return;
    }
    options.uiLanguage = *language;
  };
  // A tone share is recognised first, whichever way the link came. Other text from
  // --oauth-callback becomes the callback as it stands. A bare link marks an activation launch,
  // and its text is kept only if it has the callback prefix.
  auto takeLink = [&](const std::u16string& link, bool fromOAuthOption) {
    if (parseToneShareLink(link)) {
      options.toneShareLink = link;
      options.activationLaunch = true;
      return;
    }
    if (fromOAuthOption) {
      options.authCallback = link;
      return;
    }
    options.activationLaunch = true;
    if (link.starts_with(authCallbackPrefix)) options.authCallback = link;
  };

  struct PathOption {
    std::u16string_view name;
    // A pointer to member lets one loop below serve the whole table, so a further path option
    // needs a field and a row.
    fs::path NativeShellOptions::*field;
  };
  const PathOption pathOptions[] = {
      {u"--validation-root", &NativeShellOptions::stateRoot},
      {u"--resources", &NativeShellOptions::stringsFile},
      {u"--auth-assets", &NativeShellOptions::authAssets},
      {u"--credential-profile", &NativeShellOptions::credentialProfile},
      {u"--protocol-guard", &NativeShellOptions::protocolGuard},
      {u"--widget-assets", &NativeShellOptions::widgetAssets},
      {u"--data-directory", &NativeShellOptions::dataDirectory},
      {u"--instance-profile", &NativeShellOptions::instanceProfile},
  };
  struct FlagOption {
    std::u16string_view name;
    bool NativeShellOptions::*field;
  };
  const FlagOption flagOptions[] = {
      {u"--smoke", &NativeShellOptions::smoke},
      {u"--launch-at-login", &NativeShellOptions::launchAtLogin},
      {u"--missing-runtime", &NativeShellOptions::missingRuntime},
      {u"--system-smoke", &NativeShellOptions::systemRuntime},
      {u"--print-compositor-bindings", &NativeShellOptions::printCompositorBindings},
  };

  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::u16string& arg = arguments[i];
    // An option that needs a value but stands last skips the block below and reaches the final
    // reject.
    const bool hasValue = i + 1 < arguments.size();
    bool handled = false;
    for (const auto& f : flagOptions) {
      if (arg == f.name) {
        options.*(f.field) = true;
        handled = true;
      }
    }
    // Accepted without effect, so that a start with this option is not refused.
    if (arg == u"--updated") handled = true;
    if (handled) continue;
    if (hasValue) {
      for (const auto& p : pathOptions) {
        if (arg == p.name) {
          // Takes the next argument whatever it looks like: after "--resources --smoke" the
          // catalogue path is "--smoke" and the smoke flag stays off.
          auto path = toPath(arguments[++i]);
          if (path) {
            options.*(p.field) = *path;
          } else {
            reject(arg);
          }
          handled = true;
          break;
        }
      }
      if (handled) continue;
      if (arg == u"--environment") {
        auto env = platform::utf16ToUtf8(arguments[++i]);
        if (env) {
          options.environment = *env;
        } else {
          reject(arg);
        }
        continue;
      }
      if (arg == u"--ui-language") {
        ++i;
        // Passes the tag as the argument to report, so the message names the tag here and the
        // whole argument in the "=" form.
        takeUiLanguage(arguments[i], arguments[i]);
        continue;
      }
      if (arg == u"--oauth-callback") {
        takeLink(arguments[++i], true);
        continue;
      }
    }
    if (arg.starts_with(u"--ui-language=")) {
      // 14 is the length of "--ui-language="; the numbers 15 and 26 below are likewise the lengths
      // of their prefixes and must change with them.
      takeUiLanguage(std::u16string_view(arg).substr(14), arg);
      continue;
    }
    if (arg.starts_with(u"--hotkey-event=")) {
      const std::u16string event(std::u16string_view(arg).substr(15));
      // One event per start: a second --hotkey-event is rejected, even if it is the same.
      if ((event == u"press" || event == u"release") && options.hotkeyEvent.empty()) {
        options.hotkeyEvent = event;
      } else {
        reject(arg);
      }
      continue;
    }
    if (arg.starts_with(u"--murmurquill-environment=")) {
      auto env = platform::utf16ToUtf8(std::u16string_view(arg).substr(26));
      if (env) {
        options.environment = *env;
      } else {
        reject(arg);
      }
      continue;
    }
    // The length is counted in UTF-16 units. A longer link is not cut but falls through to the
    // reject.
    if (arg.starts_with(schemePrefix) && arg.size() <= maxApplicationLinkUnits) {
      takeLink(arg, false);
      continue;
    }
    reject(arg);
  }
  return valid;
}

// Compares names only and does not read the disk, so symbolic links are not followed. For the
// folder /opt/mq/app, /opt/mq/app/tools/guard gives "tools/guard" and is inside, /opt/mq/app2/x
// gives "../app2/x" and is not, and the folder itself gives "." and is not.
bool isInsideFolder(const fs::path& path, const fs::path& folder) {
  if (!isAbsolute(path) || !isAbsolute(folder)) return false;
  // Without this step app/tools/../guard would keep its ".." and be refused below, although it
  // names app/guard.
  fs::path p = path.lexically_normal();
  fs::path f = folder.lexically_normal();
  auto rel = p.lexically_relative(f);
  if (rel.empty() || rel == ".") return false;
  for (const auto& part : rel) {
    if (part == "..") return false;
  }
  return true;
}

// Options are filled in even for a refused start, so valid must be read before they are used. For
// the environment, an option beats the inherited variable, and an auth-open link may then change
// the result.
StartPlan planStart(const StartInputs& in) {
  StartPlan plan;
  NativeShellOptions& o = plan.options;
  // An empty variable counts as absent and leaves "production".
  if (in.backendEnvironment && !in.backendEnvironment->empty()) o.environment = *in.backendEnvironment;
  bool commandLineValid = scanCommandLine(in.arguments, o, &plan.rejectedArgument);
  // What the installation is configured for (launcher environment, then options) before any
  // link is looked at.
  const std::string configuredEnvironment = o.environment;

  // 4.1
  plan.logToStateRoot = o.smoke || !o.stateRoot.empty();
  // 4.2
  plan.activationText = std::move(o.toneShareLink);
  // A moved-from string has an unspecified value, so it is cleared to make it surely empty; the
  // same goes for authCallback below.
  o.toneShareLink.clear();
  // 4.3 An auth-open link picks the environment it names, but a link never moves an installation
  // onto the test backend unless it is already configured for test: a crafted link must not
  // redirect sign-in of a production installation.
  if (o.authCallback == authOpenTest || o.authCallback == authOpenProduction) {
    const bool wantsTest = o.authCallback == authOpenTest;
    if (!wantsTest) {
      // This direction is open to a link: it also takes an installation configured for test to
      // production for this start.
      o.environment = "production";
    } else if (configuredEnvironment == "test") {
      o.environment = "test";
    }
    plan.activationText = std::move(o.authCallback);
    o.authCallback.clear();
    // Needed for a link that came through --oauth-callback, which did not set this flag.
    o.activationLaunch = true;
  }
  // A hotkey event goes to the running instance as its activation, alone: with a link beside it the
  // start would have to choose which one to hand over.
  if (!o.hotkeyEvent.empty()) {
    // The scanner found nothing wrong in this case, so rejectedArgument stays empty and the
    // general message is the one that fits.
    if (!plan.activationText.empty() || !o.authCallback.empty()) commandLineValid = false;
    plan.activationText = u"murmurquill://hotkey/" + o.hotkeyEvent;
  }
  // 4.4
  plan.applicationFolder = in.imagePath.parent_path();
  const fs::path& app = plan.applicationFolder;
  // 4.5
  if (in.launcherPipe && !in.launcherPipe->empty()) {
    plan.startedByLauncher = true;
    // For an image in /x/versions/1.2/app the three steps up give /x. The launcher path
    // /x/MurmurQuill.exe is set only if the active version is 1.2 too.
    const fs::path root = app.parent_path().parent_path().parent_path();
    if (!o.smoke) {
      const bool layout = app.filename() == "app" && app.parent_path().parent_path().filename() == "versions" &&
                          in.launcherActiveVersion && app.parent_path().filename() == *in.launcherActiveVersion;
      if (layout) o.launcherExecutable = root / "MurmurQuill.exe";
    }
    // Holds for a smoke run as well, so --missing-runtime is refused below for a start by the
    // launcher.
    o.systemRuntime = true;
    // logToStateRoot was settled before this default, so it still tells whether the run is a smoke
    // run or was given a folder.
    if (o.stateRoot.empty()) o.stateRoot = root / "state" / "native-validation";
  }
  // 4.6
  if (!o.smoke) o.systemRuntime = true;
  // 4.7
  if (o.stateRoot.empty()) o.stateRoot = in.defaultInstanceProfileDirectory.parent_path() / "Logs" / "Native";
  // 4.8
  if (o.systemRuntime && o.authAssets.empty()) o.authAssets = app / "auth-renderer";
  // 4.9
  if ((plan.startedByLauncher || !o.smoke) && o.widgetAssets.empty()) o.widgetAssets = app / "widget-renderer";

  // 5. Strings catalogue.
  if (o.stringsFile.empty() || o.uiLanguage) {
    // With a language chosen, a given catalogue lends only its folder: /r/base.json and en-US lead
    // to /r/en-US.json.
    const fs::path folder = o.stringsFile.empty() ? app / "localization" : o.stringsFile.parent_path();
    std::u16string language =
        o.uiLanguage ? *o.uiLanguage
                     : chooseSystemUiLanguage(in.systemUiLanguages ? in.systemUiLanguages() : SystemUiLanguages{});
    const fs::path candidate = folder / (platform::utf16ToUtf8(language).value_or("en-US") + ".json");
    if (o.uiLanguage) {
      o.stringsFile = candidate;
    } else {
      // A system language is only a preference, so a catalogue that is not found, or a missing
      // isRegularFile, leads to English. A language asked for by option is used above without this
      // fallback.
      o.stringsFile = (in.isRegularFile && in.isRegularFile(candidate)) ? candidate : folder / "en-US.json";
    }
  }

  // 6. No development default for the protocol watcher: a program found by a path relative to
  // wherever the executable happens to lie is not started.

  // 7. Validation.
  bool ok = commandLineValid && isAbsolute(o.stateRoot);
  // A start without --smoke has systemRuntime set, so --missing-runtime passes only in a smoke run
  // with neither --system-smoke nor a launcher.
  if (ok && o.systemRuntime) {
    ok = isAbsolute(o.stringsFile) && isAbsolute(o.authAssets) && !o.missingRuntime &&
         (o.environment == "test" || o.environment == "production") &&
         (o.credentialProfile.empty() || isAbsolute(o.credentialProfile));
  }
  // A protocol watcher is started only from the installation's own folder.
  if (ok && !o.protocolGuard.empty()) ok = o.systemRuntime && isInsideFolder(o.protocolGuard, app);
  // Without --smoke, or with a launcher, the default above has filled this path, so it is empty
  // only in a plain smoke run without the option.
  if (ok && !o.widgetAssets.empty()) ok = o.systemRuntime && isAbsolute(o.widgetAssets);
  for (const fs::path* p : {&o.dataDirectory, &o.instanceProfile}) {
    // Both folders depend on the widget's files. A normal start may give --instance-profile alone,
    // thanks to the widget default, but a plain smoke run that gives it is refused.
    if (ok && !p->empty()) ok = !o.widgetAssets.empty() && isAbsolute(*p);
  }
  plan.valid = ok;
  return plan;
}

}  // namespace murmurquill
