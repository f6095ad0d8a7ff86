// Where a chat message goes: to the agent, or to the scaffolder. A message
// goes to the agent unless the user chose a new site (the "New site" action,
// a quick-build button, or "/site" in front of the message), or the folder is
// still as Quillmere made it and the message asks for something new. The
// agent's build mode follows the same rule.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::site {

// "/site Build a store for notebooks" sends the rest to the scaffolder.
inline constexpr std::string_view site_prefix = "/site";

enum class Route { agent, scaffolder };

struct Routed {
  Route route = Route::agent;
  std::string prompt;  // the message without its "/site" prefix, trimmed
};

// Whether the message asks for a new project: "a", "an" or "new" right
// before a project noun (site, app, docs, store, landing page...). A file
// name is no noun: "app.js" never counts.
bool asks_for_new_project(std::string_view message);

// Whether `message` begins with "/site" followed by white space or nothing.
bool has_site_prefix(std::string_view message);

// The rule itself, pure: `chose_site` when the user picked the scaffolder,
// `fresh_folder` when the workspace holds nothing but the README written
// when it was made.
Routed route_message(std::string_view message, bool chose_site, bool fresh_folder);

// Whether the folder holds nothing but the README that Quillmere wrote when
// it made it (byte for byte), or nothing at all. Reads the disk.
bool is_fresh_folder(const std::filesystem::path& workspace);

}  // namespace qm::site
