/*
 * Picks the rules file and runs extensions by name. rules_path and read_rules probe and read the
 * disk directly. run_extension reads the extensions file through platform::blocking, then awaits
 * workspace::run_command with the chosen command.
 */
#include "project/project.hpp"

#include <algorithm>

#include "files/files.hpp"
#include "platform/blocking.hpp"
#include "workspace/command.hpp"

namespace qm::project {

std::string_view rules_path(const std::filesystem::path& workspace) {
  auto is_file = [&workspace](std::string_view name) {
    auto found = files::locate(workspace, name);
    // A folder or any other non-regular entry with either name counts as absent.
    return found && found->type == std::filesystem::file_type::regular;
  };
  if (!is_file(rules_file) && is_file(shared_rules_file)) return shared_rules_file;
  return rules_file;
}

std::string read_rules(const std::filesystem::path& workspace) {
  return files::read_text(workspace, rules_path(workspace)).value_or("");
}

boost::asio::awaitable<std::expected<std::string, std::string>> run_extension(
    std::filesystem::path workspace, std::string name, std::optional<platform::Sandbox> sandbox) {
  // The lambda captures its own copy of the path, so the blocking work does not depend on the
  // coroutine's variables.
  auto read = [workspace] { return read_extensions(workspace); };
  auto extensions = co_await platform::blocking(std::move(read));
  auto named = [&name](const Extension& extension) { return extension.name == name; };
  auto found = std::find_if(extensions.begin(), extensions.end(), named);
  if (found == extensions.end()) co_return std::unexpected(std::string(extension_missing));
  // The command is moved out of the local list, which is not used again.
  co_return co_await workspace::run_command(std::move(workspace), std::move(found->command), std::move(sandbox));
}

}  // namespace qm::project
