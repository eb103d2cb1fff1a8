#pragma once

#include <ostream>
#include <tuple>

#include "server_api/velkaro_api.h"

// Readable failures and field-wise equality for the records.
inline bool operator==(const Channel& a, const Channel& b) {
  auto tie = [](const Channel& c) {
    return std::tie(c.id, c.service_id, c.network_id, c.name, c.remote_control_key_id,
                    c.has_logo_data, c.channel_type, c.channel_type_id, c.channel, c.type);
  };
  return tie(a) == tie(b);
}

inline void PrintTo(const Channel& c, std::ostream* os) {
  *os << "{id " << c.id << ", sid " << c.service_id << ", nid " << c.network_id << ", name '"
      << c.name << "', rck " << c.remote_control_key_id << ", logo " << c.has_logo_data
      << ", type '" << c.channel_type << "', typeId " << c.channel_type_id << ", channel '"
      << c.channel << "', type " << c.type << "}";
}
