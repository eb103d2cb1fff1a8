/*
 * Turns a cache record into JSON text and back, and compares two such texts without their times.
 * Encoding appends straight to one string, with the Append overloads choosing the form by a
 * member's type. Decoding has two stages: CacheParse, as the parser's callback, checks keys and
 * nesting while the text is read and moves each finished channel into a vector; RecordOf then
 * checks the small tree that is left and joins it with those channels. A fault travels as a thrown
 * Stop from the first stage and as a text from the second, and DecodeCache turns both into an
 * Unexpected.
 */
#include "channel_cache/cache_codec.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "channel_cache/utc_time.h"
#include "server_api/channel_keys.h"

namespace channel_cache {

namespace {

using json = nlohmann::json;
using Event = json::parse_event_t;
using server_api::Channel;

// Every Channel field, under the server's own key; a cache holds them all.
constexpr const auto& kChannelFields = server_api::kChannelKeys;

// CacheParse works with the positions in this table: its kFormat (0), kConfig (5) and kChannels
// (6) and the order of kTopKinds have to follow any change here.
constexpr const char* kTopKeys[] = {"formatVersion", "written", "baseURL", "version",
                                    "list",          "config",  "channels"};
// What the value of each top-level key is.
constexpr const char* kTopKinds[] = {"an integer", "a string",  "a string", "a string",
                                     "a string",   "an object", "an array"};
constexpr const char* kConfigKeys[] = {"enableLiveStreaming", "broadcast"};
// In the order of kConfigKeys, for the messages of CacheParse::Open.
constexpr const char* kConfigKinds[] = {"true or false", "an object"};
// EncodeCache and ReadConfig spell these names again: a type that is written but not listed here
// ends the parse as an unknown key.
constexpr const char* kBroadcastKeys[] = {"GR", "BS", "CS", "SKY"};

// The two values of "list", shared by the encoder and RecordOf; with a changed spelling, files
// already on disk no longer decode.
constexpr char kAllChannels[] = "all";
constexpr char kBroadcastingChannels[] = "broadcasting";

// The index of name among keys, or -1.
template <std::size_t N>
int IndexOf(const char* const (&keys)[N], const std::string& name) {
  for (std::size_t index = 0; index < N; ++index) {
    if (name == keys[index]) return static_cast<int>(index);
  }
  return -1;
}

// The position is also the bit that CacheParse::Mark sets for the field.
int ChannelFieldIndex(const std::string& name) {
  for (std::size_t index = 0; index < std::size(kChannelFields); ++index) {
    if (name == kChannelFields[index].key) return static_cast<int>(index);
  }
  return -1;
}

// The fixed start of a cache, up to and including the opening quote of the time: 30 characters
// while the format has one digit. SameApartFromTime finds the time by this length, so EncodeCache
// must put the time right behind it.
std::string Leader() {
  return "{\"formatVersion\":" + std::to_string(kFormatVersion) + ",\"written\":\"";
}

// Written by hand: a tree of 5,000 channel objects to dump would cost several
// times the rest of a creation. The texts are the decoded answers' (valid
// UTF-8, which JSON takes as it is), so only quotes, backslashes and control
// characters need escapes.
void Append(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xE3 is negative and would pass the test for
    // control characters below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

void Append(std::string& out, std::int64_t number) {
  char digits[24];
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room. It writes no terminating zero; the returned pointer marks the end.
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

// Widening selects the 64-bit overload; passing the number as it is would call this function again
// without end.
void Append(std::string& out, std::int32_t number) { Append(out, std::int64_t{number}); }

void Append(std::string& out, bool flag) { out += flag ? "true" : "false"; }

// "{"key":value,...}" of the fields, in their order.
template <typename Record, typename Fields>
void AppendObject(std::string& out, const Record& record, const Fields& fields) {
  // The first separator is the opening brace, so fields must not be empty.
  char separator = '{';
  for (const auto& field : fields) {
    out += separator;
    // The conversion is needed: a plain const char* would go to the bool overload and write true
    // instead of the key.
    Append(out, std::string_view(field.key));
    out += ':';
    // The member pointer's type picks the Append overload, so a field of a new type needs an
    // overload of its own.
    std::visit([&](auto member) { Append(out, record.*member); }, field.member);
    separator = ',';
  }
  out += '}';
}

// Thrown from the parser's callback to end the parse with a reason.
struct Stop {
  std::string reason;
};

std::string Quoted(const char* key) { return std::string("key \"") + key + "\""; }

std::string ElementName(std::size_t index) {
  return Quoted("channels") + ": element " + std::to_string(index);
}

// Each reader stores the value and gives an empty text, or says why it cannot.
std::string Read(const json& value, std::int64_t& out) {
  if (!value.is_number_integer())
    return std::string("expected an integer, got ") + value.type_name();
  // The parser keeps non-negative integers as unsigned; without this check 9223372036854775808
  // would come out negative.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return "integer out of range";
  }
  out = value.get<std::int64_t>();
  return {};
}

// Reads at 64 bits first, then narrows: 2147483648 passes the first step and fails the range
// check. out changes only on success.
std::string Read(const json& value, std::int32_t& out) {
  std::int64_t wide = 0;
  std::string why = Read(value, wide);
  if (!why.empty()) return why;
  if (wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max()) {
    return "integer out of range";
  }
  out = static_cast<std::int32_t>(wide);
  return {};
}

std::string Read(const json& value, bool& out) {
  if (!value.is_boolean()) return std::string("expected true or false, got ") + value.type_name();
  out = value.get<bool>();
  return {};
}

std::string Read(const json& value, std::string& out) {
  if (!value.is_string()) return std::string("expected a string, got ") + value.type_name();
  out = value.get<std::string>();
  return {};
}

// The member key of object (which has no key the reader does not know).
template <typename T>
std::string ReadMember(const json& object, const char* key, T& out) {
  const auto found = object.find(key);
  if (found == object.end()) return Quoted(key) + " is missing";
  std::string why = Read(*found, out);
  // An empty text is success and goes on as it is; a reason gets the key in front, as in: key
  // "written": expected a string, got number.
  return why.empty() ? why : Quoted(key) + ": " + why;
}

// Every field is required, and the first that is missing or of the wrong kind leaves its reason in
// why. Unknown and repeated keys never get here, as Key has ended the parse by then.
std::optional<Channel> ChannelOf(const json& object, std::string& why) {
  Channel channel;
  for (const auto& field : kChannelFields) {
    why = std::visit([&](auto member) { return ReadMember(object, field.key, channel.*member); },
                     field.member);
    if (!why.empty()) return std::nullopt;
  }
  return channel;
}

// The parser's callback. Values sit at a depth: 1 the top object's members, 2
// the configuration's members and the list's channels, 3 the broadcast types
// and a channel's fields. Any key a cache does not have, a repeated key and
// any deeper container end the parse; each channel is taken out of the tree
// as soon as it is complete.
class CacheParse {
 public:
  // The result tells the parser whether to keep the value. A start event comes before the
  // container's content, an end event after it with the finished value in parsed.
  bool operator()(int depth, Event event, json& parsed) {
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        Open(depth, event == Event::object_start);
        return true;
      case Event::key:
        Key(depth, parsed.get<std::string>());
        return true;
      case Event::value:
        Value(depth, parsed);
        return true;
      case Event::object_end:
        // The broadcast object closes at depth 2 as well, so the depth alone does not tell a
        // channel.
        if (depth == 2 && top_key_ == kChannels) {
          std::string why;
          auto channel = ChannelOf(parsed, why);
          // channels_ holds the elements already finished, so its size is the index of this one: a
          // fault in the third channel names element 2.
          if (!channel) throw Stop{ElementName(channels_.size()) + ": " + why};
          channels_.push_back(std::move(*channel));
          return false;  // not kept in the tree
        }
        return true;
      case Event::array_end:
        return true;
    }
    return true;
  }

  std::vector<Channel>& channels() { return channels_; }

 private:
  static constexpr int kFormat = 0;
  static constexpr int kConfig = 5;
  static constexpr int kChannels = 6;
  static constexpr int kBroadcast = 1;  // of kConfigKeys

  // Runs before the container's content is read, so a misplaced one is refused before the parser
  // goes down into it.
  void Open(int depth, bool object) {
    const char* what = object ? "an object" : "an array";
    if (depth == 0) {
      if (!object) throw Stop{std::string("expected an object, got ") + what};
    } else if (depth == 1) {
      const bool expected = object ? top_key_ == kConfig : top_key_ == kChannels;
      if (!expected) {
        throw Stop{Quoted(kTopKeys[top_key_]) + ": expected " + kTopKinds[top_key_] + ", got " +
                   what};
      }
      // The channels array passes here too, but no key is marked in this set while it is read.
      config_keys_ = 0;
    } else if (depth == 2) {
      if (top_key_ == kChannels && !object) {
        throw Stop{ElementName(channels_.size()) + ": expected an object, got " + what};
      }
      // The only container allowed inside config is the broadcast object; an array there, or any
      // container under enableLiveStreaming, stops here.
      if (top_key_ == kConfig && (!object || config_key_ != kBroadcast)) {
        throw Stop{Quoted("config") + ": " + Quoted(kConfigKeys[config_key_]) + ": expected " +
                   kConfigKinds[config_key_] + ", got " + what};
      }
      // Each channel starts with no key seen; otherwise the second one would count as repeating
      // the first one's keys.
      inner_keys_ = 0;
    } else {
      throw Stop{std::string("nested deeper than a channel cache: ") + what + " at depth " +
                 std::to_string(depth)};
    }
  }

  // Channel and broadcast keys share depth 3, so top_key_ tells them apart. The keys of the two
  // outer levels are remembered, because Open and Value judge what follows by them.
  void Key(int depth, const std::string& name) {
    if (depth == 1) {
      const int index = IndexOf(kTopKeys, name);
      if (index < 0) throw Stop{"unknown key \"" + name + "\""};
      // Value can refuse a newer format before the rest is read only when this key leads.
      if (!seen_format_ && index != kFormat) throw Stop{Quoted("formatVersion") + " is not first"};
      seen_format_ = true;
      Mark(top_keys_, index, name);
      top_key_ = index;
    } else if (depth == 2) {
      const int index = IndexOf(kConfigKeys, name);
      if (index < 0) throw Stop{Quoted("config") + ": unknown key \"" + name + "\""};
      Mark(config_keys_, index, name);
      config_key_ = index;
    } else if (top_key_ == kChannels) {
      const int index = ChannelFieldIndex(name);
      if (index < 0) throw Stop{ElementName(channels_.size()) + ": unknown key \"" + name + "\""};
      Mark(inner_keys_, index, name);
    } else {
      const int index = IndexOf(kBroadcastKeys, name);
      if (index < 0) throw Stop{Quoted("broadcast") + ": unknown key \"" + name + "\""};
      Mark(inner_keys_, index, name);
    }
  }

  void Value(int depth, const json& value) {
    // Other scalars of a wrong kind pass here and are reported by RecordOf, ReadConfig or
    // ChannelOf.
    if (depth == 1 && top_key_ == kFormat && value.is_number_integer()) {
      std::int64_t format = 0;
      // A newer format may differ in anything after this key: it is not read on.
      if (Read(value, format).empty() && format > kFormatVersion) {
        throw Stop{"written in format " + std::to_string(format) + " by a newer driver"};
      }
    } else if (depth == 2 && top_key_ == kChannels) {
      // A scalar among the channels has no end event that would check it, and RecordOf does not
      // look at the elements.
      throw Stop{ElementName(channels_.size()) + ": expected an object, got " + value.type_name()};
    }
  }

  // One bit for each position: index 3 sets 8, and the same key again finds it set. A table may
  // have no more entries than unsigned has bits.
  static void Mark(unsigned& seen, int index, const std::string& name) {
    const unsigned bit = 1u << index;
    if ((seen & bit) != 0) throw Stop{"key \"" + name + "\" is repeated"};
    seen |= bit;
  }

  bool seen_format_ = false;
  int top_key_ = kFormat;
  int config_key_ = 0;
  unsigned top_keys_ = 0;
  unsigned config_keys_ = 0;
  unsigned inner_keys_ = 0;  // of the broadcast object or the channel being read
  std::vector<Channel> channels_;
};

// Key has refused unknown and repeated names, which leaves missing keys and wrong kinds to find.
// After a failure config may be partly filled; RecordOf then drops the record.
std::string ReadConfig(const json& object, server_api::ServerConfig& config) {
  if (!object.is_object()) return std::string("expected an object, got ") + object.type_name();
  std::string why = ReadMember(object, "enableLiveStreaming", config.enable_live_streaming);
  if (!why.empty()) return why;
  const auto broadcast = object.find("broadcast");
  if (broadcast == object.end()) return Quoted("broadcast") + " is missing";
  if (!broadcast->is_object()) {
    return Quoted("broadcast") + ": expected an object, got " + broadcast->type_name();
  }
  server_api::Broadcast& b = config.broadcast;
  const std::pair<const char*, bool*> flags[] = {
      {"GR", &b.gr}, {"BS", &b.bs}, {"CS", &b.cs}, {"SKY", &b.sky}};
  for (const auto& flag : flags) {
    why = ReadMember(*broadcast, flag.first, *flag.second);
    if (!why.empty()) return Quoted("broadcast") + ": " + why;
  }
  return {};
}

// The first reason found stops the later steps, as each runs only while why is empty.
Expected<CacheRecord> RecordOf(const json& root, std::vector<Channel> channels) {
  CacheRecord record;
  std::int64_t format = 0;
  std::string version;
  std::string list;
  std::string why = ReadMember(root, "formatVersion", format);
  // A higher number has ended the parse already; this catches lower ones, such as 0.
  if (why.empty() && format != kFormatVersion) {
    why = Quoted("formatVersion") + ": format " + std::to_string(format) + " is unknown";
  }
  if (why.empty()) why = ReadMember(root, "written", record.written);
  if (why.empty() && !IsUtcTime(record.written)) {
    why = Quoted("written") + ": not a UTC time such as 2027-01-04T03:12:00Z";
  }
  if (why.empty()) why = ReadMember(root, "baseURL", record.origin.base_url);
  if (why.empty()) why = ReadMember(root, "version", version);
  if (why.empty()) {
    if (version == "v1") {
      record.origin.api_version = config::ApiVersion::V1;
    } else if (version == "v2") {
      record.origin.api_version = config::ApiVersion::V2;
    } else {
      why = Quoted("version") + ": expected v1 or v2";
    }
  }
  if (why.empty()) why = ReadMember(root, "list", list);
  if (why.empty()) {
    if (list == kAllChannels || list == kBroadcastingChannels) {
      record.origin.all_channels = list == kAllChannels;
    } else {
      why = Quoted("list") + ": expected all or broadcasting";
    }
  }
  if (why.empty()) {
    const auto config = root.find("config");
    why = config == root.end() ? Quoted("config") + " is missing"
                               : ReadConfig(*config, record.config);
    // A missing config already names its key, so only faults inside it get the prefix.
    if (!why.empty() && config != root.end()) why = Quoted("config") + ": " + why;
  }
  if (why.empty()) {
    // The parse has taken the channels out of this array, so only its presence and kind matter
    // here.
    const auto list_value = root.find("channels");
    if (list_value == root.end()) {
      why = Quoted("channels") + " is missing";
    } else if (!list_value->is_array()) {
      why = Quoted("channels") + ": expected an array, got " + list_value->type_name();
    }
  }
  if (!why.empty()) return Unexpected(why);
  record.channels = std::move(channels);
  return record;
}

}  // namespace

std::string EncodeCache(const CacheRecord& record) {
  using server_api::Broadcast;
  // A variant of a single type gives these fields the shape that AppendObject visits.
  struct BroadcastField {
    const char* key;
    std::variant<bool Broadcast::*> member;
  };
  static constexpr BroadcastField kBroadcastFields[] = {{"GR", &Broadcast::gr},
                                                        {"BS", &Broadcast::bs},
                                                        {"CS", &Broadcast::cs},
                                                        {"SKY", &Broadcast::sky}};

  // The time goes in without escaping, so record.written must hold nothing that needs it. The URL
  // goes through Append, which escapes it.
  std::string text = Leader() + record.written + "\",\"baseURL\":";
  Append(text, record.origin.base_url);
  text += ",\"version\":\"";
  text += record.origin.api_version == config::ApiVersion::V1 ? "v1" : "v2";
  text += "\",\"list\":\"";
  text += record.origin.all_channels ? kAllChannels : kBroadcastingChannels;
  text += "\",\n\"config\":{\"enableLiveStreaming\":";
  Append(text, record.config.enable_live_streaming);
  text += ",\"broadcast\":";
  AppendObject(text, record.config.broadcast, kBroadcastFields);
  text += "},\n\"channels\":[";
  // About 200 bytes a channel: one allocation for the whole list.
  text.reserve(text.size() + record.channels.size() * 256 + 8);
  // An empty list writes no separator and ends as an empty array, which decodes again.
  const char* separator = "\n";
  for (const Channel& channel : record.channels) {
    text += separator;
    AppendObject(text, channel, kChannelFields);
    separator = ",\n";
  }
  text += "\n]}\n";
  return text;
}

Expected<CacheRecord> DecodeCache(std::string_view text) {
  try {
    CacheParse parse;
    // A reference: the parser copies its callback, the channels stay here.
    const json::parser_callback_t callback = [&parse](int depth, Event event, json& parsed) {
      return parse(depth, event, parsed);
    };
    // Strict: the whole text is one value, no comments, only white space after it.
    const json root = json::parse(text, callback, true, false);
    // A bare scalar such as 5 opens no container, so CacheParse lets it through to this check.
    if (!root.is_object())
      return Unexpected(std::string("expected an object, got ") + root.type_name());
    return RecordOf(root, std::move(parse.channels()));
  } catch (const Stop& stop) {
    return Unexpected(stop.reason);
  } catch (const json::exception& e) {
    // json::exception derives from std::exception, so its handler has to stand before the general
    // one.
    return Unexpected(e.what());
  } catch (const std::exception& e) {
    return Unexpected(std::string("reading failed: ") + e.what());
  }
}

bool SameApartFromTime(std::string_view a, std::string_view b) {
  const std::string leader = Leader();
  // The compared rest begins with the closing quote of the time.
  const std::size_t time_end = leader.size() + kUtcTimeLength;
  const auto valid = [&](std::string_view text) {
    return text.size() > time_end && text.starts_with(leader) &&
           IsUtcTime(text.substr(leader.size(), kUtcTimeLength));
  };
  // The order matters: substr throws when its start lies past the end, and valid rules that out
  // first.
  return a.size() == b.size() && valid(a) && valid(b) && a.substr(time_end) == b.substr(time_end);
}

}  // namespace channel_cache
