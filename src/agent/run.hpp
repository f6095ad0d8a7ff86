// The records a chat run is carried by: what starts it, what its model calls
// need of it, and the state its loop and tools update together.
#pragma once

#include <boost/json/array.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/events.hpp"
#include "agent/stop_signal.hpp"
#include "net/hosts.hpp"
#include "store/store.hpp"

namespace qm::net {
class Client;
}
namespace qm::jobs {
struct JobRegistry;
}

namespace qm::agent {

// The model message list: {"role": "system" | "user" | "assistant",
// "content": text} objects, one list for the whole run.
using Messages = boost::json::array;

// What a model call needs of its run: the stop signal to race against, where
// its events go, and the job record its progress lines update.
struct RunLink {
  StopSignal stop;
  EventSender events;
  std::shared_ptr<jobs::JobRegistry> jobs;
  std::int64_t run_id = 0;
};

enum class Route { claude, local };

struct TurnRequest {
  std::filesystem::path workspace;
  std::string message;  // trimmed
  std::int64_t chat_id = 0;
  Route route = Route::local;
  std::string model;  // "fast" or "deep" on the gateway
  bool plan = false;
  std::string gateway, token;
  std::string claude_key, claude_model;
  std::string image_media, image_data;  // empty when none
  std::string open_path;                // empty when none
  RunLink run;
  std::shared_ptr<net::Client> client;
  store::Pool pool;
  net::PlatformHosts hosts;  // the Messages API and the publishing platforms
  bool subagent = false;     // a subagent's run calls no other subagent
};

struct RunState {
  std::vector<std::string> files_written;  // distinct, in the order first written
  std::string last_reply;
  bool streamed = false;  // of the last reply
  bool looked_up = false;
  bool nudged = false;
  int steps = 0;
};

}  // namespace qm::agent
