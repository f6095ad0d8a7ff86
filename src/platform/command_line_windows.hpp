// How process_windows.cpp talks to a Windows program: the one line of text
// the program is started with, and the text of what the command interpreter
// prints. Windows only.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform::win32 {

// Appends one argument as a program built with a C runtime splits it back:
// quoted when it is empty or holds white space or a quote, with the
// backslashes before a quote (and before the closing quote) doubled.
void append_quoted(std::wstring& line, std::wstring_view argument);

// The command line of `program` with `arguments`. The command interpreter
// (cmd.exe) splits its line by rules of its own: its arguments go in as
// written, every other program's are quoted by append_quoted.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// What the command interpreter printed, as UTF-8. Its built-in commands
// (echo, dir, cd) write to a pipe in its console's code page, which for the
// console a program started without a window gets is the OEM code page
// (GetOEMCP): bytes that are valid UTF-8 (ASCII, or what a program of the
// command wrote in UTF-8) are kept as they are, others are taken in
// `code_page`. Bytes that reach `limit` were cut there, perhaps inside a
// character, which is then dropped. The result holds no more than `limit`
// bytes, cut between characters.
std::string console_text(std::string bytes, UINT code_page, std::size_t limit);

}  // namespace qm::platform::win32
