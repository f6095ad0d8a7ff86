// The kinds of model server a user is likely to run, as the settings offer
// them: where each listens, whether it needs a key, and the context its own
// default allows.
#pragma once

#include <span>
#include <string_view>

namespace qm::model {

struct Preset {
  std::string_view id;
  std::string_view label;
  std::string_view address;  // empty: the user enters it
  bool key_needed;
  int context_tokens;        // the server's default context window; 0 when it depends on the model
  std::string_view program;  // what should answer there, for "Start {program} there"
  bool reports_usage;        // counts a streamed reply's tokens when asked (stream_options)
};

// Custom first, then the local servers, then the hosted ones.
std::span<const Preset> presets();

// The preset whose address `base` is (trailing "/" ignored), or nothing.
const Preset* preset_at(std::string_view base);

}  // namespace qm::model
