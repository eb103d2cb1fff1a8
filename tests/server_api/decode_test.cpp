/*
 * Runs VelkaroAPI against a local HTTP server and checks how response bodies turn into
 * configuration and channel records. Each test sets a body with Reply, calls GetConfig,
 * GetChannels or GetBroadcasting, and compares the result with a record, a list or nullopt for a
 * refused body. The server gives the same answer whatever path is asked for, so the body alone
 * decides the outcome. Later tests also capture the log and check the exact line a failure writes,
 * and the last one checks the limit on nesting.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "channel_record.h"
#include "fake_server.h"
#include "server_api/velkaro_api.h"
#include "support/log_capture.h"

using config::ApiVersion;
using config::Config;
using server_api::Broadcast;
using server_api::Channel;
using server_api::ServerConfig;
using server_api::VelkaroAPI;

namespace {

using json = nlohmann::json;

class DecodeTest : public ::testing::Test {
 protected:
  // Must stay ahead of api_, whose initializer asks it for the URL; members are built in the order
  // they are declared.
  test::FakeVelkaroServer server_;
  VelkaroAPI api_{server_.Url(), ApiVersion::V2};
};

// ---- configuration ----

struct ConfigCase {
  const char* name;
  std::string body;
  // nullopt means the body must be refused as a whole, with no partly filled configuration
  // returned.
  std::optional<ServerConfig> expected;
};

// Takes the flags in the order in which Broadcast is filled by position, so a row reads live, GR,
// BS, CS, SKY.
ServerConfig Config(bool live, bool gr, bool bs, bool cs, bool sky) {
  return ServerConfig{live, Broadcast{gr, bs, cs, sky}};
}

// Has no outer braces, so that a row can put the streaming keys in front of it. GR and CS are true
// and BS and SKY false, so exchanging two neighbouring flags would show.
constexpr char kFlags[] = R"("broadcast":{"GR":true,"BS":false,"CS":true,"SKY":false})";

TEST_F(DecodeTest, ConfigurationRules) {
  const std::string f = kFlags;
  // Where both streaming keys are present, enableLiveStreaming decides even when it is false and
  // the older key true. With neither key, streaming reads as false and the body is still accepted.
  // The four broadcast flags have no such default: one missing or non-boolean flag refuses the
  // body. Unlike a null optional key of a channel, a null here is not taken as absent.
  const ConfigCase cases[] = {
      {"first key wins over the older one",
       R"({"enableLiveStreaming":false,"isEnableTSLiveStream":true,)" + f + "}",
       Config(false, true, false, true, false)},
      {"older key alone", R"({"isEnableTSLiveStream":true,)" + f + "}",
       Config(true, true, false, true, false)},
      {"neither key", "{" + f + "}", Config(false, true, false, true, false)},
      {"all flags false",
       R"({"enableLiveStreaming":true,"broadcast":{"GR":false,"BS":false,"CS":false,"SKY":false}})",
       Config(true, false, false, false, false)},
      {"other flags set",
       R"({"broadcast":{"GR":false,"BS":true,"CS":false,"SKY":true},"extra":[1,{}]})",
       Config(false, false, true, false, true)},
      {"number is no boolean", R"({"enableLiveStreaming":1,)" + f + "}", std::nullopt},
      {"null is no boolean", R"({"enableLiveStreaming":null,)" + f + "}", std::nullopt},
      {"older key strict too", R"({"isEnableTSLiveStream":"true",)" + f + "}", std::nullopt},
      {"flag as number", R"({"broadcast":{"GR":1,"BS":false,"CS":false,"SKY":false}})",
       std::nullopt},
      {"SKY missing", R"({"broadcast":{"GR":true,"BS":true,"CS":true}})", std::nullopt},
      {"broadcast missing", R"({"enableLiveStreaming":true})", std::nullopt},
      {"broadcast not an object", R"({"broadcast":[true,true,true,true]})", std::nullopt},
      {"top level array", "[" + std::string("{") + f + "}]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Reply(c.body);
    const auto config = api_.GetConfig();
    // Comparing presence first means that past this point both sides hold a value or neither does,
    // so the dereferences below are valid.
    ASSERT_EQ(config.has_value(), c.expected.has_value());
    if (!config) continue;
    EXPECT_EQ(config->enable_live_streaming, c.expected->enable_live_streaming);
    EXPECT_EQ(config->broadcast.gr, c.expected->broadcast.gr);
    EXPECT_EQ(config->broadcast.bs, c.expected->broadcast.bs);
    EXPECT_EQ(config->broadcast.cs, c.expected->broadcast.cs);
    EXPECT_EQ(config->broadcast.sky, c.expected->broadcast.sky);
  }
}

// ---- one channel object ----

json FullChannel() {
  // The id is above 2147483647, so reading it into a signed 32-bit integer would already fail the
  // plain case.
  return json{{"id", 3273901048},        {"serviceId", 1048},
              {"networkId", 32739},      {"name", "ch\u00e9 1"},
              {"hasLogoData", true},     {"channelType", "GR"},
              {"remoteControlKeyId", 1}, {"channelTypeId", 27},
              {"channel", "27"},         {"type", 1}};
}

// What FullChannel decodes to. The fields are filled by position and in another order than the
// JSON above: the remote control key id comes before the logo flag.
Channel FullRecord() {
  return Channel{3273901048, 1048, 32739, "ch\u00e9 1", 1, true, "GR", 27, "27", 1};
}

// A row is the full object with changes: set is merged in first, then the keys in remove are taken
// out.
struct ChannelCase {
  const char* name;
  json set;                         // keys replaced or added
  std::vector<std::string> remove;  // keys taken out
  std::optional<Channel> expected;
};

// Starts from a fresh full record each time, so a row spells out just the fields that differ and
// no change carries over to another row.
Channel With(std::function<void(Channel&)> change) {
  Channel c = FullRecord();
  change(c);
  return c;
}

const std::vector<std::string> kOptionalKeys = {"remoteControlKeyId", "channelTypeId", "channel",
                                                "type"};

TEST_F(DecodeTest, ChannelFieldRules) {
  // Integers and floats follow different rules. An integer too wide for its field wraps, so
  // serviceId 4294967297 is accepted, while a float outside the field's range, such as 1e10, is
  // refused. Floats in range lose their fraction toward zero, so 12.9 gives 12 and -12.9 gives
  // -12. A boolean is taken as a number for serviceId but refused for id.
  const ChannelCase cases[] = {
      {"all keys", json::object(), {}, FullRecord()},
      {"optional keys absent", json::object(), kOptionalKeys, With([](Channel& c) {
         // Absent numbers read as 0 and an absent text as empty. A caller therefore can't tell a
         // missing key from one sent as 0.
         c.remote_control_key_id = 0;
         c.channel_type_id = 0;
         c.channel.clear();
         c.type = 0;
       })},
      {"optional keys null read as absent",
       {{"remoteControlKeyId", nullptr},
        {"channelTypeId", nullptr},
        {"channel", nullptr},
        {"type", nullptr}},
       {},
       With([](Channel& c) {
         c.remote_control_key_id = 0;
         c.channel_type_id = 0;
         c.channel.clear();
         c.type = 0;
       })},
      {"optional key wrong type", {{"channel", 27}}, {}, std::nullopt},
      {"optional key text for number", {{"type", "1"}}, {}, std::nullopt},
      {"id above 2^32", {{"id", 4294967301LL}}, {}, With([](Channel& c) { c.id = 4294967301LL; })},
      {"id beyond double precision", {{"id", 9007199254740993LL}}, {}, With([](Channel& c) {
         // This is 2^53 + 1, which a double can't hold; a detour through floating point would give
         // 9007199254740992.
         c.id = 9007199254740993LL;
       })},
      {"id negative", {{"id", -5}}, {}, With([](Channel& c) { c.id = -5; })},
      {"id above int64 wraps", {{"id", 18446744073709551615ULL}}, {}, With([](Channel& c) {
         // The value is 2^64 - 1, whose 64 bits read as a signed number are -1.
         c.id = -1;
       })},
      {"id float truncated", {{"id", 12.9}}, {}, With([](Channel& c) { c.id = 12; })},
      {"id negative float truncated", {{"id", -12.9}}, {}, With([](Channel& c) { c.id = -12; })},
      {"id float out of range", {{"id", 1e300}}, {}, std::nullopt},
      {"id boolean", {{"id", true}}, {}, std::nullopt},
      {"id text", {{"id", "101"}}, {}, std::nullopt},
      {"id null", {{"id", nullptr}}, {}, std::nullopt},
      {"serviceId true is 1", {{"serviceId", true}}, {}, With([](Channel& c) {
         c.service_id = 1;
       })},
      {"serviceId keeps low 32 bits", {{"serviceId", 4294967297LL}}, {}, With([](Channel& c) {
         // 4294967297 is 2^32 + 1, so its low 32 bits are 1.
         c.service_id = 1;
       })},
      {"networkId negative", {{"networkId", -7}}, {}, With([](Channel& c) { c.network_id = -7; })},
      {"serviceId float out of 32-bit range", {{"serviceId", 1e10}}, {}, std::nullopt},
      {"serviceId text", {{"serviceId", "1"}}, {}, std::nullopt},
      {"serviceId array", {{"serviceId", json::array({1})}}, {}, std::nullopt},
      {"hasLogoData 2", {{"hasLogoData", 2}}, {}, FullRecord()},
      {"hasLogoData false", {{"hasLogoData", false}}, {}, With([](Channel& c) {
         c.has_logo_data = false;
       })},
      {"hasLogoData 0", {{"hasLogoData", 0}}, {}, With([](Channel& c) {
         c.has_logo_data = false;
       })},
      {"hasLogoData 0.5", {{"hasLogoData", 0.5}}, {}, With([](Channel& c) {
         // The number is cut to an integer before it is tested for zero: 0.5 becomes 0 and so
         // false, while the 2 above counts as true.
         c.has_logo_data = false;
       })},
      {"hasLogoData null", {{"hasLogoData", nullptr}}, {}, std::nullopt},
      {"name null stays strict", {{"name", nullptr}}, {}, std::nullopt},
      {"channelType missing", json::object(), {"channelType"}, std::nullopt},
      {"networkId missing", json::object(), {"networkId"}, std::nullopt},
      {"other keys ignored", {{"logo", {{"x", 1}}}, {"hasEPG", "yes"}}, {}, FullRecord()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json channel = FullChannel();
    // update replaces or adds top-level keys and erase comes after it, so a key named in both set
    // and remove would end up absent. Erasing a key that isn't there does nothing.
    channel.update(c.set);
    for (const auto& key : c.remove) channel.erase(key);
    server_.Reply("[" + channel.dump() + "]");
    const auto channels = api_.GetChannels();
    ASSERT_EQ(channels.has_value(), c.expected.has_value());
    if (!channels) continue;
    ASSERT_EQ(channels->size(), 1u);
    EXPECT_EQ(channels->front(), *c.expected);
  }
}

// ---- lists ----

std::string ChannelText(std::int64_t id) {
  json channel = FullChannel();
  channel["id"] = id;
  return channel.dump();
}

// The expected counterpart of ChannelText: full records that differ only in their ids, in the
// order given, repeats included.
std::vector<Channel> Records(std::initializer_list<std::int64_t> ids) {
  std::vector<Channel> records;
  for (auto id : ids) records.push_back(With([id](Channel& c) { c.id = id; }));
  return records;
}

// A body is read by one of two calls: GetBroadcasting expects each element to wrap its record in a
// "channel" member, GetChannels expects the record itself.
struct ListCase {
  const char* name;
  bool broadcasting;
  std::string body;
  std::optional<std::vector<Channel>> expected;
};

TEST_F(DecodeTest, ListRules) {
  const std::string a = ChannelText(1), b = ChannelText(2);
  // Lacks one required key but is otherwise complete, so the missing name is the sole reason its
  // list is refused.
  json nameless = json::parse(ChannelText(3));
  nameless.erase("name");
  // An empty list and a refused body are different results: "[]" and "null" give an empty vector,
  // "" gives nullopt. An object is read as the list of its member values in key order, so
  // {"zz":a,"aa":b} gives ids 2, 1. A lone scalar counts as one element and then fails for not
  // being an object. One bad element refuses the whole list, including the good records before it.
  const ListCase cases[] = {
      {"server order and duplicates kept", false, "[" + b + "," + a + "," + b + "]",
       Records({2, 1, 2})},
      {"empty array", false, "[]", Records({})},
      {"null", false, "null", Records({})},
      {"white space around", false, " \r\n\t[" + a + "]\n ", Records({1})},
      {"object walked by key order", false, R"({"zz":)" + a + R"(,"aa":)" + b + "}",
       Records({2, 1})},
      {"scalar is one element", false, "5", std::nullopt},
      {"element not an object", false, "[" + a + ",7]", std::nullopt},
      {"third element lacks name", false, "[" + a + "," + b + "," + nameless.dump() + "]",
       std::nullopt},
      {"text after the value", false, "[" + a + "] x", std::nullopt},
      {"second value after the first", false, "[][]", std::nullopt},
      {"comment", false, "[" + a + "] // trailing", std::nullopt},
      {"comment inside", false, "[/* c */" + a + "]", std::nullopt},
      {"truncated", false, "[" + a, std::nullopt},
      {"empty body", false, "", std::nullopt},
      {"broadcasting takes the channel only", true,
       R"([{"channel":)" + a + R"(,"programs":[{"id":9}],"id":77},{"channel":)" + b + "}]",
       Records({1, 2})},
      {"broadcasting empty", true, "[]", Records({})},
      {"broadcasting null", true, "null", Records({})},
      {"broadcasting element without channel", true,
       R"([{"channel":)" + a + R"(},{"programs":[]}])", std::nullopt},
      {"broadcasting channel null", true, R"([{"channel":null}])", std::nullopt},
      {"broadcasting bare channel", true, "[" + a + "]", std::nullopt},
      {"broadcasting element not an object", true, "[[" + a + "]]", std::nullopt},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    server_.Reply(test_case.body);
    const auto channels = test_case.broadcasting ? api_.GetBroadcasting() : api_.GetChannels();
    ASSERT_EQ(channels.has_value(), test_case.expected.has_value());
    if (channels) {
      EXPECT_EQ(*channels, *test_case.expected);
    }
  }
}

// ---- how a failure shows ----

TEST_F(DecodeTest, FailureWritesOneLineNamingPathAndCause) {
  struct Case {
    bool broadcasting;
    std::string body;
    // The text without what test::ErrorLine adds to it.
    std::string line;
  };
  json nameless = FullChannel();
  nameless.erase("name");
  json null_id = FullChannel();
  null_id["id"] = nullptr;
  const std::string full = FullChannel().dump();
  // Elements are counted from 0, so the third one is "element 2". In the last row the parser has
  // taken "[] tra" when it gives up: 't' and 'r' could still begin "true", but 'a' can't follow
  // them, which puts the error at column 6.
  const Case cases[] = {
      {false, "[" + full + "," + full + "," + nameless.dump() + "]",
       "VelkaroAPI::GetChannels(): the body of /api/channels does not decode: "
       "element 2: key \"name\" is missing"},
      {false, "[" + null_id.dump() + "]",
       "VelkaroAPI::GetChannels(): the body of /api/channels does not decode: "
       "element 0: key \"id\": expected an integer, got null"},
      {true, R"([{"programs":[]}])",
       "VelkaroAPI::GetBroadcasting(): the body of "
       "/api/schedules/broadcasting?isHalfWidth=false does not decode: "
       "element 0: key \"channel\" is missing"},
      {false, "[] trailing",
       "VelkaroAPI::GetChannels(): the body of /api/channels does not decode: "
       "[json.exception.parse_error.101] parse error at line 1, column 6: syntax error while "
       "parsing value - invalid literal; last read: '[] tra'; expected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    server_.Reply(c.body);
    // A new capture for each case keeps the lines of earlier cases out. The comparison takes in
    // all captured lines, so a second line for the same failure would fail the test as well.
    test::LogCapture log;
    EXPECT_FALSE(c.broadcasting ? api_.GetBroadcasting() : api_.GetChannels());
    EXPECT_EQ(log.Lines(), std::vector<std::string>{test::ErrorLine(c.line)});
  }

  // Both keys are bad here, as the empty broadcast lacks its flags. The log names just
  // enableLiveStreaming, which shows that it is judged first and that decoding stops there.
  server_.Reply(R"({"enableLiveStreaming":1,"broadcast":{}})");
  test::LogCapture log;
  EXPECT_FALSE(api_.GetConfig());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{test::ErrorLine(
                             "VelkaroAPI::GetConfig(): the body of /api/config does not decode: "
                             "key \"enableLiveStreaming\": expected true or false, got number")});
}

// ---- nesting ----

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(DecodeTest, NestingIsBoundedAndTheBoundStillDecodes) {
  // The top-level object is one level; its "extra" member holds the rest.
  const auto config_with = [](int depth) {
    // The enclosing object uses up one level, so the arrays get depth - 1: for 256 that is 255
    // nested arrays within the object.
    return R"({"broadcast":{"GR":true,"BS":true,"CS":true,"SKY":true},"extra":)" +
           Nested(depth - 1) + "}";
  };
  // Exactly 256 levels must still decode; 257 below is the first depth refused. Together they pin
  // the limit to one value.
  server_.Reply(config_with(256));
  EXPECT_TRUE(api_.GetConfig());

  const std::string refused =
      "VelkaroAPI::GetConfig(): the body of /api/config does not decode: nesting deeper than "
      "256 levels";
  {
    // The reply is set before the capture starts, and the block ends this capture before the next
    // one begins.
    server_.Reply(config_with(257));
    test::LogCapture log;
    EXPECT_FALSE(api_.GetConfig());
    EXPECT_EQ(log.Lines(), std::vector<std::string>{test::ErrorLine(refused)});
  }
  {
    // Deep enough to break a recursive parser or tree walk on any thread's stack.
    server_.Reply(std::string(100000, '[') + std::string(100000, ']'));
    test::LogCapture log;
    EXPECT_FALSE(api_.GetChannels());
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{test::ErrorLine(
                  "VelkaroAPI::GetChannels(): the body of /api/channels does not decode: "
                  "nesting deeper than 256 levels")});
  }
}

}  // namespace
