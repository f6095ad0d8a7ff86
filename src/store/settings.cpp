/*
 * Reads and writes the settings table as key–value text, one row per key, and builds the typed
 * lookups for folders, sandbox flags and gateway credentials on that. The `_on` forms work on a
 * connection the caller already holds; the pool forms borrow one through with_connection.
 */
#include "store/settings.hpp"

#include "platform/paths.hpp"
#include "store/connection.hpp"

namespace qm::store {

Result<std::optional<std::string>> get_setting_on(Connection& connection, std::string_view key) {
  return connection.query_value<std::string>("SELECT value FROM settings WHERE key = ?1", key);
}

Result<void> set_setting_on(Connection& connection, std::string_view key, std::string_view value) {
  // The upsert keeps keys unique: writing an existing key replaces its value rather than adding a
  // row.
  return connection.execute(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

Result<std::optional<std::string>> get_setting(const Pool& pool, std::string_view key) {
  return with_connection(pool, [&](Connection& connection) { return get_setting_on(connection, key); });
}

Result<void> set_setting(const Pool& pool, std::string_view key, std::string_view value) {
  return with_connection(pool, [&](Connection& connection) { return set_setting_on(connection, key, value); });
}

}  // namespace qm::store

namespace qm::store {

std::filesystem::path data_folder(const std::filesystem::path& home) { return home / ".quillmere"; }

std::filesystem::path default_workspace_folder(const std::filesystem::path& home) {
  return home / "Documents" / "Quillmere";
}

std::string display_text(const std::filesystem::path& path) { return path.string(); }

std::string setting_or(const Pool& pool, std::string_view key, std::string_view fallback) {
  auto stored = get_setting(pool, key);
  // A database error is treated like a missing row: both yield the fallback.
  return stored && *stored ? **stored : std::string(fallback);
}

std::filesystem::path workspace_folder(const Pool& pool, const std::filesystem::path& home) {
  auto stored = get_setting(pool, "workspace");
  if (stored && *stored) return platform::path_from_utf8(**stored);
  return default_workspace_folder(home);
}

SandboxChoice sandbox_choice(const Pool& pool) {
  // Only the exact text "off" turns a flag off; "OFF", "no" or an empty value leave it on.
  return {setting_or(pool, "sandbox", "on") != "off", setting_or(pool, "sandbox_network", "on") != "off"};
}

GatewayCredentials gateway_credentials(const Pool& pool, std::string_view default_address) {
  auto gateway = get_setting(pool, "gateway");
  auto token = get_setting(pool, "token");
  // The two reads are independent, so a stored key with no stored address is paired with
  // default_address.
  return {gateway && *gateway ? **gateway : std::string(default_address), token && *token ? **token : std::string()};
}

}  // namespace qm::store
