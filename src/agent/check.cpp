#include "agent/agent.hpp"
#include "diagnostics/diagnostics.hpp"
#include "jobs/jobs.hpp"
#include "text/utf8.hpp"

namespace qm::agent {

namespace {

namespace asio = boost::asio;

constexpr int fix_passes = 2;
constexpr std::size_t prompt_items = 8;
constexpr std::size_t reply_chars = 400;
constexpr std::string_view fixing_status = "The check failed. Fixing it…";
constexpr std::string_view passed_status = "The check passed.";

// The errors among the compiler's messages. Warnings alone leave the
// project as it is: a fix for them is an edit nobody asked for.
std::vector<diagnostics::Diagnostic> errors_of(std::vector<diagnostics::Diagnostic> items) {
  std::erase_if(items, [](const auto& item) { return item.level != diagnostics::Level::error; });
  return items;
}

// The errors the check left, or nothing when it could not run, passed, found
// no error to show, or found no project.
asio::awaitable<std::optional<std::vector<diagnostics::Diagnostic>>> failed_items(const TurnRequest& request) {
  auto checked = co_await diagnostics::run_cargo_check(request.workspace, request.sandbox);
  if (!checked || !checked->project || checked->passed) co_return std::nullopt;
  auto errors = errors_of(std::move(checked->items));
  if (errors.empty()) co_return std::nullopt;
  co_return errors;
}

std::string item_lines(const std::vector<diagnostics::Diagnostic>& items) {
  std::string lines;
  for (std::size_t i = 0; i < items.size() && i < prompt_items; ++i) {
    if (i > 0) lines.push_back('\n');
    lines.append(items[i].path).append(":").append(std::to_string(items[i].line)).append(" ").append(items[i].message);
  }
  return lines;
}

}  // namespace

asio::awaitable<void> check_and_fix(RunScope scope, Messages& messages) {
  const auto& request = scope.request;
  const auto& run = request.run;
  auto items = co_await failed_items(request);
  if (!items) co_return;
  for (int pass = 0; pass < fix_passes; ++pass) {
    if (run.stop.stopped()) co_return;
    auto lines = item_lines(*items);
    jobs::send_status(run.events, *run.jobs, run.run_id, fixing_status);
    run.events.send({TurnEvent::Activity{"check", items->front().path, lines}});
    messages.push_back(
        boost::json::object{{"role", "assistant"}, {"content", text::take_chars(scope.state.last_reply, reply_chars)}});
    messages.push_back(boost::json::object{
        {"role", "user"},
        {"content",
         "cargo check failed:\n" + lines + "\nFix the project. Reply with one JSON edit or write_file object."}});
    auto reply = co_await ask_model(request, messages, scope.state, false);
    if (!reply || reply->stopped) co_return;
    scope.state.last_reply = reply->text;
    scope.state.streamed = reply->streamed;
    // Lookups of a fix pass do not go back to the model.
    // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
    ReplyCalls calls{reply->text, std::move(reply->calls)};
    auto carrying_out = run_tools(scope, std::move(calls), true);
    auto outcome = co_await std::move(carrying_out);
    if (outcome.stopped) {
      run.events.send({TurnEvent::Delta{"\n\n" + std::string(stopped_answer)}});
      co_return;
    }
    auto checked = co_await diagnostics::run_cargo_check(request.workspace, request.sandbox);
    if (!checked) co_return;
    if (checked->passed) {
      jobs::send_status(run.events, *run.jobs, run.run_id, passed_status);
      co_return;
    }
    // cargo failed without an error line to show: nothing to fix from here.
    auto errors = errors_of(std::move(checked->items));
    if (errors.empty()) co_return;
    items = std::move(errors);
  }
}

}  // namespace qm::agent
