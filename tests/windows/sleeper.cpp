// A program for commands to run in tests of the Windows build: it sleeps,
// and can start a copy of itself first, so that a test sees whether what a
// command started was ended with it. Wine's own ping and timeout need rights
// the tests do not have.
//
//   sleeper.exe SECONDS [--copy COPY_SECONDS] [--marker FILE]
//
// SECONDS, a decimal number (0.5 is half a second), is how long it sleeps.
// --copy first starts a copy of this program that sleeps COPY_SECONDS (with
// FILE.copy as its marker when a marker is given) and prints
// "started copy <process id>" on standard output. The copy inherits no
// handle, so it holds no pipe of the command open.
// --marker writes "woke" to FILE once the sleep is over, so a file that never
// appears shows that the program was ended while it slept.
// It exits with 0, or with 2 and a line on standard error when the arguments
// are not understood.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>

namespace {

int usage() {
  std::fputs("usage: sleeper.exe SECONDS [--copy COPY_SECONDS] [--marker FILE]\n", stderr);
  return 2;
}

std::optional<double> seconds_of(const wchar_t* text) {
  wchar_t* end = nullptr;
  double value = std::wcstod(text, &end);
  if (end == text || *end != L'\0' || !(value >= 0) || value > 24 * 3600) return std::nullopt;
  return value;
}

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

bool start_copy(const std::wstring& seconds, const std::wstring& marker) {
  wchar_t self[MAX_PATH];
  DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::wstring line = quoted(self) + L" " + seconds;
  if (!marker.empty()) line += L" --marker " + quoted(marker + L".copy");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return false;
  std::printf("started copy %lu\n", static_cast<unsigned long>(started.dwProcessId));
  std::fflush(stdout);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
}

bool write_marker(const std::wstring& file) {
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = ::WriteFile(handle, "woke\n", 5, &written, nullptr) && written == 5;
  return ::CloseHandle(handle) && ok;
}

}  // namespace

int main() {
  // The arguments in UTF-16, so that a marker's name may be any name.
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count < 2) return usage();
  auto seconds = seconds_of(arguments[1]);
  if (!seconds) return usage();
  std::optional<std::wstring> copy_seconds;
  std::wstring marker;
  for (int i = 2; i < count; i += 2) {
    std::wstring option = arguments[i];
    if (i + 1 >= count) return usage();
    if (option == L"--copy" && seconds_of(arguments[i + 1]))
      copy_seconds = arguments[i + 1];
    else if (option == L"--marker")
      marker = arguments[i + 1];
    else
      return usage();
  }

  if (copy_seconds && !start_copy(*copy_seconds, marker)) {
    std::fprintf(stderr, "sleeper: could not start a copy (error %lu)\n", ::GetLastError());
    return 1;
  }
  ::Sleep(static_cast<DWORD>(*seconds * 1000));
  if (!marker.empty() && !write_marker(marker)) {
    std::fprintf(stderr, "sleeper: could not write the marker (error %lu)\n", ::GetLastError());
    return 1;
  }
  return 0;
}
