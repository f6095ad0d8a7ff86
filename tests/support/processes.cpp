#include "processes.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace qm::test {

namespace {

struct ProcessStat {
  int pid = 0;
  char state = 0;
  int parent = 0;
  int group = 0;
};

// Every process /proc lists, from its "stat" file.
std::vector<ProcessStat> all_processes() {
  std::vector<ProcessStat> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;
    // "pid (name) state ppid pgrp ...", where the name may hold blanks and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    ProcessStat process;
    std::istringstream fields(stat.substr(close + 1));
    if (fields >> process.state >> process.parent >> process.group) {
      process.pid = std::atoi(stat.c_str());
      found.push_back(process);
    }
  }
  return found;
}

}  // namespace

std::vector<int> processes_with(const std::string& marker) {
  std::vector<int> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    // A zombie's command line is empty: it has ended, only its status is left.
    // (A process that ends while it is read fails the read, which the stream's
    // read turns into its state; a stream buffer's iterator would throw.)
    std::ifstream file(entry.path() / "cmdline");
    std::string line;
    char chunk[4096];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) line.append(chunk, file.gcount());
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(marker) != std::string::npos) found.push_back(std::atoi(entry.path().filename().c_str()));
  }
  return found;
}

std::vector<int> child_processes(int parent) {
  std::vector<int> children;
  for (const auto& process : all_processes())
    if (process.parent == parent) children.push_back(process.pid);
  return children;
}

std::vector<std::string> open_descriptors() {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    auto target = std::filesystem::read_symlink(entry.path(), error).string();
    // The descriptor that lists them is gone again once the listing ends.
    if (!error && !target.starts_with("/proc/")) targets.push_back(target);
  }
  std::sort(targets.begin(), targets.end());
  return targets;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace qm::test
