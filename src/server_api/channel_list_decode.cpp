#include "server_api/channel_list_decode.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "server_api/channel_keys.h"
#include "server_api/json_decode.h"

namespace server_api {

namespace {

using json = nlohmann::json;

using Key = ChannelKey;
constexpr const auto& kKeys = kChannelKeys;
constexpr int kKeyCount = static_cast<int>(std::size(kKeys));
constexpr int kOtherKey = -1;

int KeyIndex(std::string_view name) {
  for (int index = 0; index < kKeyCount; ++index) {
    if (name == kKeys[index].key) return index;
  }
  return kOtherKey;
}

// A value no field reads: an object, an array (or binary data, which JSON
// text never holds).
enum class Other { kObject, kArray, kBinary };

// One value where a record or field is expected, as the parser hands it over.
using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                           std::string_view, Other>;

std::string ExpectedButGot(const char* what, const Value& value) {
  static constexpr const char* kScalars[] = {"null",   "boolean", "number",
                                             "number", "number",  "string"};
  static constexpr const char* kOthers[] = {"object", "array", "binary"};
  const auto* other = std::get_if<Other>(&value);
  return std::string("expected ") + what + ", got " +
         (other ? kOthers[static_cast<int>(*other)] : kScalars[value.index()]);
}

// Truncates toward zero; a value outside the target range (or not finite) is
// refused, since the plain cast would be undefined.
template <typename Int>
std::string Truncate(double number, Int& out) {
  const double truncated = std::trunc(number);
  constexpr double kLow = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double kHigh = -kLow;  // 2^(bits-1), exactly representable
  if (truncated >= kLow && truncated < kHigh) {
    out = static_cast<Int>(truncated);
    return {};
  }
  char text[64];
  std::snprintf(text, sizeof text, "%g", number);
  return std::string("number ") + text + " is out of range";
}

// Each reader stores the value and gives an empty text, or says why it cannot.
std::string Read(const Value& value, std::int64_t& out) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    out = *number;
  } else if (const auto* number = std::get_if<std::uint64_t>(&value)) {
    out = static_cast<std::int64_t>(*number);
  } else if (const auto* number = std::get_if<double>(&value)) {
    return Truncate(*number, out);
  } else {
    return ExpectedButGot("an integer", value);
  }
  return {};
}

// Booleans count as 0 and 1 and integers keep their low 32 bits, as servers
// have always been read.
std::string Read(const Value& value, std::int32_t& out) {
  if (const auto* flag = std::get_if<bool>(&value)) {
    out = *flag ? 1 : 0;
  } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
    out = static_cast<std::int32_t>(*number);
  } else if (const auto* number = std::get_if<std::uint64_t>(&value)) {
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(*number));
  } else if (const auto* number = std::get_if<double>(&value)) {
    return Truncate(*number, out);
  } else {
    return ExpectedButGot("an integer", value);
  }
  return {};
}

// A flag is any number: servers send 0 and 1 as often as false and true.
std::string Read(const Value& value, bool& out) {
  std::int32_t number = 0;
  std::string why = Read(value, number);
  if (why.empty()) out = number != 0;
  return why;
}

std::string Read(const Value& value, std::string& out) {
  const auto* text = std::get_if<std::string_view>(&value);
  if (!text) return ExpectedButGot("a string", value);
  out.assign(*text);
  return {};
}

// One channel object as its members arrive. A key's latest value decides, so
// each value is judged when it arrives and a later one replaces the verdict.
class ChannelRecord {
 public:
  void Start() {
    channel_ = Channel{};
    for (std::string& why : why_) why.clear();
    seen_ = 0;
  }

  void Take(int index, const Value& value) {
    const Key& key = kKeys[index];
    if (key.presence == Presence::Optional && std::holds_alternative<std::nullptr_t>(value)) {
      // Newer servers send null for what they do not know: read as absent.
      seen_ &= ~(1u << index);
      why_[index].clear();
      std::visit([this](auto member) { channel_.*member = Channel{}.*member; }, key.member);
      return;
    }
    seen_ |= 1u << index;
    why_[index] =
        std::visit([&](auto member) { return Read(value, channel_.*member); }, key.member);
  }

  std::optional<Channel> Finish(std::string& why) {
    for (int index = 0; index < kKeyCount; ++index) {
      const Key& key = kKeys[index];
      const bool seen = (seen_ & (1u << index)) != 0;
      if (!seen && key.presence == Presence::Required) {
        why = "key \"" + std::string(key.key) + "\" is missing";
        return std::nullopt;
      }
      if (!why_[index].empty()) {
        why = "key \"" + std::string(key.key) + "\": " + why_[index];
        return std::nullopt;
      }
    }
    return std::move(channel_);
  }

 private:
  Channel channel_;
  std::array<std::string, kKeyCount> why_;
  unsigned seen_ = 0;
};

// A decoded element of the list, or why it did not decode.
struct Element {
  std::optional<Channel> channel;
  std::string why;
};

// The parser's event handler. Values sit at a level: 0 the top, 1 the list's
// elements, then the members of a broadcasting element (2) and those of the
// channel object (2, or 3 under a broadcasting element). Every other
// container is skipped, only counted for the nesting bound. Returning false
// stops the parse, which only a broken or too deep body does: a record's fault
// is kept and the rest still parsed, so a broken body is reported as such.
class ListBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit ListBuilder(bool broadcasting)
      : broadcasting_(broadcasting), channel_level_(broadcasting ? 3 : 2) {}

  bool null() { return Scalar(nullptr); }
  bool boolean(bool value) { return Scalar(value); }
  bool number_integer(number_integer_t value) { return Scalar(value); }
  bool number_unsigned(number_unsigned_t value) { return Scalar(value); }
  bool number_float(number_float_t value, const string_t&) { return Scalar(value); }
  bool string(string_t& value) { return Scalar(std::string_view(value)); }
  bool binary(binary_t&) { return Scalar(Other::kBinary); }
  bool start_object(std::size_t) { return Open(Other::kObject); }
  bool start_array(std::size_t) { return Open(Other::kArray); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(string_t& name) {
    if (skipped_ > 0) return true;
    if (depth_ == channel_level_) {
      key_index_ = KeyIndex(name);
    } else if (depth_ == 1) {
      member_key_ = name;
    } else {
      channel_key_ = name == "channel";
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    error_ = e.what();
    return false;
  }

  // What the parse stopped at, if it stopped.
  std::string& Error() { return error_; }

  std::optional<std::vector<Channel>> Result(std::string& error) {
    if (object_list_) {
      for (auto& [key, element] : members_) {
        if (!element.channel) {
          error = "member \"" + key + "\": " + element.why;
          return std::nullopt;
        }
        channels_.push_back(std::move(*element.channel));
      }
    }
    if (!fault_.empty()) {
      error = std::move(fault_);
      return std::nullopt;
    }
    return std::move(channels_);
  }

 private:
  enum class Found { kNone, kDecoded, kFailed };  // of a "channel" member

  bool Scalar(const Value& value) {
    if (skipped_ == 0) Place(depth_, value);
    return true;
  }

  bool Open(Other container) {
    const int level = depth_;
    if (++depth_ > kMaxJsonDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    if (skipped_ > 0 || !Place(level, container)) ++skipped_;
    return true;
  }

  bool Close() {
    --depth_;
    if (skipped_ > 0) {
      --skipped_;
    } else if (depth_ == channel_level_ - 1) {
      std::string why;
      auto channel = record_.Finish(why);
      if (broadcasting_) {
        SetMember(std::move(channel), "key \"channel\": " + why);
      } else {
        Done({std::move(channel), std::move(why)});
      }
    } else if (depth_ == 1) {
      // A broadcasting element: its last "channel" member decides.
      if (member_ == Found::kNone) member_why_ = "key \"channel\" is missing";
      Done({member_ == Found::kDecoded ? std::move(member_channel_) : std::optional<Channel>{},
            std::move(member_why_)});
    }
    return true;
  }

  // A value (for a container: its start) at a level; true when the container
  // is to be followed.
  bool Place(int level, const Value& value) {
    const auto* other = std::get_if<Other>(&value);
    const bool object = other && *other == Other::kObject;
    if (level == channel_level_) {
      if (key_index_ != kOtherKey) record_.Take(key_index_, value);
      return false;
    }
    switch (level) {
      case 0:
        if (std::holds_alternative<std::nullptr_t>(value)) return false;  // no channels
        object_list_ = object;
        if (object || (other && *other == Other::kArray)) return true;
        fault_ = "top level: " + ExpectedButGot("an object", value);
        return false;
      case 1:
        if (!fault_.empty()) return false;  // the list has failed already
        if (!object) {
          Done({std::nullopt, ExpectedButGot("an object", value)});
          return false;
        }
        if (broadcasting_) {
          member_ = Found::kNone;
        } else {
          record_.Start();
        }
        return true;
      default:  // a member of a broadcasting element
        if (!channel_key_) return false;
        if (!object) {
          SetMember(std::nullopt, "key \"channel\": " + ExpectedButGot("an object", value));
          return false;
        }
        record_.Start();
        return true;
    }
  }

  // The latest "channel" member of a broadcasting element.
  void SetMember(std::optional<Channel> channel, std::string why) {
    const bool decoded = channel.has_value();
    member_ = decoded ? Found::kDecoded : Found::kFailed;
    member_channel_ = std::move(channel);
    member_why_ = decoded ? std::string() : std::move(why);
  }

  // One element of the list has been read.
  void Done(Element element) {
    if (object_list_) {
      members_[member_key_] = std::move(element);
    } else if (element.channel) {
      channels_.push_back(std::move(*element.channel));
    } else {
      fault_ = "element " + std::to_string(channels_.size()) + ": " + element.why;
    }
  }

  const bool broadcasting_;
  const int channel_level_;
  int depth_ = 0;    // open containers
  int skipped_ = 0;  // open containers inside a skipped value
  int key_index_ = kOtherKey;
  bool channel_key_ = false;
  std::string member_key_;
  bool object_list_ = false;
  ChannelRecord record_;
  Found member_ = Found::kNone;
  std::optional<Channel> member_channel_;
  std::string member_why_;
  std::vector<Channel> channels_;
  std::map<std::string, Element> members_;
  std::string fault_;  // the first record's fault
  std::string error_;
};

std::optional<std::vector<Channel>> Decode(std::string_view body, bool broadcasting,
                                           std::string& error) {
  try {
    ListBuilder builder(broadcasting);
    // Strict: the whole body is one value, no comments, only white space after it.
    if (!json::sax_parse(body, &builder, json::input_format_t::json, true, false)) {
      error = builder.Error().empty() ? "not a JSON text" : std::move(builder.Error());
      return std::nullopt;
    }
    return builder.Result(error);
  } catch (const std::exception& e) {
    error = std::string("JSON parsing failed: ") + e.what();
    return std::nullopt;
  }
}

}  // namespace

Expected<std::vector<Channel>> DecodeChannelList(std::string_view body) {
  std::string error;
  auto channels = Decode(body, false, error);
  if (!channels) return Unexpected(error);
  return std::move(*channels);
}

Expected<std::vector<Channel>> DecodeBroadcastingList(std::string_view body) {
  std::string error;
  auto channels = Decode(body, true, error);
  if (!channels) return Unexpected(error);
  return std::move(*channels);
}

}  // namespace server_api
