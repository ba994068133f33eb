// Serves the backend REST stand-in on loopback until SIGINT or SIGTERM.
// Usage: mq_backend_standin --state-dir <folder> [--tls] [--token <accepted token>]... [--entry <json>]...
//        [--business-token-key <PEM file>] [--sign-in-ticket-key <file>] [--browser-account <user id>]
// With --business-token-key only business tokens signed with that key (and the --token values)
// are accepted as bearers (BackendRestStandin.h). With --sign-in-ticket-key the desktop sign-in
// tickets are signed with the key in that file (the sign-in stand-in's "desktop-ticket-key"), so
// the sign-in stand-in accepts them; --browser-account is the account the browser is signed in to
// on the desktop sign-in page (StandinDesktopAttempts.h).
// --dictionary-mapping "<spoken>=<written>" and --dictionary-word <word> give every account that
// entry in its personal dictionary (StandinDictionaryBackend.h).
// --dictation-records <file> counts the dictations the speech-to-text stand-in records in that
// file (its own --dictation-records) in each account's home summary and tone counts, read again
// at every request (DictationRecords.h).
// With --tls it answers https for the loopback names and the production and test API hosts and
// writes the test authority's certificate to "ca.pem" in the state folder.

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "standins/backend/BackendRestStandin.h"
#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/signin/SignInTicket.h"

int main(int argc, char** argv) {
  using namespace murmurquill::standins;
  blockTerminationSignals();
  const auto arguments = parseStandinArguments(
      argc, argv, "mq_backend_standin",
      "usage: mq_backend_standin --state-dir <folder> [--tls] [--token <accepted token>]... [--entry <json>]...\n"
      "         [--business-token-key <PEM file>] [--sign-in-ticket-key <file>] [--browser-account <user id>]\n"
      "         [--dictionary-mapping <spoken>=<written>]... [--dictionary-word <word>]...\n"
      "         [--dictation-records <file>]\n",
      {{"--tls"},
       {"--token", true},
       {"--entry", true},
       {"--business-token-key", true},
       {"--sign-in-ticket-key", true},
       {"--browser-account", true},
       {"--dictionary-mapping", true},
       {"--dictionary-word", true},
       {"--dictation-records", true}});
  if (arguments.exitCode) return *arguments.exitCode;
  const bool tls = arguments.has("--tls");
  std::vector<std::string> tokens = arguments.values("--token");
  const std::vector<std::string> entries = arguments.values("--entry");
  const std::optional<std::string> businessTokenKey = arguments.value("--business-token-key");
  const std::optional<std::string> ticketKey = arguments.value("--sign-in-ticket-key");
  const std::string browserAccount = arguments.value("--browser-account").value_or("");
  const std::vector<std::string> mappings = arguments.values("--dictionary-mapping");
  for (const auto& mapping : mappings) {
    const std::size_t equals = mapping.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == mapping.size()) {
      std::cerr << "mq_backend_standin: --dictionary-mapping needs <spoken>=<written>, got \"" << mapping << "\"\n";
      return 2;
    }
  }
  try {
    BackendRestStandin::Options options;
    const std::unique_ptr<TestCertificateAuthority> authority = makeStandinTls(tls, options);
    if (businessTokenKey) {
      std::ifstream in(*businessTokenKey, std::ios::binary);
      std::ostringstream pem;
      pem << in.rdbuf();
      if (!in || pem.str().empty()) throw std::runtime_error("cannot read the business token key");
      options.businessTokens.emplace().publicKeyPem = pem.str();
    }
    BackendRestStandin standin(options);
    if (ticketKey) standin.desktopAttempts().setSignInTicketKey(readSignInTicketKey(*ticketKey));
    standin.desktopAttempts().setBrowserAccount(browserAccount);
    for (auto& token : tokens) standin.acceptToken(std::move(token));
    for (const auto& entry : entries) standin.putEntry(entry);
    for (const auto& mapping : mappings) {
      const std::size_t equals = mapping.find('=');
      standin.dictionary().seedMapping(mapping.substr(0, equals), mapping.substr(equals + 1));
    }
    for (const auto& word : arguments.values("--dictionary-word")) standin.dictionary().seedWord(word);
    if (const auto records = arguments.value("--dictation-records")) {
      standin.countDictationsFrom(std::make_shared<DictationRecords>(*records));
    }
    publishStandin(*arguments.value("--state-dir"), standin.server(), authority.get());
    waitForTermination();
  } catch (const std::exception& error) {
    std::cerr << "backend stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
