// The Rust check: `cargo check` of the project at the workspace root, its
// compiler messages turned into a short list of locations and texts.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace qm::diagnostics {

inline constexpr std::string_view no_project = "This folder has no Cargo.toml, so there is no Rust check to run.";
inline constexpr std::string_view cargo_missing = "cargo is not available";
inline constexpr std::string_view cargo_timed_out = "cargo check timed out";

enum class Level { error, warning };

struct Diagnostic {
  std::string path;            // as the compiler printed it, relative to the project
  std::size_t line;            // as printed
  std::string message;         // without its level word, at most 240 characters
  Level level = Level::error;  // a line without a level word is an error
  std::size_t column = 0;      // as printed; 0 when the line has none
};

std::string_view level_name(Level level);

struct CheckResult {
  std::vector<Diagnostic> items;  // at most 40, errors first
  std::string output;             // the first 4000 characters of the output, or the no-project sentence
  bool project = true;            // false when the folder has no Cargo.toml: nothing was checked
  bool passed = true;             // cargo exited with 0 and no item is an error
};

// The lines of the form "path:line:column: level: message" (the column may
// be missing) in the compiler's output: the errors in order, then the
// warnings in order, at most 40 in all. The levels are read from every line
// before the list is cut, so warnings never push an error out.
std::vector<Diagnostic> parse_diagnostics(std::string_view output);

// True when some item is an error.
bool has_errors(const std::vector<Diagnostic>& items);

// Checks the project in `workspace` with cargo for at most 90 seconds, inside
// `sandbox` when given: the check runs the project's build scripts. It fails
// when cargo exits with another status than 0 or prints an error; warnings
// alone pass.
boost::asio::awaitable<std::expected<CheckResult, std::string>> run_cargo_check(
    std::filesystem::path workspace, std::optional<platform::Sandbox> sandbox = std::nullopt);

}  // namespace qm::diagnostics
