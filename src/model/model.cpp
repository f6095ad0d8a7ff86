/*
 * Names the gateway model for a mode; all but deep get "fast".
 */
#include "model/model.hpp"

namespace qm::model {

std::string_view gateway_model(Mode mode) { return mode == Mode::deep ? "deep" : "fast"; }

}  // namespace qm::model
