/*
 * Runs cargo check in the workspace and turns its output into a CheckResult. A folder without
 * Cargo.toml returns a result with project false before anything runs. Otherwise the check waits
 * for its turn, runs cargo, turns a failed start or a timeout into a fixed sentence, and parses
 * stdout and stderr together.
 */
#include "diagnostics/diagnostics.hpp"

#include <chrono>

#include "jobs/turns.hpp"
#include "platform/process.hpp"
#include "text/utf8.hpp"

namespace qm::diagnostics {

namespace {

constexpr std::size_t output_chars = 4000;
constexpr std::chrono::seconds time_limit{90};

platform::ProgramCall cargo_check_call() { return {"cargo", {"check", "--message-format=short", "--color", "never"}}; }

}  // namespace

boost::asio::awaitable<std::expected<CheckResult, std::string>> run_cargo_check(
    std::filesystem::path workspace, std::optional<platform::Sandbox> sandbox) {
  std::error_code ignored;
  // The error code is ignored, so a Cargo.toml that cannot be looked at reads as no project.
  if (!std::filesystem::exists(workspace / "Cargo.toml", ignored))
    co_return CheckResult{{}, std::string(no_project), false};
  // One check at a time: checks share the build folder, and each may run
  // the project's build scripts; a second one waits for the first.
  static jobs::Turns checks;
  auto turn = co_await checks.take();
  auto call = cargo_check_call();
  auto run = co_await platform::run_process(std::move(call), std::move(workspace), time_limit, std::nullopt,
                                            std::move(sandbox));
  if (!run) {
    if (run.error().failure == platform::ProcessFailure::not_started)
      co_return std::unexpected(std::string(cargo_missing));
    if (run.error().failure == platform::ProcessFailure::timed_out)
      co_return std::unexpected(std::string(cargo_timed_out));
    co_return std::unexpected(std::move(run.error().message));
  }
  // Stdout comes before stderr, each with invalid UTF-8 replaced, so both the parser and the
  // 4000-character cut see valid text.
  auto joined = text::replace_invalid_utf8(run->out) + text::replace_invalid_utf8(run->err);
  auto items = parse_diagnostics(joined);
  // A nonzero exit fails even when no error line was parsed, and an error item fails even on exit
  // code 0.
  bool passed = run->exit_code == 0 && !has_errors(items);
  co_return CheckResult{std::move(items), std::string(text::take_chars(joined, output_chars)), true, passed};
}

}  // namespace qm::diagnostics
