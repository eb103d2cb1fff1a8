#include "server_api/json_fast_decode.h"

#include <cstdint>
#include <string>
#include <utility>

#include "server_api/json_decode.h"
#include "server_api/json_number.h"

namespace server_api {

namespace {

using json = nlohmann::json;

// The keys of a channel object, the six required ones first.
enum Field : int {
  kId,
  kServiceId,
  kNetworkId,
  kName,
  kHasLogoData,
  kChannelType,
  kRemoteControlKeyId,
  kChannelTypeId,
  kChannelText,
  kType,
  kOtherKey,
};

constexpr unsigned Bit(Field field) { return 1u << field; }
constexpr unsigned kRequiredFields = Bit(kRemoteControlKeyId) - 1;

Field FieldOf(std::string_view key) {
  static constexpr std::string_view kNames[] = {
      "id",          "serviceId",          "networkId",     "name",    "hasLogoData",
      "channelType", "remoteControlKeyId", "channelTypeId", "channel", "type"};
  for (int field = kId; field < kOtherKey; ++field) {
    if (kNames[field] == key) return static_cast<Field>(field);
  }
  return kOtherKey;
}

std::int32_t* Int32Field(Channel& c, Field field) {
  switch (field) {
    case kServiceId:
      return &c.service_id;
    case kNetworkId:
      return &c.network_id;
    case kRemoteControlKeyId:
      return &c.remote_control_key_id;
    case kChannelTypeId:
      return &c.channel_type_id;
    case kType:
      return &c.type;
    default:
      return nullptr;
  }
}

std::string* TextField(Channel& c, Field field) {
  switch (field) {
    case kName:
      return &c.name;
    case kChannelType:
      return &c.channel_type;
    case kChannelText:
      return &c.channel;
    default:
      return nullptr;
  }
}

// Builds the records from the parser's events. The tracked containers are the
// list (depth 1), a broadcasting element (depth 2) and the channel object
// (depth 2 or 3); everything under any other key is only counted, so that the
// nesting bound holds as in ParseJsonText. Returning false stops the parse:
// the body is then left to the tree decoders.
//
// A key repeated in one object counts with its last value, as in the tree,
// which keeps the last: so a value is judged when it arrives, and a later
// value of the same key overrides the verdict.
class ChannelListBuilder : public JsonEventTypes {
 public:
  ChannelListBuilder(bool broadcasting, std::vector<Channel>& channels)
      : broadcasting_(broadcasting), channel_depth_(broadcasting ? 3 : 2), channels_(channels) {}

  // True once the whole top-level value has been taken in.
  bool Complete() const { return complete_; }

  bool null() {
    if (skipped_ > 0) return true;
    if (depth_ == 0) return complete_ = true;  // no list at all: no channels
    if (InChannel()) {
      if (field_ >= kRemoteControlKeyId && field_ < kOtherKey) {
        // Null under an optional key reads as absent: back to the default.
        if (field_ == kChannelText) {
          channel_.channel.clear();
        } else {
          *Int32Field(channel_, field_) = 0;
        }
        bad_ &= ~Bit(field_);
        return true;
      }
      return Judge(false);
    }
    return ElementScalar();
  }

  bool boolean(bool value) {
    if (skipped_ > 0) return true;
    if (!InChannel()) return ElementScalar();
    if (field_ == kHasLogoData) {
      channel_.has_logo_data = value;
      return Judge(true);
    }
    if (std::int32_t* target = Int32Field(channel_, field_)) {
      *target = value ? 1 : 0;
      return Judge(true);
    }
    return Judge(false);  // "id" and the texts take no boolean
  }

  bool number_integer(number_integer_t value) {
    if (skipped_ > 0) return true;
    if (!InChannel()) return ElementScalar();
    if (field_ == kId) {
      channel_.id = value;
      return Judge(true);
    }
    return Int32(static_cast<std::int32_t>(value));
  }

  bool number_unsigned(number_unsigned_t value) {
    if (skipped_ > 0) return true;
    if (!InChannel()) return ElementScalar();
    if (field_ == kId) {
      channel_.id = static_cast<std::int64_t>(value);
      return Judge(true);
    }
    return Int32(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
  }

  bool number_float(number_float_t value, const string_t&) {
    if (skipped_ > 0) return true;
    if (!InChannel()) return ElementScalar();
    if (field_ == kId) return Judge(TruncateToInt(value, channel_.id));
    std::int32_t number = 0;
    if (TextField(channel_, field_) || !TruncateToInt(value, number)) return Judge(false);
    return Int32(number);
  }

  bool string(string_t& value) {
    if (skipped_ > 0) return true;
    if (!InChannel()) return ElementScalar();
    if (std::string* target = TextField(channel_, field_)) {
      *target = value;
      return Judge(true);
    }
    return Judge(false);
  }

  bool binary(binary_t&) { return false; }

  bool key(string_t& value) {
    if (skipped_ > 0) return true;
    if (InChannel()) {
      field_ = FieldOf(value);
    } else {
      element_key_is_channel_ = value == "channel";
    }
    return true;
  }

  bool start_object(std::size_t) {
    if (!Enter()) return false;
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    switch (depth_) {
      case 1:
        return false;  // a top-level object is walked by key order: the tree's job
      case 2:
        if (!broadcasting_) return StartChannel();
        element_ = ElementState::kNoChannel;
        element_key_is_channel_ = false;
        return true;
      default:
        if (depth_ == channel_depth_ && element_key_is_channel_) return StartChannel();
        return SkipValue();
    }
  }

  bool start_array(std::size_t) {
    if (!Enter()) return false;
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    if (depth_ == 1) return true;   // the list
    if (depth_ == 2) return false;  // an element that is no object
    return SkipValue();
  }

  bool end_object() {
    --depth_;
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    if (depth_ == channel_depth_ - 1) return EndChannel();
    // A broadcasting element: its last "channel" member must have decoded.
    if (element_ != ElementState::kDecoded) return false;
    channels_.push_back(std::move(element_channel_));
    return true;
  }

  bool end_array() {
    --depth_;
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    complete_ = true;  // only the list itself is a tracked array
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum class ElementState { kNoChannel, kDecoded, kFailed };

  bool InChannel() const { return depth_ == channel_depth_ && in_channel_; }

  bool Enter() { return ++depth_ <= kMaxJsonDepth; }

  // A scalar outside the channel object: at the top or as a list element it
  // fails; as a broadcasting element's "channel" it fails that element's
  // channel, under any other key it is ignored.
  bool ElementScalar() {
    if (depth_ < 2) return false;
    if (element_key_is_channel_) element_ = ElementState::kFailed;
    return true;
  }

  // Skips a container that is not tracked; under a channel key, or as a
  // broadcasting element's "channel", it is a value of the wrong type.
  bool SkipValue() {
    if (InParentChannel()) {
      Judge(false);
    } else if (element_key_is_channel_) {
      element_ = ElementState::kFailed;
    }
    skipped_ = 1;
    return true;
  }

  // The container just entered sits in the channel object.
  bool InParentChannel() const { return in_channel_ && depth_ == channel_depth_ + 1; }

  bool StartChannel() {
    channel_ = Channel{};
    seen_ = 0;
    bad_ = 0;
    field_ = kOtherKey;
    in_channel_ = true;
    return true;
  }

  bool EndChannel() {
    in_channel_ = false;
    const bool decoded = (seen_ & kRequiredFields) == kRequiredFields && bad_ == 0;
    if (!broadcasting_) {
      if (!decoded) return false;
      channels_.push_back(std::move(channel_));
      return true;
    }
    element_ = decoded ? ElementState::kDecoded : ElementState::kFailed;
    if (decoded) element_channel_ = std::move(channel_);
    return true;
  }

  bool Int32(std::int32_t number) {
    if (field_ == kHasLogoData) {
      channel_.has_logo_data = number != 0;
      return Judge(true);
    }
    if (std::int32_t* target = Int32Field(channel_, field_)) {
      *target = number;
      return Judge(true);
    }
    return Judge(false);  // a text key
  }

  // Records the verdict on the current key's latest value; other keys have none.
  bool Judge(bool accepted) {
    if (field_ == kOtherKey) return true;
    seen_ |= Bit(field_);
    if (accepted) {
      bad_ &= ~Bit(field_);
    } else {
      bad_ |= Bit(field_);
    }
    return true;
  }

  const bool broadcasting_;
  const int channel_depth_;
  std::vector<Channel>& channels_;
  int depth_ = 0;
  int skipped_ = 0;  // open containers inside a skipped value
  bool complete_ = false;
  bool in_channel_ = false;
  bool element_key_is_channel_ = false;
  ElementState element_ = ElementState::kNoChannel;
  Channel element_channel_;
  Channel channel_;
  Field field_ = kOtherKey;
  unsigned seen_ = 0;
  unsigned bad_ = 0;
};

std::optional<std::vector<Channel>> FastDecode(std::string_view body, bool broadcasting) {
  std::vector<Channel> channels;
  try {
    ChannelListBuilder builder(broadcasting, channels);
    // As strict as ParseJsonText: one value, no comments, only white space after.
    if (!json::sax_parse(body, &builder, json::input_format_t::json, true, false) ||
        !builder.Complete()) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return channels;
}

}  // namespace

std::optional<std::vector<Channel>> FastDecodeChannelList(std::string_view body) {
  return FastDecode(body, false);
}

std::optional<std::vector<Channel>> FastDecodeBroadcastingList(std::string_view body) {
  return FastDecode(body, true);
}

}  // namespace server_api
