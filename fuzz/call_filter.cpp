// A model reply as the stream hands it to the call filter: the first byte
// picks where the reply is cut in two. Whatever the cut, the shown text and
// the calls named are the same, and the shown text is the reply with parts
// left out, never anything added or moved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/text_calls.hpp"

namespace {

struct Fed {
  std::string text;
  std::vector<qm::model::CallFilter::Sign> signs;
};

Fed feed(std::string_view first, std::string_view second) {
  qm::model::CallFilter filter;
  Fed fed;
  for (auto out : {filter.feed(first), filter.feed(second), filter.finish()}) {
    fed.text += out.text;
    fed.signs.insert(fed.signs.end(), out.signs.begin(), out.signs.end());
  }
  return fed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t cut = reply.empty() ? 0 : data[0] % (reply.size() + 1);
  auto whole = feed(reply, {});
  auto halves = feed(reply.substr(0, cut), reply.substr(cut));
  if (whole.text != halves.text || whole.signs != halves.signs) std::abort();
  std::size_t at = 0;
  for (char c : whole.text) {
    at = reply.find(c, at);
    if (at == std::string_view::npos) std::abort();
    ++at;
  }
  return 0;
}
