#pragma once

#include <string>
#include <vector>

#include "channel_cache/cache_record.h"
#include "server_api/channel_record.h"

namespace test {

// A record with every field away from its default, the extremes of the integer
// fields and names outside ASCII, so a field the codec drops or narrows shows.
inline channel_cache::CacheRecord SampleRecord() {
  channel_cache::CacheRecord record;
  record.origin = {"http://192.168.1.10:8888/base", config::ApiVersion::V1, true};
  record.written = "2027-01-04T03:12:00Z";
  record.config = {true, {true, false, true, false}};
  record.channels = {
      {3273601024, 1024, 32736, "ＮＨＫ総合１・東京", 1, true, "GR", 1, "27", 1},
      {9223372036854775807, 2147483647, -2147483647 - 1,
       "quote \" back\\slash\ttab \x01\x1f\x7f end", -5, false, "BS", 2, "BS15_0", 192},
      {-1, 0, 0, "", 0, false, "", 0, "", 0},
  };
  return record;
}

}  // namespace test
