// The tool list as each server takes it, and the names that travel: a
// server's tool-call fields take names of at most 64 letters, digits, "_"
// and "-", so any other name is sent in a form that does and read back.
#pragma once

#include <boost/json/array.hpp>
#include <span>
#include <string>
#include <string_view>

#include "model/model.hpp"

namespace qm::model {

// `name` when a tool-call field can carry it; otherwise its characters
// outside the allowed ones made "_", cut to fit, and marked with a short
// hash of the whole name so that two names stay apart.
std::string wire_name(std::string_view name);

// The tool whose name travelled as `wire`: its own name, or `wire` itself
// when no tool of the list travels under it.
std::string name_from_wire(std::span<const ToolOffer> tools, std::string_view wire);

// The chat-completions "tools" value: {"type": "function", "function":
// {"name", "description", "parameters"}} for each tool.
boost::json::array chat_tools(std::span<const ToolOffer> tools);

// The Messages API "tools" value: {"name", "description", "input_schema"}.
boost::json::array messages_tools(std::span<const ToolOffer> tools);

// The calls of a reply with their names read back.
void name_calls(std::vector<NativeCall>& calls, std::span<const ToolOffer> tools);

}  // namespace qm::model
