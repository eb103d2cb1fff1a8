#pragma once

#include "velkaro_sim/sim_server.h"

namespace bench {

// The one channel of the in-process simulators the sections start.
inline velkaro_sim::SimChannel BenchChannel() {
  velkaro_sim::SimChannel channel{};
  channel.id = 1;
  channel.service_id = 1000;
  channel.network_id = 32736;
  channel.name = "ベンチ放送 1";
  channel.remote_control_key_id = 1;
  channel.channel_type = "GR";
  channel.channel_type_id = 1;
  channel.channel = "27";
  channel.type = 1;
  return channel;
}

}  // namespace bench
