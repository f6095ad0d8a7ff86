/*
 * Registers the job and approval routes on a router, each handler holding a copy of the shared job
 * registry pointer. The two GET routes list jobs and the approvals still waiting, while the POST
 * routes stop one chat's runs, stop all foreground runs, or answer a waiting approval. Request
 * bodies are read through the from_json functions of the body types. Every answer is JSON with an
 * "ok" flag, and a failure also carries its own status and an "error" text.
 */
#include "agent/approval.hpp"
#include "agent/routes.hpp"
#include "http/typed.hpp"
#include "jobs/jobs.hpp"

namespace qm::agent {

namespace {

namespace asio = boost::asio;

struct StopJobBody {
  std::int64_t chat_id = 0;
  static StopJobBody from_json(const boost::json::value& value) {
    return {http::required_int64(http::expect_object(value), "chat_id")};
  }
};

// The answer to one waiting call: its approval id, the decision, and the command prefix that an
// "always" decision allows. A missing prefix becomes the empty string, and a decision name that
// decision_named does not know throws a ShapeError naming the four accepted values.
struct ApproveBody {
  std::int64_t id = 0;
  jobs::Decision decision = jobs::Decision::deny;
  std::string prefix;
  static ApproveBody from_json(const boost::json::value& value) {
    const auto& object = http::expect_object(value);
    auto name = http::required_string(object, "decision");
    auto decision = jobs::decision_named(name);
    if (!decision)
      throw http::ShapeError("decision: invalid value: string \"" + name + "\", expected once, chat, always or deny");
    return {http::required_int64(object, "id"), *decision, http::optional_string(object, "prefix").value_or("")};
  }
};

constexpr std::string_view approval_gone = "That call is no longer waiting.";
constexpr std::string_view always_for_commands = "Only commands can be always allowed.";

http::Reply ok_reply() { return http::json_reply({{"ok", true}}); }

// Builds the JSON body first, then sets the status on the built reply.
http::Reply failure_reply(unsigned status, std::string_view text) {
  auto reply = http::json_reply({{"ok", false}, {"error", text}});
  reply.status = status;
  return reply;
}

// An "always" decision must first pass prefix_refusal on its prefix, which gives 400 with the
// refusal text. Then the approval book's outcome decides the reply: an id it no longer holds gives
// 404, "always" on a call that is not a command gives 400, and an answered call gives ok.
http::Reply approve(jobs::JobRegistry& registry, ApproveBody body) {
  if (body.decision == jobs::Decision::always)
    if (auto refusal = prefix_refusal(body.prefix)) return failure_reply(400, *refusal);
  switch (registry.approvals.answer(body.id, {body.decision, body.prefix})) {
    case jobs::ApprovalBook::Outcome::unknown:
      return failure_reply(404, approval_gone);
    case jobs::ApprovalBook::Outcome::not_for_commands:
      return failure_reply(400, always_for_commands);
    case jobs::ApprovalBook::Outcome::answered:
      break;
  }
  return ok_reply();
}

}  // namespace

// Each lambda captures the shared_ptr by value, so the registry lives as long as any route does.
void add_job_routes(http::Router& router, const std::shared_ptr<jobs::JobRegistry>& registry) {
  router.add(http::Method::get, "/api/jobs", [registry](http::Request) -> asio::awaitable<http::Reply> {
    co_return http::json_reply({{"jobs", jobs::list_jobs(*registry)}});
  });
  http::add_json_route<StopJobBody>(router, http::Method::post, "/api/jobs/stop",
                                    [registry](http::Request, StopJobBody body) -> asio::awaitable<http::Reply> {
                                      jobs::stop_chat_runs(*registry, body.chat_id);
                                      co_return ok_reply();
                                    });
  router.add(http::Method::get, "/api/approvals", [registry](http::Request) -> asio::awaitable<http::Reply> {
    co_return http::json_reply({{"approvals", registry->approvals.waiting()}});
  });
  http::add_json_route<ApproveBody>(router, http::Method::post, "/api/approve",
                                    [registry](http::Request, ApproveBody body) -> asio::awaitable<http::Reply> {
                                      co_return approve(*registry, std::move(body));
                                    });
  router.add(http::Method::post, "/api/stop", [registry](http::Request) -> asio::awaitable<http::Reply> {
    jobs::stop_foreground_runs(*registry);
    co_return ok_reply();
  });
}

}  // namespace qm::agent
