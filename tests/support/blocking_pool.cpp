/*
 * Posts platform::blocking_threads tasks that each block until all have arrived, so they must
 * occupy that many pool threads at once.
 */
#include "blocking_pool.hpp"

#include <latch>
#include <memory>

#include "platform/blocking.hpp"

namespace qm::test {

void wait_for_blocking_pool() {
  auto all_taken = std::make_shared<std::latch>(platform::blocking_threads);
  for (int i = 0; i < platform::blocking_threads; ++i)
    boost::asio::post(platform::blocking_pool(), [all_taken] { all_taken->arrive_and_wait(); });
  all_taken->wait();
}

}  // namespace qm::test
