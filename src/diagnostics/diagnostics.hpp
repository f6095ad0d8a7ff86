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

struct Diagnostic {
  std::string path;     // as the compiler printed it, relative to the project
  std::size_t line;     // as printed
  std::string message;  // without its level word, at most 240 characters
};

struct CheckResult {
  std::vector<Diagnostic> items;  // at most 40
  std::string output;             // the first 4000 characters of the output, or the no-project sentence
  bool project = true;            // false when the folder has no Cargo.toml: nothing was checked
};

// The first 40 lines of the form "path:line:column: level: message" (the
// column may be missing) in the compiler's output, in order.
std::vector<Diagnostic> parse_diagnostics(std::string_view output);

// Checks the project in `workspace` with cargo for at most 90 seconds, inside
// `sandbox` when given: the check runs the project's build scripts.
// Errors and warnings are not told apart, and cargo's exit status is not looked at.
boost::asio::awaitable<std::expected<CheckResult, std::string>> run_cargo_check(
    std::filesystem::path workspace, std::optional<platform::Sandbox> sandbox = std::nullopt);

}  // namespace qm::diagnostics
