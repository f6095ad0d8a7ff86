#pragma once

namespace qm::platform {

// Large blocks (whole file texts and request bodies of up to a few MB) get
// pages of their own that go back to the system when freed. By default glibc
// raises this threshold after the first such free, and from then on every
// thread's heap keeps the freed megabytes resident. Called once, before the
// first thread starts.
void return_large_blocks_to_system();

}  // namespace qm::platform
