#include "model/presets.hpp"

#include "text/utf8.hpp"

namespace qm::model {

namespace {

// Local servers keep a small context unless told otherwise: 4,096 tokens is
// the default of the common local servers, whatever the model could take.
constexpr Preset preset_table[] = {
    {"custom", "Custom", "", false, 0, "", false},
    {"local", "Local model server (127.0.0.1:11434)", "http://127.0.0.1:11434", false, 4096, "your local model server",
     true},
    {"desktop", "Desktop model app (127.0.0.1:1234/v1)", "http://127.0.0.1:1234/v1", false, 4096,
     "the desktop model app's server", false},
    {"cli", "Command-line inference server (127.0.0.1:8080)", "http://127.0.0.1:8080", false, 4096,
     "the command-line inference server", true},
    {"selfhosted", "Self-hosted server (127.0.0.1:8000/v1)", "http://127.0.0.1:8000/v1", false, 0,
     "your self-hosted model server", true},
    {"hosted", "Hosted API (enter its address)", "", true, 0, "", false},
    {"router", "Hosted router (enter its address)", "", true, 0, "", false},
};

}  // namespace

std::span<const Preset> presets() { return preset_table; }

const Preset* preset_at(std::string_view base) {
  auto trimmed = text::strip_trailing_char(text::trim(base), '/');
  for (const auto& preset : preset_table)
    if (!preset.address.empty() && preset.address == trimmed) return &preset;
  return nullptr;
}

}  // namespace qm::model
