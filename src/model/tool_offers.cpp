/*
 * Builds the tool lists of two server APIs from tool offers and maps the names that came back in
 * tool calls to the tools' own names. wire_name either passes a name through or rewrites it.
 * name_from_wire undoes this by encoding each offered tool's name again and comparing. Both
 * directions must therefore be given the same tool list.
 */
#include "model/tool_offers.hpp"

#include <cstdio>

#include "text/utf8.hpp"

namespace qm::model {

namespace {

namespace json = boost::json;

constexpr std::size_t longest_name = 64;

bool travels(char c) { return text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '_' || c == '-'; }

// FNV-1a: short, stable across runs and builds.
std::uint32_t name_hash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return hash;
}

}  // namespace

std::string wire_name(std::string_view name) {
  // A name that already fits goes through unchanged and gets no hash mark.
  if (!name.empty() && name.size() <= longest_name && std::all_of(name.begin(), name.end(), travels))
    return std::string(name);
  std::string sent;
  for (char c : name) sent.push_back(travels(c) ? c : '_');
  // Nine characters ("_" and eight hex digits) plus the terminator.
  char mark[10];
  std::snprintf(mark, sizeof mark, "_%08x", name_hash(name));
  // Cut to 55 so that the mark keeps the result at 64. For example, "read file" becomes
  // "read_file" followed by the mark.
  sent.resize(std::min(sent.size(), longest_name - 9));
  return sent.append(mark);
}

std::string name_from_wire(std::span<const ToolOffer> tools, std::string_view wire) {
  // The first tool whose encoded name matches wins. A wire name that no tool produces comes back
  // unchanged.
  for (const auto& tool : tools)
    if (wire_name(tool.name) == wire) return std::string(tool.name);
  return std::string(wire);
}

json::array chat_tools(std::span<const ToolOffer> tools) {
  json::array list;
  for (const auto& tool : tools)
    list.push_back(json::object{{"type", "function"},
                                {"function", json::object{{"name", wire_name(tool.name)},
                                                          {"description", tool.description},
                                                          {"parameters", tool.parameters}}}});
  return list;
}

json::array messages_tools(std::span<const ToolOffer> tools) {
  json::array list;
  for (const auto& tool : tools)
    list.push_back(json::object{
        {"name", wire_name(tool.name)}, {"description", tool.description}, {"input_schema", tool.parameters}});
  return list;
}

void name_calls(std::vector<NativeCall>& calls, std::span<const ToolOffer> tools) {
  // Rewrites the calls in place.
  for (auto& call : calls) call.name = name_from_wire(tools, call.name);
}

}  // namespace qm::model
