/*
 * Opens the app's SQLite file directly for tests: reading one column of a query's rows, or writing
 * settings through the store before the app starts.
 */
#include "database.hpp"

#include <sqlite3.h>

#include <stdexcept>

#include "store/settings.hpp"
#include "store/store.hpp"

namespace qm::test {

std::vector<std::string> database_column(const std::filesystem::path& file, const std::string& sql) {
  std::vector<std::string> values;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    // Waits up to ten seconds on a lock held by a running app instead of failing at once.
    sqlite3_busy_timeout(db, 10'000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // A NULL value comes back as an empty string, so the result keeps one entry per row.
        values.emplace_back(text != nullptr ? text : "");
      }
    }
    sqlite3_finalize(statement);
  }
  // Called even when opening failed, since SQLite may still hand back a handle that needs freeing;
  // closing a null handle does nothing.
  sqlite3_close(db);
  return values;
}

void preset_settings(const std::filesystem::path& home,
                     const std::vector<std::pair<std::string, std::string>>& settings) {
  // Opens the database where the app will look for it, under data_folder(home), and throws on the
  // first setting that cannot be stored.
  auto pool = store::open_store(store::data_folder(home) / "app.db");
  if (!pool) throw std::runtime_error(pool.error().message);
  for (const auto& [key, value] : settings)
    if (!store::set_setting(*pool, key, value)) throw std::runtime_error("cannot store " + key);
}

}  // namespace qm::test
