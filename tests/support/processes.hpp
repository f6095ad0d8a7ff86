// Looking for processes that should be gone, and for descriptors left open.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qm::test {

// The live processes whose command line (its arguments joined by blanks)
// holds `marker`: a program's unique arguments find it wherever it went.
std::vector<int> processes_with(const std::string& marker);

// The children of process `parent`, zombies included.
std::vector<int> child_processes(int parent);

// What the descriptors of this process refer to, sorted (files by path,
// sockets, pipes and the like by their kind and number).
std::vector<std::string> open_descriptors();

// Waits until `done` holds or `limit` passes; answers whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace qm::test
