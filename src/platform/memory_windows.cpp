#include "platform/memory.hpp"

namespace qm::platform {

// Nothing to set: the Windows heap gives blocks of this size pages of their
// own already (anything above about half a megabyte is mapped apart), and
// returns them to the system when they are freed.
void return_large_blocks_to_system() {}

}  // namespace qm::platform
