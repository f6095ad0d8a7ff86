// SHA-256 (FIPS 180-4), written out so that every build has it without a
// crypto library: the version of a file the editor loaded is the digest of
// its bytes.
#pragma once

#include <string>
#include <string_view>

namespace qm::text {

// The digest of `bytes` as 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace qm::text
