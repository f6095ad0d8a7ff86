#include "app_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

extern char** environ;

namespace qm::test {

namespace {

// The first line the child prints, or "" when it ends first.
std::string first_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

}  // namespace

AppProcess::AppProcess(const std::filesystem::path& home) {
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  // The test's own sockets (fakes, clients) are not close-on-exec: the
  // program must not keep a copy of any of them open.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::string program = QM_SERVE_HOME;
  std::string folder = home.string();
  char* arguments[] = {program.data(), folder.data(), nullptr};
  int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  input_ = input[1];
  auto port = failed == 0 ? first_line(output[0]) : std::string();
  ::close(output[0]);
  if (port.empty()) {
    kill();
    throw std::runtime_error("serve_home did not start on " + folder);
  }
  port_ = static_cast<std::uint16_t>(std::stoi(port));
}

AppProcess::~AppProcess() { kill(); }

void AppProcess::kill() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) == -1 && errno == EINTR) {
  }
  pid_ = -1;
}

namespace {

long status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  return -1;
}

}  // namespace

long AppProcess::resident_kib() const { return status_kib(pid_, "VmRSS:"); }

long AppProcess::peak_resident_kib() const { return status_kib(pid_, "VmHWM:"); }

void AppProcess::reset_peak() const {
  // The kernel sets the peak back to the current resident size on a "5".
  std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";
}

}  // namespace qm::test
