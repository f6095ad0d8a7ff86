/*
 * Gathers the client's whole state into one JSON object: settings, the workspace tree, notes, the
 * current chat's messages with their work cards, the chat list, the latest checkpoint, connectors
 * and gateway limits. Each read has a fallback (`setting_or`, `value_or`, or an empty array when a
 * listing fails), so one failing piece does not stop the rest. Secrets are never copied out; only
 * whether they are set.
 */
#include "app/bootstrap.hpp"

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>

#include "agent/approval.hpp"
#include "changes/changes.hpp"
#include "model/claude.hpp"
#include "model/gateway.hpp"
#include "net/hosts.hpp"
#include "platform/process.hpp"
#include "store/connectors.hpp"
#include "store/notes.hpp"
#include "store/settings.hpp"
#include "workspace/workspace.hpp"

namespace qm::app {

using store::setting_or;

boost::json::object bootstrap_state(const core::AppState& state) {
  const auto& pool = state.pool;
  auto folder = core::workspace_folder(state);
  auto tree = workspace::list_tree(folder);
  auto token = setting_or(pool, "token", "");
  auto connectors = store::load_connectors(pool).value_or(store::Connectors{});
  // With no current chat, 0 is used and the listings below simply find nothing for it.
  auto chat_id = store::current_chat_id(pool).value_or(0);

  // One arena for the whole reply: a tree of 400 files is thousands of small values.
  auto storage = boost::json::make_shared_resource<boost::json::monotonic_resource>();
  boost::json::object bootstrap(storage);
  bootstrap["gateway"] = setting_or(pool, "gateway", net::default_gateway);
  // Only whether a key is stored is sent, never the key itself.
  bootstrap["token_set"] = !token.empty();
  bootstrap["model"] = setting_or(pool, "model", "fast");
  bootstrap["workspace"] = store::display_text(folder);
  bootstrap["preview_base"] = core::preview_base(state);
  // A tree that cannot be listed shows as empty.
  bootstrap["tree"] = tree ? workspace::tree_json(*tree, storage) : boost::json::array();
  bootstrap["notes"] = store::notes_reply(pool).at("notes");

  boost::json::array messages;
  // A failed listing leaves the chat shown with no messages.
  if (auto listed = store::list_messages(pool, chat_id)) {
    for (const auto& message : *listed) {
      boost::json::object entry{
          {"id", message.id}, {"role", message.role}, {"content", message.content}, {"created_at", message.created_at}};
      // The sentence of a failed turn, drawn as an error banner.
      if (message.failed) entry["failed"] = true;
      // The work card of the turn the answer ends, as it stands now.
      if (auto card = changes::card_now(pool, folder, message.work); !card.is_null()) entry["work"] = std::move(card);
      messages.push_back(std::move(entry));
    }
  }
  bootstrap["messages"] = std::move(messages);

  boost::json::array chats;
  if (auto listed = store::list_chats(pool)) {
    for (const auto& chat : *listed)
      chats.push_back(boost::json::object{{"id", chat.id}, {"title", chat.title}, {"created_at", chat.created_at}});
  }
  bootstrap["chats"] = std::move(chats);
  bootstrap["chat_id"] = chat_id;

  auto checkpoint = store::latest_checkpoint_id(pool, chat_id);
  // Null both when the store fails and when the chat has no checkpoint.
  bootstrap["checkpoint"] = checkpoint && *checkpoint ? boost::json::value(**checkpoint) : boost::json::value(nullptr);
  bootstrap["connectors"] = store::connector_state(connectors);
  bootstrap["claude_key_set"] = !setting_or(pool, "claude_key", "").empty();
  bootstrap["claude_model"] = setting_or(pool, "claude_model", model::default_claude_model);
  // Read once and its fields are copied out one by one.
  auto gateway = model::saved_gateway(pool);
  bootstrap["fast_model"] = gateway.fast_model;
  bootstrap["deep_model"] = gateway.deep_model;
  bootstrap["fast_max_tokens"] = gateway.fast_max_tokens;
  bootstrap["deep_max_tokens"] = gateway.deep_max_tokens;
  bootstrap["fast_context_tokens"] = gateway.fast_context_tokens;
  bootstrap["deep_context_tokens"] = gateway.deep_context_tokens;
  bootstrap["first_byte_seconds"] = gateway.first_byte_seconds;
  // Any format other than native is reported as "text".
  bootstrap["tool_format"] = gateway.tool_format == model::ToolFormat::native ? "native" : "text";
  bootstrap["approvals"] = agent::asks_first(pool) ? "ask" : "auto";
  bootstrap["allowed_commands"] = setting_or(pool, agent::allowed_commands_setting, "");
  // The settings as stored, and whether this machine can do what they ask.
  auto sandbox = store::sandbox_choice(pool);
  bootstrap["sandbox"] = sandbox.contained ? "on" : "off";
  bootstrap["sandbox_network"] = sandbox.network ? "on" : "off";
  // The stored choice and what the machine supports are sent apart, so the client can show a
  // stored "on" that cannot take effect here.
  bootstrap["sandbox_available"] = platform::sandbox_supported();
  bootstrap["sandbox_network_available"] = platform::sandbox_network_supported();
  return bootstrap;
}

}  // namespace qm::app
