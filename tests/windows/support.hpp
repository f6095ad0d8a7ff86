// What the Windows tests share: temporary folders, environment variables set
// for a test, files read and written by their wide names, the helper
// programs beside the test program, and the processes running one of them.
// Windows only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qm::test {

// A fresh folder under the temporary folder, removed with everything in it
// (read-only files too). `name` may hold any characters.
class TempFolder {
 public:
  explicit TempFolder(std::wstring_view name = L"qm-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An environment variable set (or removed, for nothing) for the life of a
// test, in the C library's copy and the system's, then put back.
class ScopedEnv {
 public:
  ScopedEnv(std::wstring name, std::optional<std::wstring> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> saved_;
};

void put_file(const std::filesystem::path& file, std::string_view bytes);
// The file's bytes, read through a handle of their own; nothing when it cannot be opened.
std::optional<std::string> file_bytes(const std::filesystem::path& file);

// A helper program built beside the test program (sleeper.exe, print_args.exe).
std::filesystem::path helper(std::wstring_view name);

// How many processes run the program file named `name` (a file name only).
int processes_named(std::wstring_view name);

// Polls `condition` until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

// UTF-8 of a wide text, for messages and comparisons.
std::string utf8(std::wstring_view text);

}  // namespace qm::test
