#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "channel_cache/cache_record.h"
#include "platform/expected.h"
#include "server_api/velkaro_api.h"

namespace channel_cache {

// The layout this driver writes and reads. A file of a higher format comes from
// a newer driver and is left alone; its formatVersion stays the first key.
inline constexpr int kFormatVersion = 1;

// A cache is the server's answers written again, at most about twice their
// size (every key written, short values), so this admits the largest list a
// server may send and refuses a file that is something else.
inline constexpr std::size_t kMaxCacheBytes = 2 * server_api::kRestMaxBodySize;

// One JSON object: formatVersion first, then the time, the origin, the
// configuration and the channels, one channel to a line, so the file reads
// and compares well.
std::string EncodeCache(const CacheRecord& record);

// The record of a cache file, or why the text is none this driver can use.
// Strict: exactly the keys it writes, each once and of its kind. Bounded: the
// parse keeps at most one channel as a JSON value at a time and refuses any
// nesting a cache does not have, so no text can exhaust the memory or the
// stack of the host's thread. Throws nothing.
Expected<CacheRecord> DecodeCache(std::string_view text);

// Two encoded caches that differ at most in the time they were written: the
// list is unchanged, and the file need not be written again.
bool SameApartFromTime(std::string_view a, std::string_view b);

}  // namespace channel_cache
