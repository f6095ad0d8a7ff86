// Waiting out the blocking pool before a test's io_context goes away.
#pragma once

namespace qm::test {

// A blocking job that has handed its result back may still hold an executor
// of the context on its pool thread for a moment. Returns once every pool
// thread has taken a barrier task, so all earlier jobs are over.
void wait_for_blocking_pool();

}  // namespace qm::test
