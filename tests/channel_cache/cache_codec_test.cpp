// The cache file's text: what the driver writes reads back field for field,
// and anything else (torn, foreign to the layout, from a newer driver, nested
// or huge) is refused with a reason, never a crash or a hang.
#include "channel_cache/cache_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel_cache/cache_fixture.h"

namespace {

using channel_cache::CacheRecord;
using channel_cache::DecodeCache;
using channel_cache::EncodeCache;
using channel_cache::SameApartFromTime;

void ExpectSameRecord(const CacheRecord& got, const CacheRecord& expected) {
  EXPECT_EQ(got.origin, expected.origin);
  EXPECT_EQ(got.written, expected.written);
  EXPECT_EQ(got.config, expected.config);
  EXPECT_EQ(got.channels, expected.channels);
}

TEST(CacheCodec, WhatIsWrittenReadsBackFieldForField) {
  CacheRecord all_fields = test::SampleRecord();
  CacheRecord empty_list = test::SampleRecord();
  empty_list.origin = {"https://tv.example", config::ApiVersion::V2, false};
  empty_list.config = {false, {false, true, false, true}};
  empty_list.channels.clear();
  for (const CacheRecord& record : {all_fields, empty_list}) {
    SCOPED_TRACE(record.origin.base_url);
    const std::string text = EncodeCache(record);
    const auto decoded = DecodeCache(text);
    ASSERT_TRUE(decoded) << decoded.error() << "\n" << text;
    ExpectSameRecord(*decoded, record);
  }
}

TEST(CacheCodec, ATornFileNeverDecodes) {
  // Every cut a crash or a full disk can leave: none may crash or pass for a list.
  const std::string text = EncodeCache(test::SampleRecord());
  for (std::size_t size = 0; size + 1 < text.size(); ++size) {
    const auto decoded = DecodeCache(std::string_view(text).substr(0, size));
    ASSERT_FALSE(decoded) << "cut at " << size;
    ASSERT_FALSE(decoded.error().empty());
  }
  EXPECT_TRUE(DecodeCache(text));
}

// The text of SampleRecord with one piece replaced.
std::string Edited(const std::string& from, const std::string& to) {
  std::string text = EncodeCache(test::SampleRecord());
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The text of SampleRecord with value in place of the channel list.
std::string WithChannels(const std::string& value) {
  const std::string text = EncodeCache(test::SampleRecord());
  const std::string key = "\"channels\":";
  return text.substr(0, text.find(key) + key.size()) + value + "}";
}

TEST(CacheCodec, AnythingButTheWrittenLayoutIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // the start of the reason
  };
  const std::string first = "key \"channels\": element 0: ";
  const std::vector<Case> cases = {
      {"a newer format", Edited("\"formatVersion\":1", "\"formatVersion\":2"),
       "written in format 2 by a newer driver"},
      {"a newer format in another layout", R"({"formatVersion":7,"lists":[{"x":[[[]]]}]})",
       "written in format 7 by a newer driver"},
      {"format 0", Edited("\"formatVersion\":1", "\"formatVersion\":0"),
       "key \"formatVersion\": format 0 is unknown"},
      {"formatVersion not first", R"({"written":"2027-01-04T03:12:00Z","formatVersion":1})",
       "key \"formatVersion\" is not first"},
      {"an unknown top-level key", Edited("\"list\"", "\"lists\""), "unknown key \"lists\""},
      {"a repeated key", Edited("\"list\":\"all\"", "\"list\":\"all\",\"list\":\"all\""),
       "key \"list\" is repeated"},
      {"a key missing", Edited(",\"list\":\"all\"", ""), "key \"list\" is missing"},
      {"another API version", Edited("\"v1\"", "\"v3\""), "key \"version\": expected v1 or v2"},
      {"another list", Edited("\"all\"", "\"some\""), "key \"list\": expected all or broadcasting"},
      {"a time of another form", Edited("2027-01-04T03:12:00Z", "2027-01-04 03:12:00"),
       "key \"written\": not a UTC time"},
      {"a config flag as a number",
       Edited("\"enableLiveStreaming\":true", "\"enableLiveStreaming\":1"),
       "key \"config\": key \"enableLiveStreaming\": expected true or false, got number"},
      {"a broadcast type missing", Edited(",\"SKY\":false", ""),
       "key \"config\": key \"broadcast\": key \"SKY\" is missing"},
      {"an unknown broadcast type", Edited("\"SKY\"", "\"UHF\""),
       "key \"broadcast\": unknown key \"UHF\""},
      {"an id as text", Edited("\"id\":3273601024", "\"id\":\"3273601024\""),
       first + "key \"id\": expected an integer, got string"},
      {"an id with a fraction", Edited("\"id\":3273601024", "\"id\":3273601024.5"),
       first + "key \"id\": expected an integer, got number"},
      {"an id beyond 64 bits", Edited("\"id\":3273601024", "\"id\":9223372036854775808"),
       first + "key \"id\": integer out of range"},
      {"a service id beyond 32 bits", Edited("\"serviceId\":1024", "\"serviceId\":2147483648"),
       first + "key \"serviceId\": integer out of range"},
      {"a flag as a number", Edited("\"hasLogoData\":true", "\"hasLogoData\":1"),
       first + "key \"hasLogoData\": expected true or false, got number"},
      {"a field missing", Edited("\"channel\":\"27\",", ""), first + "key \"channel\" is missing"},
      {"a field of the server's not kept", Edited("\"type\":1}", "\"type\":1,\"logo\":\"\"}"),
       first + "unknown key \"logo\""},
      {"a field repeated", Edited("\"type\":1}", "\"type\":1,\"type\":1}"),
       "key \"type\" is repeated"},
      {"a channel that is no object", Edited("[\n{", "[7,{"),
       first + "expected an object, got number"},
      {"a nested value in a channel", Edited("\"type\":1}", "\"type\":[1]}"),
       "nested deeper than a channel cache"},
      {"channels as an object", WithChannels("{}"),
       "key \"channels\": expected an array, got an object"},
      {"channels as a number", WithChannels("5"),
       "key \"channels\": expected an array, got number"},
      {"a config flag as an array",
       Edited("\"enableLiveStreaming\":true", "\"enableLiveStreaming\":[]"),
       "key \"config\": key \"enableLiveStreaming\": expected true or false, got an array"},
      {"a top-level array", "[" + EncodeCache(test::SampleRecord()) + "]",
       "expected an object, got an array"},
      {"a top-level scalar", "1", "expected an object, got number"},
      {"text after the object", EncodeCache(test::SampleRecord()) + "{}",
       "[json.exception.parse_error"},
      {"a comment", "// cache\n" + EncodeCache(test::SampleRecord()),
       "[json.exception.parse_error"},
      {"not UTF-8", Edited("ＮＨＫ", "\xff\xfe"), "[json.exception.parse_error"},
      {"nested a hundred thousand levels",
       R"({"formatVersion":1,"config":)" + std::string(100'000, '[') + std::string(100'000, ']') +
           "}",
       "key \"config\": expected an object, got an array"},
      {"empty", "", "[json.exception.parse_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = DecodeCache(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().substr(0, c.reason.size()), c.reason) << decoded.error();
  }
}

TEST(CacheCodec, AHugeListOfScalarsStopsAtItsFirstElement) {
  // Kept as a tree, ten million numbers would take hundreds of megabytes.
  std::string big = R"({"formatVersion":1,"written":"2027-01-04T03:12:00Z","channels":[)";
  for (std::size_t i = 0; i < 10'000'000; ++i) big += "0,";
  big += "0]}";
  const auto decoded = DecodeCache(big);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "key \"channels\": element 0: expected an object, got number");
}

TEST(CacheCodec, OnlyTheTimeMayDifferForAListToCountAsUnchanged) {
  CacheRecord later = test::SampleRecord();
  later.written = "2027-02-01T00:00:00Z";
  CacheRecord renamed = later;
  renamed.channels[2].name = "x";
  CacheRecord other_server = later;
  other_server.origin.base_url = "http://192.168.1.11:8888/base";

  const std::string original = EncodeCache(test::SampleRecord());
  EXPECT_TRUE(SameApartFromTime(original, EncodeCache(later)));
  EXPECT_FALSE(SameApartFromTime(original, EncodeCache(renamed)));
  EXPECT_FALSE(SameApartFromTime(original, EncodeCache(other_server)));
  // A file whose time was damaged is no valid cache: it is written again.
  std::string damaged = original;
  damaged[damaged.find("2027")] = 'x';
  EXPECT_FALSE(SameApartFromTime(damaged, EncodeCache(later)));
}

}  // namespace
