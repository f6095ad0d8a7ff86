/*
 * Shows a folder-choosing dialog on X11 or Wayland desktops by running zenity or kdialog and
 * reading the path it prints. pick_folder checks for a display, looks the program up on PATH with
 * on_path, then hands it to run_dialog. run_dialog spawns the program with its standard output on
 * a pipe, reads until end of file, waits for the exit and trims trailing line ends. A missing
 * display or program, a failed spawn, a nonzero exit or empty output all answer nothing.
 */
#include "platform/folder_picker.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace qm::platform {

namespace {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string folders(path);
  std::size_t start = 0;
  // Using <= also tries the entry after a trailing ':'; an empty entry joins to a bare name, so
  // the current folder is checked.
  while (start <= folders.size()) {
    auto end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    auto candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a dialog program and answers what it printed when it exits with 0.
std::optional<std::string> run_dialog(std::vector<std::string> arguments) {
  int pipe_ends[2];
  // Both ends close on exec; the dup2 copy onto standard output does not carry that flag, so only
  // it reaches the dialog.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  // The dialog must not inherit the server's sockets.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  // The write end was closed just above, so read reaches end of file once the child exits.
  std::string output;
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_ends[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  // Retries when a signal interrupts the wait, so the child is always reaped.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

}  // namespace

std::optional<std::filesystem::path> pick_folder() {
  // Without either display variable no dialog can appear.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return std::nullopt;
  std::optional<std::string> chosen;
  // zenity is preferred; with neither program found, chosen stays empty.
  if (on_path("zenity"))
    chosen = run_dialog({"zenity", "--file-selection", "--directory"});
  else if (on_path("kdialog"))
    chosen = run_dialog({"kdialog", "--getexistingdirectory"});
  if (!chosen || chosen->empty()) return std::nullopt;
  return std::filesystem::path(*chosen);
}

}  // namespace qm::platform
