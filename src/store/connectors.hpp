// Publishing credentials, stored together as one JSON text under the
// `connectors` setting, and the view of them that may leave the server.
#pragma once

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <utility>

#include "store/store.hpp"

namespace qm::store {

struct Connectors {
  std::string github_token;
  std::string github_repo;
  std::string x_token;
  std::string linkedin_token;
  std::string linkedin_author;
  std::string hashnode_token;
  std::string hashnode_publication;
  std::string devto_key;
  std::string reddit_client_id;
  std::string reddit_client_secret;
  std::string reddit_username;
  std::string reddit_password;
  std::string telegram_token;
  std::string telegram_chat;
  std::string discord_webhook;
  std::string mastodon_instance;
  std::string mastodon_token;
};

// The 17 fields in their stored order.
inline constexpr std::array<std::pair<std::string_view, std::string Connectors::*>, 17> connector_fields{{
    {"github_token", &Connectors::github_token},
    {"github_repo", &Connectors::github_repo},
    {"x_token", &Connectors::x_token},
    {"linkedin_token", &Connectors::linkedin_token},
    {"linkedin_author", &Connectors::linkedin_author},
    {"hashnode_token", &Connectors::hashnode_token},
    {"hashnode_publication", &Connectors::hashnode_publication},
    {"devto_key", &Connectors::devto_key},
    {"reddit_client_id", &Connectors::reddit_client_id},
    {"reddit_client_secret", &Connectors::reddit_client_secret},
    {"reddit_username", &Connectors::reddit_username},
    {"reddit_password", &Connectors::reddit_password},
    {"telegram_token", &Connectors::telegram_token},
    {"telegram_chat", &Connectors::telegram_chat},
    {"discord_webhook", &Connectors::discord_webhook},
    {"mastodon_instance", &Connectors::mastodon_instance},
    {"mastodon_token", &Connectors::mastodon_token},
}};

// A stored text read as a record: a JSON object whose known fields are
// strings; any other text reads as nothing set.
Connectors parse_connectors(std::string_view text);

// The text stored for a record: every field, in the stored order.
std::string connectors_text(const Connectors& connectors);

// Each string entry of `patch` that names a field and is not blank after
// trimming replaces that field, trimmed; anything else changes nothing.
void apply_connectors_patch(Connectors& connectors, const boost::json::value& patch);

// The stored record; all empty when nothing (or nothing readable) is stored.
Result<Connectors> load_connectors(const Pool& pool);

// Merges `patch` into the stored record (apply_connectors_patch) and stores it.
Result<Connectors> update_connectors(const Pool& pool, const boost::json::value& patch);

// Which connectors are set up, plus their non-secret settings.
boost::json::object connector_state(const Connectors& connectors);

}  // namespace qm::store
