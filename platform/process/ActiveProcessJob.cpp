#include "platform/process/ActiveProcessJob.h"

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

namespace murmurquill::platform::process {
namespace {

std::mutex queryMutex;
ScopedActiveProcessQuery::Answer* queryOverride = nullptr;

// Process group and state of /proc/<pid>/stat: the fields after the command's closing parenthesis.
bool readStat(const std::string& pid, char& state, long& group) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  long parent = 0;
  return std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &group) == 3;
}

std::optional<std::uint32_t> countMembers(ProcessId group) {
  if (group == 0) return 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::uint32_t count = 0;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    long pgrp = 0;
    if (!readStat(name, state, pgrp)) continue;  // ended while we looked
    if (pgrp == static_cast<long>(group) && state != 'Z' && state != 'X') ++count;
  }
  ::closedir(proc);
  return count;
}

}  // namespace

bool ActiveProcessJob::assign(ChildProcess& child, int* error) {
  if (!job_.assign(child, error)) return false;
  if (group_ == 0) group_ = child.id();  // the first member leads the group
  return true;
}

std::optional<std::uint32_t> ActiveProcessJob::activeProcessCount() const {
  const auto real = countMembers(group_);
  std::lock_guard lock(queryMutex);
  if (queryOverride != nullptr) return (*queryOverride)(real);
  return real;
}

ScopedActiveProcessQuery::ScopedActiveProcessQuery(Answer answer) {
  std::lock_guard lock(queryMutex);
  queryOverride = new Answer(std::move(answer));
}

ScopedActiveProcessQuery::~ScopedActiveProcessQuery() {
  std::lock_guard lock(queryMutex);
  delete queryOverride;
  queryOverride = nullptr;
}

}  // namespace murmurquill::platform::process
