// Looking for processes that should be gone.
#pragma once

#include <chrono>
#include <functional>

namespace qm::test {

// Whether a live process (not a zombie) is in process group `group`.
bool group_alive(int group);

// Waits until `done` holds or `limit` passes; answers whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace qm::test
