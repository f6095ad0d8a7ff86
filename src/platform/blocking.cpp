#include "platform/blocking.hpp"

namespace qm::platform {

boost::asio::thread_pool& blocking_pool() {
  // Room for the store's four connections plus directory walks and file work.
  static boost::asio::thread_pool pool(8);
  return pool;
}

}  // namespace qm::platform
