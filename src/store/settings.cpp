#include "store/connection.hpp"

namespace qm::store {

Result<std::optional<std::string>> get_setting_on(Connection& connection, std::string_view key) {
  return connection.query_value<std::string>("SELECT value FROM settings WHERE key = ?1", key);
}

Result<void> set_setting_on(Connection& connection, std::string_view key, std::string_view value) {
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
