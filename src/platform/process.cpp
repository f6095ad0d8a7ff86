#include "platform/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

// Process v2 of Boost 1.81 takes std::filesystem behind this switch, and its
// headers use boost::optional and two type traits without including them.
// This is the one file that includes it, so its header-only form is compiled once.
#define BOOST_PROCESS_USE_STD_FS
#include <boost/optional.hpp>
#include <boost/type_traits/is_constructible.hpp>
#include <boost/type_traits/remove_pointer.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/process/v2/environment.hpp>

#include "platform/blocking.hpp"

namespace qm::platform {

namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Pipe = asio::readable_pipe;
using ExitWatch = asio::posix::stream_descriptor;  // on a pidfd: readable once the program has ended

std::string error_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// A descriptor owned here, closed unless released.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The numbers a child may be handed descriptors at beyond the standard three.
constexpr int first_passed_fd = STDERR_FILENO + 1;
constexpr int passed_fds = 2;

// Moves a new descriptor above the standard three and the passed ones, so
// that the child's moves onto those numbers never overwrite one it has yet
// to move (a server started with a standard stream closed hands out those
// numbers first).
bool lift(Fd& fd) {
  if (fd.get() < 0) return false;
  if (fd.get() >= first_passed_fd + passed_fds) return true;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, first_passed_fd + passed_fds);
  if (moved < 0) return false;
  fd = Fd(moved);
  return true;
}

struct PipeEnds {
  Fd read;
  Fd write;
};

bool open_pipe(PipeEnds& ends) {
  int pair[2];
  if (::pipe2(pair, O_CLOEXEC) != 0) return false;
  ends.read = Fd(pair[0]);
  ends.write = Fd(pair[1]);
  return lift(ends.read) && lift(ends.write);
}

// The one-line maps of a user namespace that let the program act as the user
// who started the server, and as no one else.
struct IdMaps {
  char uid[32];
  int uid_length;
  char gid[32];
  int gid_length;
};

IdMaps own_id_maps() {
  IdMaps maps;
  maps.uid_length = std::snprintf(maps.uid, sizeof maps.uid, "%u %u 1\n", ::geteuid(), ::geteuid());
  maps.gid_length = std::snprintf(maps.gid, sizeof maps.gid, "%u %u 1\n", ::getegid(), ::getegid());
  return maps;
}

std::uint64_t clone_flags(Containment containment) {
  switch (containment) {
    case Containment::pid_namespace: return CLONE_NEWPID;
    case Containment::user_namespace: return CLONE_NEWUSER | CLONE_NEWPID;
    case Containment::process_group: break;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The child's side, from clone to exec. It runs in a copy of a server with
// other threads, any of which may have held a lock (the allocator's, the C
// library's) at the moment of the copy. So it only calls the kernel, on data
// prepared before the copy: no allocation, no lock, no C library state but errno.

[[noreturn]] void leave(int code) {
  ::syscall(SYS_exit_group, code);
  __builtin_unreachable();
}

bool write_file(const char* path, const char* text, long length) {
  long fd = ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  long written = ::syscall(SYS_write, fd, text, length);
  int error = errno;
  ::syscall(SYS_close, fd);
  errno = written < 0 ? error : EIO;
  return written == length;
}

// A new user namespace maps no ids until it is told; setgroups must be
// refused before an unprivileged process may write the group map.
bool map_own_ids(const IdMaps& maps) {
  return write_file("/proc/self/setgroups", "deny", 4) && write_file("/proc/self/uid_map", maps.uid, maps.uid_length) &&
         write_file("/proc/self/gid_map", maps.gid, maps.gid_length);
}

struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* folder;
  int input;               // /dev/null
  int output;              // the write end of the output pipe
  int error;               // the write end of the error pipe
  int report;              // closes on exec; carries errno when a step before it fails
  const IdMaps* id_maps;   // set in a new user namespace
  int passed[passed_fds];  // given to the program as 3 and 4 when not -1
};

[[noreturn]] void fail(int report) {
  int code = errno;
  ::syscall(SYS_write, report, &code, sizeof code);
  leave(127);
}

[[noreturn]] void become_program(const ChildPlan& plan) {
  if (plan.id_maps && !map_own_ids(*plan.id_maps)) fail(plan.report);
  if (::syscall(SYS_setpgid, 0, 0) != 0) fail(plan.report);
  // A server killed outright cannot end its programs, so the kernel does: the
  // program gets SIGKILL when the thread that started it ends, and the
  // server's threads live as long as the server.
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail(plan.report);
  // Every source is above 2 (see lift), so no move overwrites another.
  if (::syscall(SYS_dup3, plan.input, STDIN_FILENO, 0) < 0) fail(plan.report);
  if (::syscall(SYS_dup3, plan.output, STDOUT_FILENO, 0) < 0) fail(plan.report);
  if (::syscall(SYS_dup3, plan.error, STDERR_FILENO, 0) < 0) fail(plan.report);
  int kept = first_passed_fd;
  for (int fd : plan.passed)
    if (fd >= 0 && ::syscall(SYS_dup3, fd, kept++, 0) < 0) fail(plan.report);
  if (::syscall(SYS_chdir, plan.folder) != 0) fail(plan.report);
  // Every other descriptor of the server closes on exec, the report pipe with them.
  ::syscall(SYS_close_range, kept, ~0U, CLOSE_RANGE_CLOEXEC);
  // The program gets default signal actions and an empty mask, whatever the
  // server ignores or blocks. (The kernel's sigaction of SIG_DFL is all zeros.)
  const unsigned long default_action[8] = {};
  for (int signal = 1; signal <= 64; ++signal) ::syscall(SYS_rt_sigaction, signal, default_action, nullptr, 8);
  const unsigned long no_signals = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, sizeof no_signals);
  ::syscall(SYS_execve, plan.program, plan.argv, plan.envp);
  fail(plan.report);
}

// The kernel's struct clone_args, in its first size, which every kernel with clone3 takes.
struct CloneArgs {
  std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls;
};

// Starts a child through clone3 (a new namespace and a pidfd at once) and runs
// `in_child` there, which must end in exec or exit. Signals are blocked across
// the copy, so no handler of the server ever runs in the child. Answers the
// pid, or -1 with errno set.
template <class InChild>
pid_t start_child(std::uint64_t flags, int* pidfd, const InChild& in_child) {
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  CloneArgs args{};
  args.flags = flags | (pidfd ? CLONE_PIDFD : 0);
  args.pidfd = reinterpret_cast<std::uintptr_t>(pidfd);
  args.exit_signal = SIGCHLD;
  long pid = ::syscall(SYS_clone3, &args, sizeof args);
#if defined(__x86_64__) || defined(__aarch64__)
  // Some container filters answer clone3 with ENOSYS so that callers fall
  // back to clone, which takes the pidfd's place as its third argument here.
  if (pid == -1 && errno == ENOSYS) pid = ::syscall(SYS_clone, args.flags | SIGCHLD, 0, pidfd, 0, 0);
#endif
  if (pid == 0) {
    in_child();
    leave(127);
  }
  int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return static_cast<pid_t>(pid);
}
// ---------------------------------------------------------------------------

int reap_pid(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return status;
}

// Whether a child can be started with this containment, namespaces and maps included.
bool can_start(Containment containment) {
  const IdMaps maps = own_id_maps();
  const IdMaps* id_maps = containment == Containment::user_namespace ? &maps : nullptr;
  pid_t pid = start_child(clone_flags(containment), nullptr, [id_maps] { leave(id_maps && !map_own_ids(*id_maps)); });
  if (pid < 0) return false;
  int status = reap_pid(pid);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A started program: its pid, a pidfd, and the read ends of its output.
// Dropping it unreaped kills the program's group, and with its first process
// the namespace it heads, then reaps it: a run given up at any moment, the
// launch itself included, leaves nothing behind.
class Child {
 public:
  Child(pid_t pid, Fd pidfd, Fd out, Fd err)
      : pid_(pid), pidfd_(std::move(pidfd)), out_(std::move(out)), err_(std::move(err)) {}
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        pidfd_(std::move(other.pidfd_)),
        out_(std::move(other.out_)),
        err_(std::move(other.err_)) {}
  Child& operator=(Child&&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    // The first process is not reaped yet, so its number still names its group.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap_pid(pid_);
  }

  pid_t pid() const { return pid_; }
  Fd& pidfd() { return pidfd_; }
  Fd& out() { return out_; }
  Fd& err() { return err_; }
  int reap() { return reap_pid(std::exchange(pid_, -1)); }

 private:
  pid_t pid_;
  Fd pidfd_;
  Fd out_;
  Fd err_;
};

// What a launch may give the program beyond the server's own environment.
struct LaunchExtras {
  char* const* envp = nullptr;        // the server's environment when null
  int passed[passed_fds] = {-1, -1};  // descriptors handed over as 3 and 4, in order
};

// Starts the program and gives it once its exec has succeeded. Blocks for
// that long; run it on the blocking pool.
std::expected<Child, std::string> launch(const ProgramCall& call, const std::filesystem::path& folder,
                                         Containment containment, const LaunchExtras& extras = {}) {
  std::filesystem::path program = call.program;
  if (call.program.find('/') == std::string::npos) program = bp::environment::find_executable(call.program);
  if (program.empty()) return std::unexpected(error_text(ENOENT));
  std::error_code folder_error;
  if (!std::filesystem::is_directory(folder, folder_error))
    return std::unexpected(folder_error ? folder_error.message() : error_text(ENOTDIR));

  std::string program_text = program.string();
  std::vector<std::string> arguments = call.arguments;
  std::vector<char*> argv{program_text.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  Fd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  PipeEnds out, err, report;
  if (!lift(input) || !open_pipe(out) || !open_pipe(err) || !open_pipe(report))
    return std::unexpected(error_text(errno));
  const IdMaps maps = own_id_maps();
  const ChildPlan plan{.program = program_text.c_str(),
                       .argv = argv.data(),
                       .envp = extras.envp ? extras.envp : environ,
                       .folder = folder.c_str(),
                       .input = input.get(),
                       .output = out.write.get(),
                       .error = err.write.get(),
                       .report = report.write.get(),
                       .id_maps = containment == Containment::user_namespace ? &maps : nullptr,
                       .passed = {extras.passed[0], extras.passed[1]}};
  int pidfd = -1;
  pid_t pid = start_child(clone_flags(containment), &pidfd, [&plan] { become_program(plan); });
  if (pid < 0) return std::unexpected(error_text(errno));
  Child child(pid, Fd(pidfd), std::move(out.read), std::move(err.read));

  // With the child's ends closed here, the report pipe ends at its exec.
  input.reset();
  out.write.reset();
  err.write.reset();
  report.write.reset();
  int code = 0;
  ssize_t got;
  while ((got = ::read(report.read.get(), &code, sizeof code)) == -1 && errno == EINTR) {
  }
  if (got == 0) return child;
  if (got == -1) return std::unexpected(error_text(errno));
  child.reap();  // it exits by itself once it has reported
  return std::unexpected(error_text(code));
}

// ---------------------------------------------------------------------------
// Containment through bwrap: the program runs in a mount namespace that shows
// only what the Sandbox allows, in PID, IPC and network namespaces of its own.

namespace fs = std::filesystem;

fs::path canonical_or_empty(const fs::path& path) {
  std::error_code error;
  auto found = fs::canonical(path, error);
  return error ? fs::path() : found;
}

// Whether `path` is `folder` or lies beneath it; both absolute and canonical.
bool within(const fs::path& path, const fs::path& folder) {
  auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The Rust toolchain as this process finds it: the folders of `cargo` and
// `rustc` on the search path, and the cargo and rustup homes its environment
// names (or the default ones in the home folder), whose download caches a
// build may fill.
struct Toolchain {
  std::vector<fs::path> read_only;
  std::vector<fs::path> writable;
  std::vector<fs::path> hidden;          // the registry credentials
  std::vector<std::string> environment;  // CARGO_HOME and RUSTUP_HOME, named explicitly
};

fs::path tool_home(const char* variable, std::string_view default_name) {
  auto named = environment_value(variable);
  if (!named.empty()) return canonical_or_empty(named);
  auto home = environment_value("HOME");
  if (home.empty()) return {};
  return canonical_or_empty(fs::path(home) / default_name);
}

Toolchain find_toolchain() {
  Toolchain toolchain;
  auto add = [&toolchain](const fs::path& folder) {
    if (!folder.empty() &&
        std::find(toolchain.read_only.begin(), toolchain.read_only.end(), folder) == toolchain.read_only.end())
      toolchain.read_only.push_back(folder);
  };
  for (const char* tool : {"cargo", "rustc"}) {
    fs::path found = bp::environment::find_executable(tool);
    if (found.empty()) continue;
    add(canonical_or_empty(found.parent_path()));
    add(canonical_or_empty(found).parent_path());
  }
  if (auto cargo_home = tool_home("CARGO_HOME", ".cargo"); !cargo_home.empty()) {
    add(cargo_home);
    for (const char* cache : {"registry", "git"}) {
      std::error_code ignored;
      fs::create_directories(cargo_home / cache, ignored);
      if (fs::is_directory(cargo_home / cache, ignored)) toolchain.writable.push_back(cargo_home / cache);
    }
    toolchain.hidden.push_back(cargo_home / "credentials.toml");
    toolchain.hidden.push_back(cargo_home / "credentials");
    toolchain.environment.push_back("CARGO_HOME=" + cargo_home.string());
  }
  if (auto rustup_home = tool_home("RUSTUP_HOME", ".rustup"); !rustup_home.empty()) {
    add(rustup_home);
    toolchain.environment.push_back("RUSTUP_HOME=" + rustup_home.string());
  }
  return toolchain;
}

// Variables that lead out of the sandbox (agent and bus sockets) or that it sets itself.
constexpr std::string_view dropped_variables[] = {"SSH_AUTH_SOCK",   "GPG_AGENT_INFO", "DBUS_SESSION_BUS_ADDRESS",
                                                  "XDG_RUNTIME_DIR", "HOME",           "TMPDIR",
                                                  "CARGO_HOME",      "RUSTUP_HOME"};

std::vector<std::string> contained_environment(const Sandbox& sandbox, const Toolchain& toolchain) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto name = text.substr(0, text.find('='));
    auto value = text.substr(std::min(text.size(), name.size() + 1));
    bool dropped =
        std::find(std::begin(dropped_variables), std::end(dropped_variables), name) != std::end(dropped_variables);
    for (const auto& secret : sandbox.secrets)
      if (!secret.empty() && value.find(secret) != std::string_view::npos) dropped = true;
    if (!dropped) environment.emplace_back(text);
  }
  environment.emplace_back("HOME=/tmp");
  environment.emplace_back("TMPDIR=/tmp");
  environment.insert(environment.end(), toolchain.environment.begin(), toolchain.environment.end());
  return environment;
}

struct SandboxPlan {
  ProgramCall call;  // bwrap with its arguments, the program's after them
  std::vector<std::string> environment;
};

// With a network, the program waits inside the sandbox until its network is
// ready: a shell there writes a line to descriptor 3 once bwrap has set the
// namespaces up (its own loopback included), then reads one from descriptor 4
// before it becomes the program.
constexpr std::string_view network_handshake = R"(echo >&3 && exec 3>&- && read -r _ <&4 && exec 4<&- "$@")";

// The bwrap call that runs `call` in `folder` inside `sandbox`.
std::expected<SandboxPlan, std::string> sandbox_plan(const ProgramCall& call, const fs::path& folder,
                                                     const Sandbox& sandbox) {
  auto workspace = canonical_or_empty(sandbox.workspace);
  auto inside = canonical_or_empty(folder);
  // The program as the server finds it, so that one outside the system's
  // folders (in the home, say) is there inside too, and a missing one does
  // not start, as outside.
  fs::path program = call.program;
  if (call.program.find('/') == std::string::npos) program = bp::environment::find_executable(call.program);
  auto program_folder = canonical_or_empty(program).parent_path();
  if (workspace.empty() || inside.empty() || program_folder.empty()) return std::unexpected(error_text(ENOENT));
  SandboxPlan plan;
  auto& arguments = plan.call.arguments;
  plan.call.program = "bwrap";
  auto add = [&arguments](std::initializer_list<std::string_view> words) {
    for (auto word : words) arguments.emplace_back(word);
  };
  auto bind = [&arguments](std::string_view how, const fs::path& path) {
    arguments.emplace_back(how);
    arguments.push_back(path.string());
    arguments.push_back(path.string());
  };
  add({"--die-with-parent", "--new-session", "--unshare-pid", "--unshare-net", "--unshare-ipc", "--unshare-uts",
       "--unshare-cgroup-try"});
  bind("--ro-bind", "/usr");
  std::error_code error;
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    if (fs::is_symlink(top, error))
      add({"--symlink", fs::read_symlink(top, error).string(), top});
    else if (fs::is_directory(top, error))
      bind("--ro-bind", top);
  }
  bind("--ro-bind", "/etc");
  add({"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
  // After /tmp, since a workspace may lie there.
  bind("--bind", workspace);
  std::vector<fs::path> shown{workspace};
  auto toolchain = find_toolchain();
  auto read_only = toolchain.read_only;
  read_only.push_back(program_folder);
  for (const auto& path : read_only) {
    if (within(path, "/usr") ||
        std::any_of(shown.begin(), shown.end(), [&](auto& bound) { return within(path, bound); }))
      continue;
    bind("--ro-bind", path);
    shown.push_back(path);
  }
  for (const auto& path : toolchain.writable) bind("--bind", path);
  // Later binds cover earlier ones: these go over the writable workspace.
  for (const auto& name : sandbox.read_only_inside) {
    auto path = workspace / name;
    if (!fs::exists(fs::symlink_status(path, error)) && !fs::create_directory(path, error))
      return std::unexpected("cannot make " + path.string());
    bind("--ro-bind", path);
  }
  std::vector<fs::path> hidden = sandbox.hidden;
  hidden.insert(hidden.end(), toolchain.hidden.begin(), toolchain.hidden.end());
  for (const auto& path : hidden) {
    auto found = canonical_or_empty(path);
    if (found.empty()) continue;
    // A workspace in there would show what no mask can cover.
    if (within(workspace, found)) return std::unexpected("commands cannot run inside " + found.string());
    auto shows = [&found](const fs::path& bound) { return within(found, bound) && !within(bound, found); };
    if (std::none_of(shown.begin(), shown.end(), shows)) continue;
    if (fs::is_directory(found, error))
      add({"--tmpfs", found.string(), "--remount-ro", found.string()});
    else
      add({"--ro-bind", "/dev/null", found.string()});
  }
  add({"--chdir", inside.string(), "--"});
  if (sandbox.network) add({"/bin/sh", "-c", network_handshake, "sh"});
  arguments.push_back(program.string());
  arguments.insert(arguments.end(), call.arguments.begin(), call.arguments.end());
  plan.environment = contained_environment(sandbox, toolchain);
  return plan;
}

// Whether a byte came on `fd` before its writers all closed it.
bool got_byte(int fd) {
  char byte = 0;
  ssize_t got;
  while ((got = ::read(fd, &byte, 1)) == -1 && errno == EINTR) {
  }
  return got == 1;
}

// The pid, as this process sees it, of the one child of `parent`: bwrap's
// first process inside the namespaces it made.
std::optional<pid_t> only_child_of(pid_t parent) {
  std::optional<pid_t> found;
  std::error_code error;
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    auto name = entry->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* status = std::fopen((entry->path() / "status").c_str(), "re");
    if (status == nullptr) continue;
    char line[256];
    long parent_pid = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::sscanf(line, "PPid: %ld", &parent_pid) == 1) break;
    std::fclose(status);
    if (parent_pid != parent) continue;
    if (found) return std::nullopt;
    found = static_cast<pid_t>(std::stol(name));
  }
  return found;
}

// A program started, with the network stack that serves it inside a
// sandbox. Dropping it ends the program, then its network.
struct Started {
  std::optional<Child> network;
  Child program;
};

// Gives the sandboxed program the user-mode network stack: its namespace gets
// a tap device with an address, a route and a resolver, and no way to the
// host's loopback. Blocks until the stack is ready.
std::expected<Child, std::string> start_network(pid_t program) {
  PipeEnds ready;
  if (!open_pipe(ready)) return std::unexpected(error_text(errno));
  LaunchExtras extras;
  extras.passed[0] = ready.write.get();
  ProgramCall call{
      "slirp4netns",
      {"--configure", "--mtu=65520", "--disable-host-loopback", "--ready-fd=3", std::to_string(program), "tap0"}};
  auto network = launch(call, "/", Containment::process_group, extras);
  ready.write.reset();
  if (!network) return std::unexpected("the network could not start: " + network.error());
  if (!got_byte(ready.read.get())) return std::unexpected(std::string("the network could not start"));
  return std::move(*network);
}

std::expected<Started, std::string> launch_contained(const ProgramCall& call, const fs::path& folder,
                                                     Containment containment, const Sandbox& sandbox) {
  auto plan = sandbox_plan(call, folder, sandbox);
  if (!plan) return std::unexpected(std::move(plan.error()));
  std::vector<char*> envp;
  for (auto& entry : plan->environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  LaunchExtras extras{.envp = envp.data()};
  PipeEnds inside_ready, go;
  if (sandbox.network) {
    if (!open_pipe(inside_ready) || !open_pipe(go)) return std::unexpected(error_text(errno));
    extras.passed[0] = inside_ready.write.get();
    extras.passed[1] = go.read.get();
  }
  auto program = launch(plan->call, folder, containment, extras);
  if (!program) return std::unexpected(std::move(program.error()));
  Started started{std::nullopt, std::move(*program)};
  if (!sandbox.network) return started;
  // The read end of `go` stays open here too, so that the write below
  // cannot raise SIGPIPE however early the program ended.
  inside_ready.write.reset();
  if (!got_byte(inside_ready.read.get())) return std::unexpected(std::string("the sandbox could not start"));
  auto inner = only_child_of(started.program.pid());
  if (!inner) return std::unexpected(std::string("the sandbox could not start"));
  auto network = start_network(*inner);
  if (!network) return std::unexpected(std::move(network.error()));
  started.network.emplace(std::move(*network));
  if (::write(go.write.get(), "\n", 1) != 1) return std::unexpected(error_text(errno));
  return started;
}

// Whether a program can be started in such a sandbox here, found out with `true`.
bool can_contain(bool network) {
  Sandbox sandbox{.workspace = fs::temp_directory_path(), .network = network};
  auto started = launch_contained({"true", {}}, sandbox.workspace, strongest_containment(), sandbox);
  if (!started) return false;
  started->program.out().reset();
  started->program.err().reset();
  int status = started->program.reap();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
// ---------------------------------------------------------------------------

// Hands a descriptor to an Asio object, which closes it from then on.
template <class Io>
error_code adopt(Io& io, Fd& fd) {
  error_code error;
  io.assign(fd.get(), error);
  if (!error) fd.release();
  return error;
}

struct Drained {
  std::string bytes;
  error_code error;  // stays clear when the output came to its end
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

// Completes when the program's first process has ended, and kills what it
// leaves in its group. That process is not reaped yet, so its number cannot
// have gone to a new group. (In a namespace the kernel has ended the rest.)
asio::awaitable<error_code> wait_exit(ExitWatch& watch, pid_t group) {
  auto [error] = co_await watch.async_wait(ExitWatch::wait_read, use_tuple);
  if (!error) ::kill(-group, SIGKILL);
  co_return error;
}

struct Finished {
  Drained out;
  Drained err;
  error_code exit;
  // Why the wait ended early (it was given up, or failed), if it did.
  error_code error() const { return exit ? exit : out.error ? out.error : err.error; }
};

asio::awaitable<Finished> collect(Pipe& out, Pipe& err, ExitWatch& watch, pid_t group) {
  auto all = drain(out) && drain(err) && wait_exit(watch, group);
  auto [out_drained, err_drained, exit] = co_await std::move(all);
  co_return Finished{std::move(out_drained), std::move(err_drained), exit};
}

int exit_code_of(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

bool supported(Containment containment) {
  switch (containment) {
    case Containment::pid_namespace: {
      static const bool works = can_start(Containment::pid_namespace);
      return works;
    }
    case Containment::user_namespace: {
      static const bool works = can_start(Containment::user_namespace);
      return works;
    }
    case Containment::process_group: break;
  }
  return true;
}

Containment strongest_containment() {
  for (auto containment : {Containment::pid_namespace, Containment::user_namespace})
    if (supported(containment)) return containment;
  return Containment::process_group;
}

bool sandbox_supported() {
  static const bool works = can_contain(false);
  return works;
}

bool sandbox_network_supported() {
  static const bool works = sandbox_supported() && can_contain(true);
  return works;
}

ProgramCall shell_call(std::string command_line) { return {"/bin/sh", {"-c", std::move(command_line)}}; }

asio::awaitable<std::expected<ProcessOutput, ProcessError>> run_process(ProgramCall call, std::filesystem::path folder,
                                                                        std::chrono::steady_clock::duration time_limit,
                                                                        std::optional<Containment> containment,
                                                                        std::optional<Sandbox> sandbox) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor, time_limit);
  auto start = [&]() -> std::expected<Started, std::string> {
    auto how = containment ? *containment : strongest_containment();
    if (sandbox) return launch_contained(call, folder, how, *sandbox);
    auto program = launch(call, folder, how);
    if (!program) return std::unexpected(std::move(program.error()));
    return Started{std::nullopt, std::move(*program)};
  };
  auto launched = co_await blocking(std::move(start));
  if (!launched) co_return std::unexpected(ProcessError{ProcessFailure::not_started, std::move(launched.error())});
  // The child belongs to this frame from here: a cancellation that came
  // during the launch ends the next co_await, and the child with it (and
  // the sandbox's network after it).
  Child& child = launched->program;

  Pipe out(executor);
  Pipe err(executor);
  ExitWatch watch(executor);
  error_code adopted = adopt(out, child.out());
  if (!adopted) adopted = adopt(err, child.err());
  if (!adopted) adopted = adopt(watch, child.pidfd());
  if (adopted) co_return std::unexpected(ProcessError{ProcessFailure::wait_failed, adopted.message()});

  auto race = collect(out, err, watch, child.pid()) || deadline.async_wait(asio::use_awaitable);
  auto outcome = co_await std::move(race);
  if (outcome.index() == 1) co_return std::unexpected(ProcessError{ProcessFailure::timed_out, std::string()});
  auto& done = std::get<0>(outcome);
  // A wait given up because the request went away ends here too.
  if (auto error = done.error()) co_return std::unexpected(ProcessError{ProcessFailure::wait_failed, error.message()});
  int status = child.reap();
  co_return ProcessOutput{std::move(done.out.bytes), std::move(done.err.bytes), exit_code_of(status)};
}

}  // namespace qm::platform
