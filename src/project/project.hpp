// The project's own files in the workspace: the rules file that the agent
// reads as project rules, and the extensions file that names commands the
// user and the agent run by name. Both are read afresh on every call, through
// the workspace's text access; the readers block.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace qm::project {

inline constexpr std::string_view rules_file = "QUILLMERE.md";
// Read in the rules file's place when the workspace has none: the name many
// coding tools share.
inline constexpr std::string_view shared_rules_file = "AGENTS.md";
inline constexpr std::string_view extensions_file = ".quillmere/extensions.json";
inline constexpr std::string_view extension_missing = "That extension is not in .quillmere/extensions.json.";

struct Extension {
  std::string name;         // trimmed, not blank
  std::string command;      // trimmed, not blank
  std::string description;  // trimmed; empty when absent or not a string
};

// The file the rules come from: QUILLMERE.md, or AGENTS.md when only that
// one exists; QUILLMERE.md when there is neither, for a first save.
std::string_view rules_path(const std::filesystem::path& workspace);

// The rules text of that file; empty when it is missing, too large or not text.
std::string read_rules(const std::filesystem::path& workspace);

// The first 20 usable extensions of an extensions file's text, in file
// order; none when the text is not a JSON array.
std::vector<Extension> parse_extensions(std::string_view text);

// The extensions of the workspace's file; none when it is missing or unreadable.
std::vector<Extension> read_extensions(const std::filesystem::path& workspace);

// Runs the first extension named exactly `name` as a guarded command, inside
// `sandbox` when given, and gives its output, or the message of the lookup,
// the guard or the run.
boost::asio::awaitable<std::expected<std::string, std::string>> run_extension(
    std::filesystem::path workspace, std::string name, std::optional<platform::Sandbox> sandbox = std::nullopt);

}  // namespace qm::project
