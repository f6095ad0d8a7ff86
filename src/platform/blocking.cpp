/*
 * Builds one process-wide blocking pool, on first use, shared by all callers.
 */
#include "platform/blocking.hpp"

namespace qm::platform {

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(blocking_threads);
  return pool;
}

}  // namespace qm::platform
