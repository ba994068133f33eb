// The browser a local run opens addresses with (MURMURQUILL_BROWSER_PROGRAM names it), as the
// desktop's URL opener is run: the address is the only argument, and the exit code answers
// whether the browser took it. It plays the user's part (ScriptedBrowser.h).
// Environment: MURMURQUILL_HTTP_REMAP and MURMURQUILL_HTTP_EXTRA_CA as the application reads them;
// MURMURQUILL_SCRIPTED_BROWSER_APP, the application program callbacks are handed to, and
// MURMURQUILL_SCRIPTED_BROWSER_STATE_ROOT, the state folder that program is started with
// ("--validation-root"). Steps go to MURMURQUILL_SCRIPTED_BROWSER_LOG when set, else to stderr.

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "platform/core/ProgramArguments.h"
#include "platform/http/HttpClient.h"
#include "standins/browser/ScriptedBrowser.h"

int main(int argc, char** argv) {
  using namespace murmurquill;
  const auto arguments = platform::parseProgramArguments(argc, argv,
                                                         {.program = "mq_scripted_browser",
                                                          .usage = "usage: mq_scripted_browser <address>\n",
                                                          .minPlain = 1,
                                                          .maxPlain = 1});
  if (arguments.exitCode) return *arguments.exitCode;
  if (!platform::http::applyNetworkOverridesFromEnvironment()) {
    std::cerr << "scripted browser: bad network overrides\n";
    return 1;
  }
  standins::ScriptedBrowserOptions options;
  if (const char* application = std::getenv("MURMURQUILL_SCRIPTED_BROWSER_APP")) options.application = application;
  if (const char* root = std::getenv("MURMURQUILL_SCRIPTED_BROWSER_STATE_ROOT")) {
    options.arguments = {"--validation-root", root};
  }
  std::ofstream file;
  if (const char* log = std::getenv("MURMURQUILL_SCRIPTED_BROWSER_LOG")) file.open(log, std::ios::app);
  std::ostream& out = file.is_open() ? static_cast<std::ostream&>(file) : std::cerr;
  return standins::runScriptedBrowser(arguments.plain.front(), options, out);
}
