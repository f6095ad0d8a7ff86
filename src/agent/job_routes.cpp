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

http::Reply ok_reply() { return http::json_reply({{"ok", true}}); }

}  // namespace

void add_job_routes(http::Router& router, const std::shared_ptr<jobs::JobRegistry>& registry) {
  router.add(http::Method::get, "/api/jobs", [registry](http::Request) -> asio::awaitable<http::Reply> {
    co_return http::json_reply({{"jobs", jobs::list_jobs(*registry)}});
  });
  http::add_json_route<StopJobBody>(router, http::Method::post, "/api/jobs/stop",
                                    [registry](http::Request, StopJobBody body) -> asio::awaitable<http::Reply> {
                                      jobs::stop_chat_runs(*registry, body.chat_id);
                                      co_return ok_reply();
                                    });
  router.add(http::Method::post, "/api/stop", [registry](http::Request) -> asio::awaitable<http::Reply> {
    jobs::stop_foreground_runs(*registry);
    co_return ok_reply();
  });
}

}  // namespace qm::agent
