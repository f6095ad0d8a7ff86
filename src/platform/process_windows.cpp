// Child processes on Windows. The program is created suspended, put in a job
// object that the system ends with its last handle (KILL_ON_JOB_CLOSE), and
// only then resumed, so everything it starts is in the job from its first
// instruction. The job is ended when the program exits, when the time limit
// passes, or when the waiting coroutine is cancelled (its request went away);
// closing the server ends it too. What the command interpreter prints comes
// back as UTF-8 (see console_text).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "platform/blocking.hpp"
#include "platform/command_line_windows.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/win32.hpp"
#include "text/utf8.hpp"

namespace qm::platform {

namespace win32 {

// ---------------------------------------------------------------------------
// The command line. Windows hands a program one line of text; programs built
// with a C runtime split it by the runtime's rules, which the quoting below
// undoes. The command interpreter splits its line by rules of its own, so its
// arguments go in as written: shell_call gives it the command text whole.

namespace {

bool is_command_interpreter(const std::filesystem::path& program) {
  return text::ascii_lower(program.filename().string()) == "cmd.exe";
}

// `bytes` without a character cut short at their end: a stream kept up to
// its limit may stop inside one.
std::string_view without_cut_character(std::string_view bytes) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
    auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? bytes.substr(0, bytes.size() - back) : bytes;
  }
  return bytes;
}

}  // namespace

void append_quoted(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line.append(argument);
    return;
  }
  line.push_back(L'"');
  for (auto at = argument.begin();; ++at) {
    std::size_t backslashes = 0;
    while (at != argument.end() && *at == L'\\') {
      ++at;
      ++backslashes;
    }
    if (at == argument.end()) {
      // Doubled, so the closing quote stays a quote.
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*at == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
      line.push_back(L'"');
    } else {
      line.append(backslashes, L'\\');
      line.push_back(*at);
    }
  }
  line.push_back(L'"');
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::wstring line;
  append_quoted(line, program.native());
  bool verbatim = is_command_interpreter(program);
  for (const auto& argument : arguments) {
    line.push_back(L' ');
    if (verbatim)
      line.append(win32::wide(argument));
    else
      append_quoted(line, win32::wide(argument));
  }
  return line;
}

std::string console_text(std::string bytes, UINT code_page, std::size_t limit) {
  if (bytes.size() >= limit) {
    auto whole = without_cut_character(bytes);
    if (whole.size() < bytes.size() && text::is_valid_utf8(whole)) {
      bytes.resize(whole.size());
      return bytes;
    }
  }
  if (bytes.empty() || text::is_valid_utf8(bytes)) return bytes;
  int length = ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return text::replace_invalid_utf8(bytes);
  std::wstring utf16(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), utf16.data(), length);
  std::string text = utf8(utf16);
  if (text.size() > limit) {
    // Cut before the character that crosses the limit.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
  }
  return text;
}

}  // namespace win32

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
using win32::Handle;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Pipe = asio::readable_pipe;
using ExitWatch = asio::windows::object_handle;  // on a process: signalled once it has ended

std::string error_text(int code) { return std::error_code(code, std::generic_category()).message(); }
std::string last_error_text() { return error_text(win32::last_errno()); }

// ---------------------------------------------------------------------------
// Finding the program: a name without a folder is looked up on PATH, with
// the endings PATHEXT lists when it has none. Only programs Windows starts by
// itself are taken (.exe, .com): a batch file runs through the command
// interpreter, whose own splitting the quoting above would not survive.

std::wstring environment(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value != nullptr ? std::wstring(value) : std::wstring();
}

std::vector<std::wstring> split_list(const std::wstring& list) {
  std::vector<std::wstring> items;
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = std::min(list.find(L';', start), list.size());
    std::wstring item = list.substr(start, end - start);
    std::erase(item, L'"');
    if (!item.empty()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

bool is_program_file(const std::filesystem::path& candidate) {
  auto ending = text::ascii_lower(candidate.extension().string());
  if (ending != ".exe" && ending != ".com") return false;
  DWORD attributes = ::GetFileAttributesW(candidate.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
  auto given = path_from_utf8(name);
  std::vector<std::wstring> endings{L""};
  if (!given.has_extension()) {
    auto listed = split_list(environment(L"PATHEXT"));
    endings = listed.empty() ? std::vector<std::wstring>{L".com", L".exe"} : listed;
  }
  auto first_program = [&](const std::filesystem::path& base) -> std::optional<std::filesystem::path> {
    for (const auto& ending : endings) {
      auto candidate = base;
      candidate += ending;
      if (is_program_file(candidate)) return candidate;
    }
    return std::nullopt;
  };
  if (name.find_first_of("/\\:") != std::string::npos) return first_program(given);
  for (const auto& folder : split_list(environment(L"PATH")))
    if (auto found = first_program(std::filesystem::path(folder) / given)) return found;
  return std::nullopt;
}

std::filesystem::path command_interpreter() {
  wchar_t folder[MAX_PATH];
  UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::filesystem::path(L"C:\\Windows\\System32\\cmd.exe");
  return std::filesystem::path(std::wstring(folder, length)) / L"cmd.exe";
}

// ---------------------------------------------------------------------------
// Pipes: the server reads its end with overlapped I/O (as Asio needs); the
// program's end is a plain handle, since programs write their standard
// streams without overlapped structures.

struct PipeEnds {
  Handle read;
  Handle write;  // inheritable
};

std::optional<PipeEnds> open_pipe() {
  static std::atomic<unsigned long> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\quillmere-%lu-%lu-%016llx",
                static_cast<unsigned long>(::GetCurrentProcessId()), ++counter,
                static_cast<unsigned long long>(random()));
  constexpr DWORD buffer_bytes = 64 * 1024;
  PipeEnds ends;
  // The first and only instance of a name no one else may have made.
  ends.read = Handle(::CreateNamedPipeW(
      name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, buffer_bytes, 0, nullptr));
  if (!ends.read.valid()) return std::nullopt;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ends.write = Handle(::CreateFileW(name, GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!ends.write.valid()) return std::nullopt;
  return ends;
}

// The program inherits exactly these handles, not every inheritable one the
// server has open at the moment.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (ready_) ::DeleteProcThreadAttributeList(list());
  }

  LPPROC_THREAD_ATTRIBUTE_LIST prepare() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return nullptr;
    ready_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return nullptr;
    return list();
  }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  bool ready_ = false;
};

// A job whose processes the system ends when its last handle closes, and
// whose crashing processes end at once instead of waiting on an error dialog.
Handle make_job() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.reset();
  return job;
}

// A started program: its job, its process and the read ends of its output.
// Dropping it ends the job, so a run given up at any moment, the launch
// itself included, leaves nothing behind.
class Child {
 public:
  Child(Handle job, Handle process, Handle out, Handle err)
      : job_(std::move(job)), process_(std::move(process)), out_(std::move(out)), err_(std::move(err)) {}
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) = delete;
  ~Child() { end_all(); }

  // Ends every process of the job (closing the job would too, a little later).
  void end_all() {
    if (job_.valid()) ::TerminateJobObject(job_.get(), 1);
  }
  HANDLE process() const { return process_.get(); }
  Handle& out() { return out_; }
  Handle& err() { return err_; }

 private:
  Handle job_;
  Handle process_;
  Handle out_;
  Handle err_;
};

// Handles are made inheritable only inside this lock, and the program is
// given the three it needs by name, so a program started at the same moment
// on another thread never holds another one's pipe open.
std::mutex& launch_lock() {
  static std::mutex lock;
  return lock;
}

// Starts the program and gives it once it runs inside its job. Blocks for
// that long; run it on the blocking pool.
std::expected<Child, std::string> launch(const ProgramCall& call, const std::filesystem::path& folder) {
  auto program = find_program(call.program);
  if (!program) return std::unexpected(error_text(ENOENT));
  std::error_code folder_error;
  if (!std::filesystem::is_directory(folder, folder_error))
    return std::unexpected(folder_error ? error_text(ENOENT) : error_text(ENOTDIR));
  std::wstring line = win32::command_line(*program, call.arguments);

  Handle job = make_job();
  if (!job.valid()) return std::unexpected(last_error_text());

  std::lock_guard hold(launch_lock());
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!input.valid()) return std::unexpected(last_error_text());
  auto out = open_pipe();
  if (!out) return std::unexpected(last_error_text());
  auto err = open_pipe();
  if (!err) return std::unexpected(last_error_text());

  InheritedHandles handles({input.get(), out->write.get(), err->write.get()});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out->write.get();
  startup.StartupInfo.hStdError = err->write.get();
  startup.lpAttributeList = handles.prepare();
  if (startup.lpAttributeList == nullptr) return std::unexpected(last_error_text());

  PROCESS_INFORMATION started{};
  DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
  if (!::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, folder.c_str(),
                        &startup.StartupInfo, &started))
    return std::unexpected(last_error_text());
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    auto text = last_error_text();
    ::TerminateProcess(process.get(), 1);
    return std::unexpected(text);
  }
  Child child(std::move(job), std::move(process), std::move(out->read), std::move(err->read));
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return std::unexpected(last_error_text());
  return child;
}

// Hands a handle to an Asio object, which closes it from then on.
template <class Io>
error_code adopt(Io& io, Handle& handle) {
  error_code error;
  io.assign(handle.get(), error);
  if (!error) handle.release();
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
      // The program's end closed: Windows reports a broken pipe.
      if (error != asio::error::eof && error != asio::error::broken_pipe) drained.error = error;
      co_return std::move(drained);
    }
    drained.bytes.append(buffer.data(), std::min(size, output_keep_bytes - drained.bytes.size()));
  }
}

// Completes when the program's first process has ended, and ends what it
// left in its job. A wait on a process handle knows no cancellation of its
// own in Asio, so the coroutine's cancellation cancels it by hand.
asio::awaitable<error_code> wait_exit(ExitWatch& watch, Child& child) {
  auto cancellation = co_await asio::this_coro::cancellation_state;
  auto slot = cancellation.slot();
  if (slot.is_connected())
    slot.assign([&watch](asio::cancellation_type) {
      error_code ignored;
      watch.cancel(ignored);
    });
  auto [error] = co_await watch.async_wait(use_tuple);
  if (slot.is_connected()) slot.clear();
  if (!error) child.end_all();
  co_return error;
}

struct Finished {
  Drained out;
  Drained err;
  error_code exit;
  // Why the wait ended early (it was given up, or failed), if it did.
  error_code error() const { return exit ? exit : out.error ? out.error : err.error; }
};

asio::awaitable<Finished> collect(Pipe& out, Pipe& err, ExitWatch& watch, Child& child) {
  auto all = drain(out) && drain(err) && wait_exit(watch, child);
  auto [out_drained, err_drained, exit] = co_await std::move(all);
  co_return Finished{std::move(out_drained), std::move(err_drained), exit};
}

}  // namespace

// Every program runs in a job object, which holds whatever it starts, as a
// PID namespace does on Linux; the other two ways are not Windows'.
bool supported(Containment containment) { return containment == Containment::pid_namespace; }

Containment strongest_containment() { return Containment::pid_namespace; }

// Windows offers no view of the file system to put a command in.
bool sandbox_supported() { return false; }
bool sandbox_network_supported() { return false; }

ProgramCall shell_call(std::string command_line) {
  // /d: no AutoRun commands from the registry; /s /c: the text between the
  // first and the last quote is the command, exactly as given.
  std::vector<std::string> arguments{"/d", "/s", "/c", "\"" + command_line + "\""};
  return {command_interpreter().string(), std::move(arguments)};
}

asio::awaitable<std::expected<ProcessOutput, ProcessError>> run_process(ProgramCall call, std::filesystem::path folder,
                                                                        std::chrono::steady_clock::duration time_limit,
                                                                        std::optional<Containment>,
                                                                        std::optional<Sandbox> sandbox) {
  if (sandbox)
    co_return std::unexpected(ProcessError{ProcessFailure::not_started, "commands cannot be contained on Windows"});
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor, time_limit);
  auto start = [&] { return launch(call, folder); };
  auto launched = co_await blocking(std::move(start));
  if (!launched) co_return std::unexpected(ProcessError{ProcessFailure::not_started, std::move(launched.error())});
  // The child belongs to this frame from here: a cancellation that came
  // during the launch ends the next co_await, and the child with it.
  Child& child = *launched;

  Pipe out(executor);
  Pipe err(executor);
  ExitWatch watch(executor);
  error_code adopted = adopt(out, child.out());
  if (!adopted) adopted = adopt(err, child.err());
  if (!adopted) {
    // The watch closes its own copy of the process handle.
    HANDLE copy = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), child.process(), ::GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0))
      watch.assign(copy, adopted);
    else
      adopted = error_code(static_cast<int>(::GetLastError()), asio::error::get_system_category());
    if (adopted && copy != nullptr) ::CloseHandle(copy);
  }
  if (adopted) co_return std::unexpected(ProcessError{ProcessFailure::wait_failed, adopted.message()});

  auto race = collect(out, err, watch, child) || deadline.async_wait(asio::use_awaitable);
  auto outcome = co_await std::move(race);
  if (outcome.index() == 1) co_return std::unexpected(ProcessError{ProcessFailure::timed_out, std::string()});
  auto& done = std::get<0>(outcome);
  // A wait given up because the request went away ends here too.
  if (auto error = done.error()) co_return std::unexpected(ProcessError{ProcessFailure::wait_failed, error.message()});
  DWORD code = 0;
  if (!::GetExitCodeProcess(child.process(), &code))
    co_return std::unexpected(ProcessError{ProcessFailure::wait_failed, last_error_text()});
  ProcessOutput output{std::move(done.out.bytes), std::move(done.err.bytes),
                       // Exit codes are 32-bit words; NTSTATUS codes of a crash read as negative numbers.
                       static_cast<int>(static_cast<std::int32_t>(code))};
  if (win32::is_command_interpreter(path_from_utf8(call.program))) {
    output.out = win32::console_text(std::move(output.out), ::GetOEMCP(), output_keep_bytes);
    output.err = win32::console_text(std::move(output.err), ::GetOEMCP(), output_keep_bytes);
  }
  co_return output;
}

}  // namespace qm::platform
