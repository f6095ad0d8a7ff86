#include "app/routes.hpp"

#include "jobs/routes.hpp"

namespace qm::app {

namespace {

boost::asio::awaitable<http::Reply> serve_page(http::Request) {
  http::Reply reply;
  reply.content_type = "text/html; charset=utf-8";
  reply.body = std::string(page_html());
  co_return reply;
}

}  // namespace

// Each module registers its own routes through its `add_routes`; this is the
// one place that lists them.
http::Router build_routes(const AppState& state) {
  http::Router router;
  router.add(http::Method::get, "/", serve_page);
  jobs::add_routes(router, state);
  return router;
}

}  // namespace qm::app
