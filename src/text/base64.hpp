// Standard base64 with padding, as HTTP Basic credentials and JSON file
// contents carry it.
#pragma once

#include <string>
#include <string_view>

namespace qm::text {

std::string base64_encode(std::string_view bytes);

}  // namespace qm::text
