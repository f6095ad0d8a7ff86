/*
 * Converts the connector credentials between the Connectors record, its stored JSON text and a
 * client patch. Every step is driven by the connector_fields table of key names and member
 * pointers, so a field added there is read, written and patched with no other change.
 * update_connectors chains load_connectors, apply_connectors_patch and set_setting on the one
 * `connectors` setting. connector_state turns a record into flags and non-secret values.
 */
#include "store/connectors.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "text/utf8.hpp"

namespace qm::store {

namespace {

// A linear search of the 17 entries; an unknown key gives a null member pointer, which the patch
// skips.
std::string Connectors::*field_named(std::string_view name) {
  for (const auto& [key, field] : connector_fields)
    if (key == name) return field;
  return nullptr;
}

}  // namespace

Connectors parse_connectors(std::string_view text) {
  boost::system::error_code error;
  auto value = boost::json::parse(text, error);
  // Unparsable text or a non-object gives an all-empty record rather than an error.
  if (error || !value.is_object()) return {};
  Connectors connectors;
  for (const auto& [key, field] : connector_fields) {
    auto found = value.get_object().find(key);
    if (found == value.get_object().end()) continue;
    // One known key holding a non-string discards every field, not just that one; unknown keys are
    // ignored.
    if (!found->value().is_string()) return {};
    connectors.*field = std::string(found->value().get_string());
  }
  return connectors;
}

std::string connectors_text(const Connectors& connectors) {
  boost::json::object object;
  for (const auto& [key, field] : connector_fields) object[key] = connectors.*field;
  return boost::json::serialize(object);
}

void apply_connectors_patch(Connectors& connectors, const boost::json::value& patch) {
  if (!patch.is_object()) return;
  for (const auto& [key, value] : patch.get_object()) {
    auto field = field_named(key);
    if (field == nullptr || !value.is_string()) continue;
    auto trimmed = text::trim(value.get_string());
    // A blank or whitespace-only value keeps the old one, so a patch can set a field but never
    // empty it.
    if (!trimmed.empty()) connectors.*field = std::string(trimmed);
  }
}

Result<Connectors> load_connectors(const Pool& pool) {
  auto stored = get_setting(pool, "connectors");
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return Connectors{};
  return parse_connectors(**stored);
}

Result<Connectors> update_connectors(const Pool& pool, const boost::json::value& patch) {
  auto connectors = load_connectors(pool);
  // A read failure is passed on and nothing is written.
  if (!connectors) return connectors;
  apply_connectors_patch(*connectors, patch);
  if (auto saved = set_setting(pool, "connectors", connectors_text(*connectors)); !saved)
    return std::unexpected(saved.error());
  return connectors;
}

boost::json::object connector_state(const Connectors& c) {
  // Secrets are reported only as set or not; a pair such as linkedin counts as set only when both
  // of its fields are non-empty.
  auto set = [](const std::string& text) { return !text.empty(); };
  return {
      {"github", set(c.github_token)},
      {"github_repo", c.github_repo},
      {"x", set(c.x_token)},
      {"linkedin", set(c.linkedin_token) && set(c.linkedin_author)},
      {"linkedin_author", c.linkedin_author},
      {"hashnode", set(c.hashnode_token)},
      {"hashnode_publication", c.hashnode_publication},
      {"devto", set(c.devto_key)},
      {"reddit", set(c.reddit_client_id) && set(c.reddit_username)},
      {"reddit_username", c.reddit_username},
      {"telegram", set(c.telegram_token) && set(c.telegram_chat)},
      {"telegram_chat", c.telegram_chat},
      {"discord", set(c.discord_webhook)},
      {"mastodon", set(c.mastodon_token) && set(c.mastodon_instance)},
      {"mastodon_instance", c.mastodon_instance},
  };
}

}  // namespace qm::store
