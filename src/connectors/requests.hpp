// What the account test and publishing share inside this module: the
// platform names, the saved fields with their labels, and request builders.
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/connectors.hpp"

namespace qm::connectors {

enum class Platform { x, devto, github, reddit, linkedin, hashnode, telegram, discord, mastodon };

// Matched exactly; "twitter" is X.
std::optional<Platform> platform_named(std::string_view name);

// "unknown connector {platform}"
std::string unknown_connector(std::string_view name);

// A saved field and the label its missing-field sentence names.
struct Field {
  std::string Connectors::*member;
  std::string_view label;
};

inline constexpr Field github_token{&Connectors::github_token, "GitHub token"};
inline constexpr Field github_repo{&Connectors::github_repo, "GitHub repo owner/name"};
inline constexpr Field x_token{&Connectors::x_token, "X user token"};
inline constexpr Field linkedin_token{&Connectors::linkedin_token, "LinkedIn token"};
inline constexpr Field linkedin_author{&Connectors::linkedin_author, "LinkedIn author URN"};
inline constexpr Field hashnode_token{&Connectors::hashnode_token, "Hashnode token"};
inline constexpr Field hashnode_publication{&Connectors::hashnode_publication, "Hashnode publication id"};
inline constexpr Field devto_key{&Connectors::devto_key, "Dev.to API key"};
inline constexpr Field reddit_client_id{&Connectors::reddit_client_id, "Reddit client id"};
inline constexpr Field reddit_secret{&Connectors::reddit_client_secret, "Reddit secret"};
inline constexpr Field reddit_username{&Connectors::reddit_username, "Reddit username"};
inline constexpr Field reddit_password{&Connectors::reddit_password, "Reddit password"};
inline constexpr Field telegram_token{&Connectors::telegram_token, "Telegram bot token"};
inline constexpr Field telegram_chat{&Connectors::telegram_chat, "Telegram chat id"};
inline constexpr Field discord_webhook{&Connectors::discord_webhook, "Discord webhook"};
inline constexpr Field mastodon_token{&Connectors::mastodon_token, "Mastodon token"};
inline constexpr Field mastodon_instance{&Connectors::mastodon_instance, "Mastodon instance"};

inline Outcome require(const Connectors& connectors, const Field& field) {
  return require_field(connectors.*field.member, field.label);
}

// A request with the header "Authorization" "Bearer {token}".
net::Request bearer_request(std::string method, std::string url, std::string_view token);

// `request` carrying `body` as its JSON.
net::Request with_json(net::Request request, const boost::json::value& body);

// `request` carrying the fields as an application/x-www-form-urlencoded body.
net::Request with_form(net::Request request, const std::vector<std::pair<std::string, std::string>>& fields);

// The text at the JSON pointer, when there is one.
std::optional<std::string> text_at(const boost::json::value& reply, std::string_view pointer);

}  // namespace qm::connectors
