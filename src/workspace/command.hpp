// The guarded shell command of the command box and the agent: the guard that
// refuses empty, long, multi-line and destructive commands, and the runner
// that gives what the command printed, with its exit code, as one text.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace qm::workspace {

inline constexpr std::string_view command_empty = "command is empty";
inline constexpr std::string_view command_too_long = "use one short command";
inline constexpr std::string_view command_blocked = "that command is blocked";
inline constexpr std::string_view command_timed_out = "stopped after 20 seconds";

// Nothing when `command` may run, else the message that refuses it.
std::optional<std::string_view> check_command(std::string_view command);

// Runs `command`, exactly as given, with the platform shell in `workspace`
// for at most 20 seconds, inside `sandbox` when given. Gives its output ending
// in "(exit N)", cut to 4000 characters, or the message of the guard, of the
// time limit or of the system.
boost::asio::awaitable<std::expected<std::string, std::string>> run_command(
    std::filesystem::path workspace, std::string command, std::optional<platform::Sandbox> sandbox = std::nullopt);

// {"ok": true, "output": the output} or {"ok": false, "output": the message}.
boost::json::object command_reply(const std::expected<std::string, std::string>& result);

}  // namespace qm::workspace
