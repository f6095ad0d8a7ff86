// Every outside base address the program talks to, in one place. Tests point
// the callers at loopback fakes through their own parameters, never by
// changing these.
#pragma once

#include <string_view>

namespace qm::net {

// The maker's hosted model server, and the address it had before; a stored
// former address is moved to the current one at startup.
inline constexpr std::string_view default_gateway = "https://models-gateway.quillmere.dev";
inline constexpr std::string_view former_default_gateway = "https://models-gateway-v1.quillmere.app";

// Anthropic's Messages API.
inline constexpr std::string_view anthropic_api = "https://api.anthropic.com";

}  // namespace qm::net
