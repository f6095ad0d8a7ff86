/*
 * Guards and runs one shell command for the command box and the agent. check_command looks at the
 * trimmed text and refuses it when it is empty, over 180 bytes, has a line break, or contains a
 * blocked fragment. run_command applies that guard again, runs the shell in the workspace with a
 * 20-second limit and an optional sandbox, and folds standard output, standard error and the exit
 * code into one text. command_reply puts either outcome into the JSON shape the routes send.
 */
#include "workspace/command.hpp"

#include <array>
#include <chrono>

#include "platform/process.hpp"
#include "text/utf8.hpp"

namespace qm::workspace {

namespace {

// Counted in bytes of the trimmed command, not characters, so text with multibyte characters
// reaches the limit sooner.
constexpr std::size_t command_bytes = 180;
// The cut is applied last, after the exit line is added, so "(exit N)" shows only when the whole
// text fits in 4000 characters.
constexpr std::size_t output_chars = 4000;
// Matches the "stopped after 20 seconds" message in command_timed_out, so changing one means
// changing the other.
constexpr std::chrono::seconds time_limit{20};

// Searched for in the lower-cased command, anywhere, without word boundaries.
constexpr std::array<std::string_view, 17> blocked_fragments = {
    "shutdown", "restart-computer", "format ",     "del /s",     "erase /s",     "rmdir /s",
    "rd /s",    "rm -rf",           "rm -fr",      "reg delete", "cipher /w",    "diskpart",
    "mkfs",     "dd if=",           "remove-item", "clear-disk", "format-volume"};

// Example: out "a", err "warn\n", exit 1 gives "a", then "a\n", then "a\nwarn", then
// "a\nwarn\n(exit 1)"; empty out and err with exit 0 give just "(exit 0)".
std::string combined_output(const platform::ProcessOutput& run) {
  // Both streams are made valid UTF-8 first, so take_chars counts characters on real text and the
  // JSON reply holds text.
  std::string result = text::replace_invalid_utf8(run.out);
  std::string err = text::replace_invalid_utf8(run.err);
  // Standard error that is only white space is left out entirely.
  if (!text::trim(err).empty()) {
    if (!result.empty() && !result.ends_with('\n')) result.push_back('\n');
    result.append(text::trim_end(err));
  }
  if (!result.empty() && !result.ends_with('\n')) result.push_back('\n');
  result += "(exit " + std::to_string(run.exit_code) + ")";
  return std::string(text::take_chars(result, output_chars));
}

}  // namespace

std::optional<std::string_view> check_command(std::string_view command) {
  auto trimmed = text::trim(command);
  if (trimmed.empty()) return command_empty;
  // A carriage return or line feed anywhere gets the same message as an over-long command.
  if (trimmed.size() > command_bytes || trimmed.find_first_of("\r\n") != std::string_view::npos)
    return command_too_long;
  auto lower = text::ascii_lower(trimmed);
  // For example, "reformat a" is refused because it contains "format ".
  for (auto fragment : blocked_fragments)
    if (lower.find(fragment) != std::string::npos) return command_blocked;
  return std::nullopt;
}

boost::asio::awaitable<std::expected<std::string, std::string>> run_command(std::filesystem::path workspace,
                                                                            std::string command,
                                                                            std::optional<platform::Sandbox> sandbox) {
  // The guard runs here too, so a caller that never called check_command still gets the refusal.
  if (auto refusal = check_command(command)) co_return std::unexpected(std::string(*refusal));
  auto call = platform::shell_call(std::move(command));
  auto run = co_await platform::run_process(std::move(call), std::move(workspace), time_limit, std::nullopt,
                                            std::move(sandbox));
  if (run) co_return combined_output(*run);
  // Only a timeout becomes the fixed message; any other failure passes on the platform's own
  // message.
  if (run.error().failure == platform::ProcessFailure::timed_out)
    co_return std::unexpected(std::string(command_timed_out));
  co_return std::unexpected(std::move(run.error().message));
}

boost::json::object command_reply(const std::expected<std::string, std::string>& result) {
  // Both outcomes use the "output" key, so a client reads one field and uses "ok" to tell success
  // from refusal.
  return {{"ok", result.has_value()}, {"output", result ? *result : result.error()}};
}

}  // namespace qm::workspace
