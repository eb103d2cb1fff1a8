/*
 * Declares the conversion of one channel to its JSON object.
 */
#pragma once

#include <nlohmann/json.hpp>

#include "velkaro_sim/sim_server.h"

namespace velkaro_sim {

nlohmann::json ChannelToJson(const SimChannel& channel);

}  // namespace velkaro_sim
