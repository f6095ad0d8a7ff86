// The app in a child process (serve_home) on an ephemeral loopback port with
// a home folder of the test's choosing, for tests that kill it with SIGKILL
// or read its resident memory from outside.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "http_client.hpp"

namespace qm::test {

class AppProcess {
 public:
  // Starts the app on `home` and waits until it listens.
  explicit AppProcess(const std::filesystem::path& home);
  // Ends the app at once if it still runs.
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  HttpClient client() const { return HttpClient(port_); }
  pid_t pid() const { return pid_; }

  // SIGKILL, then waits until the process is gone.
  void kill();

  // The process's resident memory (VmRSS), in KiB.
  long resident_kib() const;
  // The most resident memory the process has had (VmHWM), in KiB, since it
  // started or since the last reset_peak.
  long peak_resident_kib() const;
  void reset_peak() const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;  // the app's standard input; closing it ends the app
  std::uint16_t port_ = 0;
};

}  // namespace qm::test
