// Prints each of its arguments, as the C runtime split its command line, on
// a line of its own between brackets, in UTF-8: "[a b]\n". Tests of the
// Windows build run it to see how a command line they built comes apart.
#include <windows.h>

#include <string>

int wmain(int count, wchar_t** arguments) {
  std::wstring lines;
  for (int i = 1; i < count; ++i) lines += L"[" + std::wstring(arguments[i]) + L"]\n";
  std::string bytes;
  if (!lines.empty()) {
    int length =
        ::WideCharToMultiByte(CP_UTF8, 0, lines.data(), static_cast<int>(lines.size()), nullptr, 0, nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(length));
    ::WideCharToMultiByte(CP_UTF8, 0, lines.data(), static_cast<int>(lines.size()), bytes.data(), length, nullptr,
                          nullptr);
  }
  DWORD written = 0;
  return ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
                 written == bytes.size()
             ? 0
             : 1;
}
