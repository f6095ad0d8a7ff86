#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

// Process v2 of Boost 1.81 takes std::filesystem behind this switch, and its
// headers use boost::optional and two type traits without including them.
// This is the one file that includes it, so its header-only form is compiled once.
#define BOOST_PROCESS_USE_STD_FS
#include <boost/optional.hpp>
#include <boost/type_traits/is_constructible.hpp>
#include <boost/type_traits/remove_pointer.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/process_handle.hpp>

#include "platform/blocking.hpp"

namespace qm::platform {

namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using namespace asio::experimental::awaitable_operators;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Pipe = asio::readable_pipe;
using Handle = bp::basic_process_handle<asio::any_io_executor>;

std::string error_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// The spawn's settings, released however the launch ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Both ends of a pipe, [0] to read and [1] to write, closed unless taken.
struct PipeEnds {
  int ends[2] = {-1, -1};
  PipeEnds() = default;
  PipeEnds(const PipeEnds&) = delete;
  PipeEnds& operator=(const PipeEnds&) = delete;
  ~PipeEnds() {
    for (int end : ends)
      if (end != -1) ::close(end);
  }
  bool open() { return ::pipe2(ends, O_CLOEXEC) == 0; }
};

// Starts the child with no input and its output on the two pipes, and gives
// its pid. The child leads a new process group (so a time limit can end
// everything it started), starts in `folder`, keeps no descriptor of the
// server and no signal setting of it. posix_spawn runs nothing of this
// process in the child, unlike fork, which is unsafe while other threads
// may hold a lock. Blocks until the child has started its program; run it on
// the blocking pool.
std::expected<pid_t, std::string> launch(const ProgramCall& call, const std::filesystem::path& folder, Pipe& out,
                                         Pipe& err) {
  std::filesystem::path program = call.program;
  if (call.program.find('/') == std::string::npos) program = bp::environment::find_executable(call.program);
  if (program.empty()) return std::unexpected(error_text(ENOENT));
  std::error_code folder_error;
  if (!std::filesystem::is_directory(folder, folder_error))
    return std::unexpected(folder_error ? folder_error.message() : error_text(ENOTDIR));

  PipeEnds out_pipe, err_pipe;
  if (!out_pipe.open() || !err_pipe.open()) return std::unexpected(error_text(errno));

  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, out_pipe.ends[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&setup.actions, err_pipe.ends[1], STDERR_FILENO);
  ::posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  sigset_t no_signals, all_signals;
  ::sigemptyset(&no_signals);
  ::sigfillset(&all_signals);
  ::posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
  ::posix_spawnattr_setpgroup(&setup.attributes, 0);
  ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  auto arguments = call.arguments;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (int failed = ::posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attributes, argv.data(), environ))
    return std::unexpected(error_text(failed));
  out.assign(std::exchange(out_pipe.ends[0], -1));
  err.assign(std::exchange(err_pipe.ends[0], -1));
  return pid;
}

// Kills the child's whole group unless the run finished, and reaps the child
// unless its wait already did.
struct ChildGuard {
  pid_t pid;
  bool finished = false;
  bool reaped = false;
  ~ChildGuard() {
    if (finished) return;
    ::kill(-pid, SIGKILL);
    if (reaped) return;
    while (::waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
    }
  }
};

struct Drained {
  std::string bytes;
  bp::error_code error;  // stays clear when the output came to its end
};

asio::awaitable<Drained> drain(Pipe& pipe) {
  Drained drained;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    auto [error, size] = co_await pipe.async_read_some(asio::buffer(buffer), use_tuple);
    if (error) {
      if (error != asio::error::eof) drained.error = error;
      co_return std::move(drained);
    }
    drained.bytes.append(buffer.data(), std::min(size, output_keep_bytes - drained.bytes.size()));
  }
}

struct Exit {
  bp::error_code error;
  int status = 0;  // as waitpid gives it
};

asio::awaitable<Exit> wait_exit(Handle& handle, ChildGuard& guard) {
  auto [error, status] = co_await handle.async_wait(use_tuple);
  if (!error) guard.reaped = true;
  co_return Exit{error, status};
}

struct Finished {
  Drained out;
  Drained err;
  Exit exit;
  // Why the wait ended early (it was given up, or failed), if it did.
  bp::error_code error() const { return exit.error ? exit.error : out.error ? out.error : err.error; }
};

asio::awaitable<Finished> collect(Pipe& out, Pipe& err, Handle& handle, ChildGuard& guard) {
  auto all = drain(out) && drain(err) && wait_exit(handle, guard);
  auto [out_drained, err_drained, exit] = co_await std::move(all);
  co_return Finished{std::move(out_drained), std::move(err_drained), exit};
}

int exit_code_of(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

ProgramCall shell_call(std::string command_line) {
#ifdef _WIN32
  return {"cmd", {"/C", std::move(command_line)}};
#else
  return {"/bin/sh", {"-c", std::move(command_line)}};
#endif
}

asio::awaitable<std::expected<ProcessOutput, ProcessError>> run_process(
    ProgramCall call, std::filesystem::path folder, std::chrono::steady_clock::duration time_limit) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor, time_limit);
  Pipe out(executor);
  Pipe err(executor);
  auto start = [&] { return launch(call, folder, out, err); };
  auto started = co_await blocking(std::move(start));
  if (!started) co_return std::unexpected(ProcessError{ProcessFailure::not_started, std::move(started.error())});

  ChildGuard guard{*started};
  Handle handle(executor, *started);
  auto race = collect(out, err, handle, guard) || deadline.async_wait(asio::use_awaitable);
  auto outcome = co_await std::move(race);
  if (outcome.index() == 1) co_return std::unexpected(ProcessError{ProcessFailure::timed_out, std::string()});
  auto& done = std::get<0>(outcome);
  // A wait given up because the request went away ends here too.
  if (auto error = done.error()) co_return std::unexpected(ProcessError{ProcessFailure::wait_failed, error.message()});
  guard.finished = true;
  co_return ProcessOutput{std::move(done.out.bytes), std::move(done.err.bytes), exit_code_of(done.exit.status)};
}

}  // namespace qm::platform
