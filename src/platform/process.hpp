// Child processes: one program started in a folder, its standard output and
// error captured, and a time limit counted from the start. The child leads a
// process group of its own, and the whole group is killed when the limit
// passes or when the waiting coroutine is cancelled (its request went away).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::platform {

struct ProgramCall {
  std::string program;  // a path, or a name looked up on the search path
  std::vector<std::string> arguments;
};

// The platform shell running one command line: `/bin/sh -c` (`cmd /C` on Windows).
ProgramCall shell_call(std::string command_line);

struct ProcessOutput {
  std::string out;    // standard output, as bytes
  std::string err;    // standard error, as bytes
  int exit_code = 0;  // 128 + the signal number when a signal ended the program
};

enum class ProcessFailure { not_started, timed_out, wait_failed };

struct ProcessError {
  ProcessFailure failure;
  std::string message;  // the operating system's text; empty when timed out
};

// Each stream keeps its first bytes up to this size; the rest is read and
// dropped, so a program that prints without end cannot exhaust the memory.
inline constexpr std::size_t output_keep_bytes = 8 << 20;

// Runs `call` in `folder` with standard input inherited, and waits without
// holding a thread until the program has ended and both pipes are closed.
boost::asio::awaitable<std::expected<ProcessOutput, ProcessError>> run_process(
    ProgramCall call, std::filesystem::path folder, std::chrono::steady_clock::duration time_limit);

}  // namespace qm::platform
