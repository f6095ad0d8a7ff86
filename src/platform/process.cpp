#include "platform/process.hpp"

#include <linux/close_range.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

// Process v2 of Boost 1.81 takes std::filesystem behind this switch, and its
// headers use boost::optional and two type traits without including them.
// This is the one file that includes it, so its header-only form is compiled once.
#define BOOST_PROCESS_USE_STD_FS
#include <boost/optional.hpp>
#include <boost/type_traits/is_constructible.hpp>
#include <boost/type_traits/remove_pointer.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/posix/default_launcher.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/process_handle.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>

#include "platform/blocking.hpp"

namespace qm::platform {

namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using namespace asio::experimental::awaitable_operators;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Pipe = asio::readable_pipe;
using Handle = bp::basic_process_handle<asio::any_io_executor>;

// Runs in the child between fork and exec: the child leads a new process
// group, and every descriptor of the server closes on exec. (The launcher's
// own sweep leaves those below its pipe open, the listening socket among them.)
struct OwnGroup {
  bp::error_code on_exec_setup(bp::posix::default_launcher&, const std::filesystem::path&, const char* const*) {
    if (::setpgid(0, 0) == -1) return bp::error_code(errno, bp::system_category());
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    return {};
  }
};

// The launcher announces its fork to the context of the executor it is given,
// which is not safe while other threads run that context. Launches therefore
// go through a context of their own that nothing runs, one at a time.
struct LaunchContext {
  std::mutex mutex;
  asio::io_context context;
};

LaunchContext& launch_context() {
  static LaunchContext shared;
  return shared;
}

std::string error_text(std::errc code) { return std::make_error_code(code).message(); }

// Starts the child with its output on the two pipes and gives its pid.
// Blocks until the child has started its program; run it on the blocking pool.
std::expected<pid_t, std::string> launch(const ProgramCall& call, const std::filesystem::path& folder, Pipe& out,
                                         Pipe& err) {
  std::filesystem::path program = call.program;
  if (call.program.find('/') == std::string::npos) program = bp::environment::find_executable(call.program);
  if (program.empty()) return std::unexpected(error_text(std::errc::no_such_file_or_directory));
  // A child that fails before its program runs would wind down through the
  // server's exit handlers, so a missing folder is caught here.
  std::error_code folder_error;
  if (!std::filesystem::is_directory(folder, folder_error))
    return std::unexpected(folder_error ? folder_error.message() : error_text(std::errc::not_a_directory));

  auto& shared = launch_context();
  std::lock_guard lock(shared.mutex);
  bp::posix::default_launcher launcher;
  bp::error_code error;
  auto child = launcher(shared.context.get_executor(), error, program, call.arguments, OwnGroup{},
                        bp::process_stdio{{}, out, err}, bp::process_start_dir{folder});
  if (error) {
    // The child never reached its program; it is ended and reaped here.
    if (launcher.pid > 0) {
      ::kill(launcher.pid, SIGKILL);
      ::waitpid(launcher.pid, nullptr, 0);
    }
    return std::unexpected(error.message());
  }
  pid_t pid = child.id();
  child.detach();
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
