// Child processes: one program started in a folder with no input, its
// standard output and error captured, and a time limit counted from the start.
// Nothing the program starts outlives it. Where the system allows, it runs as
// the first process of a PID namespace of its own, and the kernel ends every
// process in there, whatever group or session it made, once the first one
// ends or is killed: when the program exits, when the limit passes, or when
// the waiting coroutine is cancelled (its request went away). Elsewhere the
// program leads a process group of its own, killed at those same moments.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

struct ProgramCall {
  std::string program;  // a path, or a name looked up on the search path
  std::vector<std::string> arguments;
};

// The platform shell running one command line: `/bin/sh -c` (`cmd.exe /d /s /c` on Windows).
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

// How a program is kept from outliving its run, strongest first.
enum class Containment {
  pid_namespace,   // a PID namespace of its own (needs the right to make one)
  user_namespace,  // the same, inside a user namespace that maps only the user's own ids
  process_group,   // a process group of its own; what leaves it (setsid) survives
};

// Whether this system lets the server start a program that way; asked of the
// kernel once per process. A process group is always possible.
bool supported(Containment containment);

// The strongest containment supported here: what run_process uses unless told.
Containment strongest_containment();

// What a contained program sees of the machine (Linux, through bwrap): the
// system's /usr and /etc and the Rust toolchain read-only, the toolchain's
// download caches, a private /tmp, and the workspace. Nothing else of the
// home folder, no session bus or agent socket, and no host loopback.
struct Sandbox {
  std::filesystem::path workspace;  // writable, at its own path
  // Folders of the workspace bound read-only over it; made (empty) first
  // when missing, so that the program cannot make them. (git looks past an
  // empty .git folder, as if it were not there.)
  std::vector<std::filesystem::path> read_only_inside;
  // Folders and files masked wherever a bound folder would show them.
  std::vector<std::filesystem::path> hidden;
  // Values that no environment variable of the program may contain.
  std::vector<std::string> secrets;
  // A network namespace of its own either way: with outgoing access through
  // a user-mode stack that cannot reach the host's loopback, or with its own
  // loopback alone.
  bool network = false;
};

// Whether programs can be run contained here, and whether they can be given
// outgoing network that way too; each found out once per process by starting one.
bool sandbox_supported();
bool sandbox_network_supported();

// Runs `call` in `folder` with no input (/dev/null, NUL), and waits without
// holding a thread until the program has ended and both pipes are closed.
// `containment` is for tests that want a particular one. With `sandbox`, the
// program runs inside it, or does not start when it cannot be made.
boost::asio::awaitable<std::expected<ProcessOutput, ProcessError>> run_process(
    ProgramCall call, std::filesystem::path folder, std::chrono::steady_clock::duration time_limit,
    std::optional<Containment> containment = std::nullopt, std::optional<Sandbox> sandbox = std::nullopt);

}  // namespace qm::platform
