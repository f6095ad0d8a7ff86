/*
 * Fixes glibc's mmap threshold at 128 KiB, which also stops its dynamic raising.
 */
#include "platform/memory.hpp"

#include <malloc.h>

namespace qm::platform {

namespace {
constexpr int own_pages_from_bytes = 128 * 1024;
}

void return_large_blocks_to_system() { mallopt(M_MMAP_THRESHOLD, own_pages_from_bytes); }

}  // namespace qm::platform
