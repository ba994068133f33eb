// Signs files for a local installation run with a signer made for the run: a fresh root and one
// code-signing leaf, so the online installer, the full setup stand-in and what it installs carry
// the same signer and the run trusts only that root.
// Usage: mq_standin_signing --root <root.pem to write> <file>...   (each file is signed in place)

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/crypto/CodeSigningTestSupport.h"

int main(int argc, char** argv) {
  namespace signing = murmurquill::platform::crypto::test_signing;
  namespace crypto = murmurquill::platform::crypto;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && arguments[0] == "--help") {
    std::printf(
        "usage: mq_standin_signing --root <root.pem to write> <file>...\n"
        "Makes a signer for this run, writes its root certificate and signs each file in place.\n");
    return 0;
  }
  if (arguments.size() < 3 || arguments[0] != "--root") {
    std::fprintf(stderr,
                 "mq_standin_signing: expected --root <root.pem> and at least one file, not \"%s\" (see --help)\n",
                 arguments.empty() ? "" : arguments[0].c_str());
    return 2;
  }
  try {
    // A name of its own: the run also trusts the update feed's root beside this one.
    signing::TestSigningAuthority authority("MurmurQuill Run Launcher Signing Root");
    const auto signer = authority.issue(
        {std::string(crypto::codeSigningUsage), std::string(crypto::identityUsagePrefix) + "7.1"}, -3600, 7 * 86400);
    std::FILE* root = std::fopen(arguments[1].c_str(), "wb");
    if (!root) throw std::runtime_error("cannot write " + arguments[1]);
    const std::string pem = authority.rootPem();
    std::fwrite(pem.data(), 1, pem.size(), root);
    std::fclose(root);
    for (std::size_t i = 2; i < arguments.size(); ++i) {
      signing::writeSigned(arguments[i], signing::readTestFile(arguments[i]), signer);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mq_standin_signing: %s\n", e.what());
    return 1;
  }
  return 0;
}
