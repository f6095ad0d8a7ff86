/*
 * Runs one git or gh program through the platform process layer with a 45-second limit. A failure
 * to start or a timeout becomes a short message, and any run that finishes, whatever its exit
 * code, becomes a ProgramReport. The standard output is decoded once and kept twice: whole in
 * `out`, and trimmed inside the capped report text that report_of builds together with standard
 * error.
 */
#include <chrono>

#include "gitops/gitops.hpp"
#include "platform/process.hpp"
#include "text/utf8.hpp"

namespace qm::gitops {

namespace {

constexpr std::chrono::seconds time_limit{45};
constexpr std::size_t report_chars = 8000;

std::string report_of(const platform::ProcessOutput& run, const std::string& out) {
  std::string report(text::trim(out));
  auto err = text::replace_invalid_utf8(run.err);
  // A blank standard error adds nothing, so no empty line is left between the output and the exit
  // line.
  if (auto trimmed = text::trim(err); !trimmed.empty()) {
    if (!report.empty()) report.push_back('\n');
    report.append(trimmed);
  }
  // This is appended before the cut, so output longer than report_chars loses this line; the code
  // still reaches callers in ProgramReport::exit_code.
  report += "\n(exit " + std::to_string(run.exit_code) + ")";
  return std::string(text::take_chars(report, report_chars));
}

}  // namespace

boost::asio::awaitable<std::expected<ProgramReport, std::string>> run_program(std::filesystem::path folder,
                                                                              std::string program,
                                                                              std::vector<std::string> arguments) {
  platform::ProgramCall call{program, std::move(arguments)};
  auto run = co_await platform::run_process(std::move(call), std::move(folder), time_limit);
  if (!run) {
    // The three failure cases are checked in this order, and only the last one passes on the
    // system's own message.
    if (run.error().failure == platform::ProcessFailure::not_started)
      co_return std::unexpected(program + " is not available");
    if (run.error().failure == platform::ProcessFailure::timed_out) co_return std::unexpected(program + " timed out");
    co_return std::unexpected(std::move(run.error().message));
  }
  auto out = text::replace_invalid_utf8(run->out);
  auto report = report_of(*run, out);
  co_return ProgramReport{std::move(report), std::move(out), run->exit_code};
}

}  // namespace qm::gitops
