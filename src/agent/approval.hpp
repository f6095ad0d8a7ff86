// What the agent may do without asking: commands, extensions and posts wait
// for the user's word (unless the `approvals` setting is "auto", the command
// starts with a prefix the user always allows, or the user allowed it for
// the chat), Plan mode carries none of them out, and no write of the agent
// may reach .git or the repository's hooks. Writes that steer later runs
// (the rules file, .quillmere/) wait for approval like commands.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tools.hpp"
#include "store/store.hpp"

namespace qm::agent {

// The settings: "ask" (also when unset) or "auto"; and the prefixes
// "Always allow" saved, one a line.
inline constexpr std::string_view approvals_setting = "approvals";
inline constexpr std::string_view allowed_commands_setting = "allowed_commands";

// Whether calls wait for the user's word: the `approvals` setting is not "auto". Blocks.
bool asks_first(const store::Pool& pool);

inline constexpr std::string_view command_not_allowed = "The user did not allow this command.";
inline constexpr std::string_view post_not_allowed = "not allowed";
inline constexpr std::string_view change_not_allowed = "The user did not allow this change.";
inline constexpr std::string_view plan_runs_nothing = "Plan mode does not run commands.";
inline constexpr std::string_view plan_changes_nothing = "Plan mode does not change anything.";
inline constexpr std::string_view git_write_refused = "Quillmere does not let the agent change .git.";
inline constexpr std::string_view hooks_write_refused = "Quillmere does not let the agent change git hooks.";
inline constexpr std::string_view waiting_status = "Waiting for approval";

// Whether `command` starts with `prefix` at a word boundary and holds none
// of the characters that chain, redirect or substitute commands
// (; & | ` $ < > ( ) and line breaks), so nothing can ride on an allowed prefix.
bool prefix_allows(std::string_view command, std::string_view prefix);

// The prefixes of the `allowed_commands` setting: one a line, blank lines left out.
bool allowed_by_prefixes(std::string_view command, std::string_view prefixes);

// The prefix "Always allow" offers: the command's first two words.
std::string first_words(std::string_view command);

// Why a prefix cannot be allowed always, or nothing when it can.
std::optional<std::string_view> prefix_refusal(std::string_view prefix);

// The text a call gets in place of being carried out: in Plan mode, or when
// the user refused it. Nothing when it may go on (after the user's word
// where one is needed). Blocks only on the store and the disk, through the
// blocking pool.
boost::asio::awaitable<std::optional<std::string>> hold_call(RunScope scope, const Tool& tool,
                                                             const boost::json::object& arguments);

// The folder git reads the repository's hooks from when `core.hooksPath`
// names one inside the workspace, as a path relative to it; empty otherwise.
boost::asio::awaitable<std::string> hooks_folder(std::filesystem::path workspace);

// Why the agent may not write the workspace path `relative` at all: a part
// of it is named .git (any case, and as Windows spells the same name), or
// it lies in the hooks folder. Nothing when the write may go on.
std::optional<std::string_view> forbidden_write(std::string_view relative, std::string_view hooks);

// Whether a write to `relative` changes what later runs read: the rules
// file in use (or QUILLMERE.md, which would become it) or .quillmere/.
bool steers_later_runs(const std::filesystem::path& workspace, std::string_view relative);

// Asks the user about a write that steers later runs, showing its diff;
// nothing when it may go on, else the sentence of the refusal.
boost::asio::awaitable<std::optional<std::string>> hold_write(RunScope scope, std::string path, std::string before,
                                                              std::string content);

}  // namespace qm::agent
