// Every outside base address the program talks to, in one place. Tests point
// the callers at loopback fakes through their own parameters, never by
// changing these.
#pragma once

#include <string>
#include <string_view>

namespace qm::net {

// The maker's hosted model server, and the address it had before; a stored
// former address is moved to the current one at startup.
inline constexpr std::string_view default_gateway = "https://models-gateway.quillmere.dev";
inline constexpr std::string_view former_default_gateway = "https://models-gateway-v1.quillmere.app";

// Anthropic's Messages API.
inline constexpr std::string_view anthropic_api = "https://api.anthropic.com";

// The publishing platforms. Mastodon has none: its address is the user's
// instance, and a Discord webhook is a whole saved address.
inline constexpr std::string_view github_api = "https://api.github.com";
inline constexpr std::string_view x_api = "https://api.x.com";
inline constexpr std::string_view devto_api = "https://dev.to";
inline constexpr std::string_view linkedin_api = "https://api.linkedin.com";
inline constexpr std::string_view hashnode_graphql = "https://gql.hashnode.com";
inline constexpr std::string_view reddit_site = "https://www.reddit.com";
inline constexpr std::string_view reddit_oauth_api = "https://oauth.reddit.com";
inline constexpr std::string_view telegram_api = "https://api.telegram.org";

// The outside addresses other than the gateway (a setting): the Messages API
// and the publishing platforms. Tests replace them with loopback fakes.
struct PlatformHosts {
  std::string github = std::string(github_api);
  std::string x = std::string(x_api);
  std::string devto = std::string(devto_api);
  std::string linkedin = std::string(linkedin_api);
  std::string hashnode = std::string(hashnode_graphql);
  std::string reddit = std::string(reddit_site);
  std::string reddit_oauth = std::string(reddit_oauth_api);
  std::string telegram = std::string(telegram_api);
  std::string anthropic = std::string(anthropic_api);
};

}  // namespace qm::net
