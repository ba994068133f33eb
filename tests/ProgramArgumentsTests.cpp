// Every program of the tree, run as a user would: "--help" prints the usage on stdout and exits 0
// without doing anything else (a server must not start serving); an option it does not know is
// named on stderr and ends it with exit code 2. Every script under scripts/ answers "--help" with
// its usage and exit code 0 before it installs or builds anything.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `command` with no input and a bound of 60 s (a program that starts serving instead of
// answering is killed and shows as exit code 124).
ProgramRun runCommand(const std::string& command) {
  const fs::path scratch = fs::temp_directory_path() / ("mq-program-arguments-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  const fs::path out = scratch / "out", err = scratch / "err";
  const std::string line =
      "timeout -k 5 60 " + command + " </dev/null >" + quoted(out.string()) + " 2>" + quoted(err.string());
  const int status = std::system(line.c_str());
  ProgramRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readAll(out);
  run.err = readAll(err);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return run;
}

std::vector<std::pair<std::string, std::string>> programs() {
  std::vector<std::pair<std::string, std::string>> all;
  std::istringstream list(MQ_PROGRAM_PATHS);
  std::string entry;
  while (std::getline(list, entry, '|')) {
    const auto equals = entry.find('=');
    if (equals != std::string::npos) all.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return all;
}

// One test per program, so each runs on its own (a sanitizer build starts a program in about a
// second).
class EveryProgram : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(EveryProgram, AnswersHelpAndRefusesAnUnknownOption) {
  const auto& [name, path] = GetParam();
  struct Case {
    std::string argument;
    int exitCode;
  };
  const Case cases[] = {{"--help", 0}, {"--bogus-option", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(name + " " + c.argument);
    const ProgramRun run = runCommand(quoted(path) + " " + c.argument);
    EXPECT_EQ(run.exitCode, c.exitCode) << "stdout: " << run.out << "\nstderr: " << run.err;
    if (c.exitCode == 0) {
      EXPECT_NE(run.out.find("usage: "), std::string::npos) << run.out;
      EXPECT_NE(run.out.find(name), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.err.find(c.argument), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Built, EveryProgram, testing::ValuesIn(programs()),
                         [](const testing::TestParamInfo<std::pair<std::string, std::string>>& info) {
                           return info.param.first;
                         });

TEST(EveryScript, AnswersHelp) {
  std::size_t scripts = 0;
  for (const auto& entry : fs::directory_iterator(MQ_SCRIPTS_FOLDER)) {
    if (!entry.is_regular_file()) continue;
    const fs::path& path = entry.path();
    if ((fs::status(path).permissions() & fs::perms::owner_exec) == fs::perms::none) continue;
    ++scripts;
    SCOPED_TRACE(path.filename().string());
    const ProgramRun run = runCommand(quoted(path.string()) + " --help");
    EXPECT_EQ(run.exitCode, 0) << "stdout: " << run.out << "\nstderr: " << run.err;
    EXPECT_NE(run.out.find("scripts/" + path.filename().string()), std::string::npos) << run.out;
  }
  EXPECT_GT(scripts, 0u);
}

}  // namespace
