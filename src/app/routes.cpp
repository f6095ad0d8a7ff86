#include "app/routes.hpp"

#include "agent/routes.hpp"
#include "app/endpoints.hpp"
#include "assist/assist.hpp"
#include "codebase/routes.hpp"
#include "connectors/routes.hpp"
#include "diagnostics/routes.hpp"
#include "gitops/routes.hpp"
#include "models/routes.hpp"
#include "project/routes.hpp"
#include "site/routes.hpp"
#include "workspace/routes.hpp"

namespace qm::app {

// Each module registers its own routes through its `add_routes`; this is the
// one place that lists them.
http::Router build_routes(const core::SharedState& state) {
  http::Router router;
  add_routes(router, state);
  agent::add_routes(router, state);
  connectors::add_routes(router, state);
  workspace::add_routes(router, state);
  assist::add_routes(router, state);
  models::add_routes(router, state);
  project::add_routes(router, state);
  codebase::add_routes(router, state);
  diagnostics::add_routes(router, state);
  gitops::add_routes(router, state);
  site::add_routes(router, state);
  return router;
}

}  // namespace qm::app
