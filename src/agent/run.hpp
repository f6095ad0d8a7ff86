// The records a chat run is carried by: what starts it, what its model calls
// need of it, and the state its loop and tools update together.
#pragma once

#include <boost/json/array.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "changes/changes.hpp"
#include "jobs/run.hpp"
#include "model/gateway.hpp"
#include "net/hosts.hpp"
#include "platform/process.hpp"
#include "store/store.hpp"

namespace qm::net {
class Client;
}

namespace qm::agent {

using jobs::EventChannel;
using jobs::EventSender;
using jobs::RunLink;
using jobs::StopSignal;
using jobs::TurnEvent;
using model::Messages;
using model::Mode;

struct TurnRequest {
  std::filesystem::path workspace;
  std::string message;  // trimmed
  std::int64_t chat_id = 0;
  Mode mode = Mode::fast;
  bool plan = false;
  model::Gateway gateway;
  std::string claude_key, claude_model;
  std::string image_media, image_data;  // empty when none
  std::string open_path;                // empty when none
  RunLink run;
  std::shared_ptr<net::Client> client;
  store::Pool pool;
  net::PlatformHosts hosts;   // the Messages API and the publishing platforms
  bool subagent = false;      // a subagent's run calls no other subagent
  bool native_tools = false;  // tools travel in the server's own fields
  // Build mode: the message asks for a new project in a folder that holds
  // nothing else yet, by the scaffolder's routing rule.
  bool build = false;
  // Where the run's commands, extensions and checks run; nothing when they are not contained.
  std::optional<platform::Sandbox> sandbox;
};

struct RunState {
  std::vector<std::string> files_written;  // distinct, in the order first written
  // Each written file's first change of the run: the turn's change to the
  // file is told against it.
  std::map<std::string, changes::Change> first_changes;
  // What each publish call did: its sentence, or why it was not done.
  std::vector<std::string> published;
  std::string last_reply;
  bool streamed = false;  // of the last reply
  bool cut = false;       // some reply stopped at the model's token limit
  bool looked_up = false;
  bool nudged = false;
  bool native = false;       // this run offers native tool calls; false once the model refused them
  bool last_called = false;  // the last reply made native calls
  // For fitting the context: where the run's own messages start, the bytes
  // of the system message before the workspace description, and the prompt
  // tokens the server counted for the last request with its size in bytes.
  std::size_t opening = 0;
  std::size_t prompt_bytes = 0;
  std::optional<std::int64_t> last_prompt_tokens;
  std::size_t last_request_bytes = 0;
  int steps = 0;
  // The prose of the reply whose calls are being carried out, cut: shown
  // on a call that waits for approval.
  std::string call_reason;
};

}  // namespace qm::agent
