// The stored connectors record: any stored text reads as a record, the text
// stored for a record reads back as the same record, and a patch changes
// only named fields, to trimmed, non-blank texts.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/connectors.hpp"
#include "text/utf8.hpp"

namespace {

using qm::store::Connectors;

bool same(const Connectors& a, const Connectors& b) {
  for (const auto& [key, field] : qm::store::connector_fields)
    if (a.*field != b.*field) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = qm::store::parse_connectors(text);
  if (!same(qm::store::parse_connectors(qm::store::connectors_text(record)), record)) std::abort();

  boost::system::error_code error;
  auto patch = boost::json::parse(text, error);
  if (error) return 0;
  auto patched = record;
  qm::store::apply_connectors_patch(patched, patch);
  for (const auto& [key, field] : qm::store::connector_fields) {
    if (patched.*field == record.*field) continue;
    const auto* given = patch.is_object() ? patch.get_object().if_contains(key) : nullptr;
    if (given == nullptr || !given->is_string() || patched.*field != qm::text::trim(given->get_string()) ||
        (patched.*field).empty())
      std::abort();
  }
  if (!same(qm::store::parse_connectors(qm::store::connectors_text(patched)), patched)) std::abort();
  return 0;
}
