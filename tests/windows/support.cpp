/*
 * Implements the shared Windows test helpers. Each works through wide paths and the Win32 calls
 * directly: temporary folders named by process, counter and tick, environment variables put back
 * on destruction, whole-file writes and reads through handles, process counts from a Toolhelp
 * snapshot, polling, and a barrier over the blocking pool. The only state shared between calls is
 * the atomic counter of folder names.
 */
#include "support.hpp"

#include <tlhelp32.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/blocking.hpp"
#include "platform/win32.hpp"
#include "support/blocking_pool.hpp"

namespace qm::test {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::wstring_view name) {
  static std::atomic<unsigned> count{0};
  wchar_t base[MAX_PATH + 1];
  DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
  // GetTempPathW returns the length without the terminator, or the size it would need when the
  // buffer is too small, so a length above MAX_PATH means the path did not fit.
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary folder");
  // Each attempt takes a new number from the process-wide counter, so folders made in one process
  // differ in name. Only ERROR_ALREADY_EXISTS leads to another of the 100 attempts; any other
  // failure ends the loop and throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = fs::path(std::wstring(base, length)) /
                     (std::wstring(name) + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(++count) + L"-" + std::to_wstring(::GetTickCount64() % 100000));
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("could not make a temporary folder");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Windows refuses to delete a read-only file, so attributes are cleared before remove_all.
  // Errors are swallowed so the destructor cannot throw.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::wstring name, std::optional<std::wstring> value) : name_(std::move(name)) {
  // saved_ stays empty when the variable was unset, so the destructor removes it instead of
  // setting it.
  if (const wchar_t* old = ::_wgetenv(name_.c_str())) saved_ = old;
  // An empty value removes the variable from both copies.
  ::_wputenv_s(name_.c_str(), value ? value->c_str() : L"");
}

ScopedEnv::~ScopedEnv() { ::_wputenv_s(name_.c_str(), saved_ ? saved_->c_str() : L""); }

void put_file(const fs::path& file, std::string_view bytes) {
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("could not write " + utf8(file.native()));
  DWORD written = 0;
  bool ok =
      ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  ::CloseHandle(handle);
  if (!ok) throw std::runtime_error("could not write " + utf8(file.native()));
}

std::optional<std::string> file_bytes(const fs::path& file) {
  // The wide sharing lets it read a file another handle holds open for writing or deletion. An
  // empty file gives an empty string, not nullopt.
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  ::CloseHandle(handle);
  return bytes;
}

fs::path helper(std::wstring_view name) {
  wchar_t self[MAX_PATH];
  DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, length)).parent_path() / name;
}

int processes_named(std::wstring_view name) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // -1 tells a failed snapshot apart from no matching process.
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (bool more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
    if (::CompareStringOrdinal(entry.szExeFile, -1, name.data(), static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
      ++count;
  ::CloseHandle(snapshot);
  return count;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the limit, so it runs at least once; with the 10 s default and
  // 20 ms pauses that is about 500 checks.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A barrier of a mutex and a condition variable: std::latch of this
// toolchain's library waits without futexes on Windows, and was seen to miss
// its last arrival under Wine and wait for ever.
void wait_for_blocking_pool() {
  struct Barrier {
    std::mutex lock;
    std::condition_variable all_in;
    int arrived = 0;
  };
  // Shared ownership keeps the barrier alive for pool tasks still waking after this thread
  // returns.
  auto barrier = std::make_shared<Barrier>();
  auto arrive_and_wait = [barrier] {
    std::unique_lock hold(barrier->lock);
    if (++barrier->arrived == platform::blocking_threads) barrier->all_in.notify_all();
    barrier->all_in.wait(hold, [&] { return barrier->arrived >= platform::blocking_threads; });
  };
  // Each task blocks until all have arrived, so this returns only when every pool thread is inside
  // one of them at once.
  for (int i = 0; i < platform::blocking_threads; ++i) boost::asio::post(platform::blocking_pool(), arrive_and_wait);
  std::unique_lock hold(barrier->lock);
  barrier->all_in.wait(hold, [&] { return barrier->arrived >= platform::blocking_threads; });
}

std::string utf8(std::wstring_view text) { return platform::win32::utf8(text); }

}  // namespace qm::test
