#pragma once

#include <ostream>

#include "server_api/velkaro_api.h"

// Readable failures for the records.
inline void PrintTo(const server_api::Channel& c, std::ostream* os) {
  *os << "{id " << c.id << ", sid " << c.service_id << ", nid " << c.network_id << ", name '"
      << c.name << "', rck " << c.remote_control_key_id << ", logo " << c.has_logo_data
      << ", type '" << c.channel_type << "', typeId " << c.channel_type_id << ", channel '"
      << c.channel << "', type " << c.type << "}";
}
