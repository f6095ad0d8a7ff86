// The editor's assists: completion at the cursor, from the code index first
// and then from the gateway's "fast" model, and the inline edit that has the
// model rewrite a selection or a whole file, writes the result at once and
// records a checkpoint so that it can be undone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "http/router.hpp"

namespace qm::assist {

// The text inside the code fence a model reply is wrapped in, or the trimmed
// reply when it begins with no fence.
std::string strip_fence(std::string_view reply);

struct CompleteBody {
  std::string path;    // the open file; only steers the choice among index names
  std::string before;  // the editor text before the cursor
  std::string after;   // and after it
  bool model = false;  // whether the model may be asked when the index gives nothing
  static CompleteBody from_json(const boost::json::value& value);
};

struct InlineBody {
  std::string path;
  std::string selected;  // empty: the whole file
  std::string instruction;
  std::optional<std::string> version;  // the version of the file the editor loaded
  static InlineBody from_json(const boost::json::value& value);
};

// {"insert", "source": "index" | "model" | "none"}, with "error" when the
// model was wanted but could not be asked or failed.
boost::asio::awaitable<boost::json::value> complete(core::SharedState state, CompleteBody body);

// {"ok": true, "path", "content", "version", "diff", "checkpoint", "hunks"}
// or {"ok": false, "error"}; a failure writes nothing and records nothing.
// With a version, a file that is not at that version (before the model is
// asked, or when its answer is written) is the conflict.
boost::asio::awaitable<boost::json::value> inline_edit(core::SharedState state, InlineBody body);

// POST /api/complete and POST /api/inline.
void add_routes(http::Router& router, const core::SharedState& state);

}  // namespace qm::assist
