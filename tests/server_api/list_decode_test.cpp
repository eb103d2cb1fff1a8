/*
 * Hands JSON text directly to the two list decoders, without a server, and checks the records or
 * the error text they return. Bodies are put together as strings because many cases rest on things
 * a JSON object in memory can't hold, such as repeated keys, escapes within keys and broken
 * syntax. The helpers build a base object and its matching record, and a case states its
 * difference on both sides. One table covers accepted and refused input, a second the wording of
 * faults, and the last test compares that wording with the tree parser's.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channel_record.h"
#include "server_api/channel_list_decode.h"
#include "server_api/json_decode.h"

using server_api::Channel;

namespace {

// The six required keys with plain values; each case adds or overrides keys
// after them, so that a repeated key in a case comes last.
constexpr char kBase[] =
    R"("id":7,"serviceId":1024,"networkId":32736,"name":"GR one","hasLogoData":true,)"
    R"("channelType":"GR")";

// What kBase decodes to. The four optional keys are left out there, so their fields are 0 or empty
// here.
Channel BaseRecord() { return Channel{7, 1024, 32736, "GR one", 0, true, "GR", 0, "", 0}; }

// Puts extra after the base keys, so a key given in both appears twice with the one from extra
// last: Object(R"("id":8)") holds id 7 and then id 8. The comma is left out for an empty extra, as
// a trailing comma is not valid JSON.
std::string Object(const std::string& extra) {
  return "{" + std::string(kBase) + (extra.empty() ? "" : "," + extra) + "}";
}

// Returns a list of one, which is what a body with a single element decodes to; callers that need
// several records take element [0] of each.
template <typename Change>
std::vector<Channel> One(Change change) {
  Channel c = BaseRecord();
  change(c);
  return {c};
}

std::vector<Channel> OneBase() { return {BaseRecord()}; }

// In a channel list the outer array and the element's object are two levels already. Nested(254)
// inside an element thus reaches exactly 256 and is accepted, and Nested(255) reaches 257 and is
// refused, even under a key that is otherwise skipped.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Case {
  const char* name;
  bool broadcasting;
  std::string body;
  std::optional<std::vector<Channel>> expected;
};

// Brings both decoders to one result type that can be compared with a case's expected value. error
// is written on failure only, so the caller must pass an empty string to be able to tell from it
// whether decoding failed.
std::optional<std::vector<Channel>> Decode(bool broadcasting, const std::string& body,
                                           std::string& error) {
  auto decoded =
      broadcasting ? server_api::DecodeBroadcastingList(body) : server_api::DecodeChannelList(body);
  if (!decoded) {
    error = decoded.error();
    return std::nullopt;
  }
  // Moves the list out of the local result, which is about to go, instead of copying the records.
  return std::move(*decoded);
}

TEST(ListDecodeTest, RecordsOfEveryShapeAndValue) {
  const std::string base = Object("");
  // A broadcasting element with nothing but its channel, for use next to elements with other
  // members.
  const std::string b = R"({"channel":)" + base + "}";
  // Repeated keys are judged by their last value alone, so a bad id followed by a good one is
  // accepted and the reverse refused. Where the bad value has to come first, the row writes it
  // ahead of kBase by hand, since Object can only append. A top-level object is walked by key and
  // not by position in the text: with "b" written before "a", the record of "a" is expected first.
  const Case cases[] = {
      // Repeated keys: the last value counts, whatever came before it.
      {"repeated key: last value", false, "[" + Object(R"("id":8)") + "]",
       One([](Channel& c) { c.id = 8; })},
      {"repeated key: bad value then good", false,
       R"([{"id":"x","id":[1],)" + std::string(kBase) + "}]", OneBase()},
      {"repeated key: good value then bad", false, "[" + Object(R"("name":5)") + "]", std::nullopt},
      {"repeated optional key: null last reads as absent", false,
       "[" + Object(R"("type":5,"channel":"27","type":null,"channel":null)") + "]", OneBase()},
      {"repeated optional key: object last", false, "[" + Object(R"("type":5,"type":{})") + "]",
       std::nullopt},
      {"repeated channel member: last decodes", true,
       R"([{"channel":{"id":1},"channel":)" + base + "}]", OneBase()},
      {"repeated channel member: null last", true,
       R"([{"channel":)" + base + R"(,"channel":null}])", std::nullopt},
      {"repeated channel member: text last", true, R"([{"channel":)" + base + R"(,"channel":"x"}])",
       std::nullopt},
      // Floats truncate toward zero within the target's range.
      {"floats truncated", false,
       "[" + Object(R"("id":-12.9,"serviceId":2147483647.9,"networkId":1e2,"type":-2147483648.5)") +
           "]",
       One([](Channel& c) {
         // The range applies to the truncated value: 2147483647.9 becomes 2147483647 and
         // -2147483648.5 becomes -2147483648, both of which just fit 32 bits. The next row's
         // 2147483648.0 does not. 1e2 has no fraction but is still a float to the parser, and
         // gives 100.
         c.id = -12;
         c.service_id = 2147483647;
         c.network_id = 100;
         c.type = -2147483648;
       })},
      {"32-bit float out of range", false, "[" + Object(R"("serviceId":2147483648.0)") + "]",
       std::nullopt},
      {"64-bit float out of range", false, "[" + Object(R"("id":9.3e18)") + "]", std::nullopt},
      {"logo flag from numbers", false, "[" + Object(R"("hasLogoData":0.5)") + "]",
       One([](Channel& c) { c.has_logo_data = false; })},
      {"logo flag from low 32 bits", false, "[" + Object(R"("hasLogoData":4294967296)") + "]",
       One([](Channel& c) { c.has_logo_data = false; })},
      {"logo flag from a negative float", false, "[" + Object(R"("hasLogoData":-1.5)") + "]",
       OneBase()},
      {"logo flag text", false, "[" + Object(R"("hasLogoData":"1")") + "]", std::nullopt},
      {"booleans for 32-bit keys", false, "[" + Object(R"("serviceId":true,"type":false)") + "]",
       One([](Channel& c) { c.service_id = 1; })},
      {"boolean id", false, "[" + Object(R"("id":true)") + "]", std::nullopt},
      // Big integers.
      {"big ids", false,
       "[" + Object(R"("id":18446744073709551615)") + "," +
           Object(R"("id":-9223372036854775808,"serviceId":-4294967297)") + "," +
           Object(R"("id":9223372036854775807,"serviceId":4294967297)") + "]",
       std::vector<Channel>{One([](Channel& c) { c.id = -1; })[0], One([](Channel& c) {
                              // The serviceId sent is -4294967297, or -(2^32 + 1); keeping its low
                              // 32 bits leaves -1. The id is the smallest 64-bit value and must
                              // arrive unchanged.
                              c.id = INT64_MIN;
                              c.service_id = -1;
                            })[0],
                            One([](Channel& c) {
                              // The largest signed 64-bit id also arrives unchanged, while one
                              // more than 2^64 - 1 no longer fits an integer, is parsed as a float
                              // and is refused in the next row.
                              c.id = INT64_MAX;
                              c.service_id = 1;
                            })[0]}},
      {"id past 2^64 is a float out of range", false,
       "[" + Object(R"("id":18446744073709551616)") + "]", std::nullopt},
      // Nulls.
      {"optional nulls read as absent", false,
       "[" +
           Object(R"("remoteControlKeyId":null,"channelTypeId":null,"channel":null,"type":null)") +
           "]",
       OneBase()},
      {"required null", false, "[" + Object(R"("channelType":null)") + "]", std::nullopt},
      {"null list", false, " null ", std::vector<Channel>{}},
      {"null broadcasting list", true, "null", std::vector<Channel>{}},
      // Texts and keys with escapes.
      {"escapes resolved in texts and keys", false,
       R"([{"i\u0064":7,"serviceId":1024,"networkId":32736,"na\u006de":"\u00e9\ud83d\ude00\"\\\/\n",)"
       R"("hasLogoData":true,"channelType":"GR","\u0063hannel":"\u0032\u0037"}])",
       One([](Channel& c) {
         c.name = "\xc3\xa9\xf0\x9f\x98\x80\"\\/\n";
         c.channel = "27";
       })},
      {"key with a NUL is another key", false,
       R"([{"id\u0000":7,"serviceId":1,"networkId":1,"name":"n","hasLogoData":1,"channelType":"GR"}])",
       std::nullopt},
      {"lone surrogate", false, "[" + Object(R"("name":"\ud800")") + "]", std::nullopt},
      // Other keys, nested deep, are skipped but still bounded.
      {"other keys of any shape", false,
       "[" + Object(R"("logo":{"id":"x","channel":[{"name":null}]},"tags":[[1,{}],null],"x":1.5)") +
           "]",
       OneBase()},
      {"broadcasting members besides the channel", true,
       R"([{"programs":[{"channel":{"id":"x"}}],"channel":)" + base +
           R"(,"schedule":{"channel":null},"id":3},)" + b + "]",
       std::vector<Channel>{BaseRecord(), BaseRecord()}},
      {"nesting at the bound", false, "[" + Object(R"("x":)" + Nested(254)) + "]", OneBase()},
      {"nesting past the bound", false, "[" + Object(R"("x":)" + Nested(255)) + "]", std::nullopt},
      {"broadcasting nesting past the bound", true,
       R"([{"channel":)" + base + R"(,"p":)" + Nested(255) + "}]", std::nullopt},
      // White space anywhere between tokens.
      {"white space", true, " \n[ {\t\"channel\" :\r\n" + base + " , \"programs\" : [ ] } ]\n\t ",
       OneBase()},
      // Other top-level shapes and broken bodies.
      {"top-level object", false, R"({"b":)" + base + R"(,"a":)" + Object(R"("id":1)") + "}",
       std::vector<Channel>{One([](Channel& c) { c.id = 1; })[0], BaseRecord()}},
      {"top-level scalar", false, "7", std::nullopt},
      {"top-level text", true, R"("x")", std::nullopt},
      {"text after the value", false, "[" + base + "] x", std::nullopt},
      {"second value", false, "[][]", std::nullopt},
      {"comment", false, "[" + base + "/**/]", std::nullopt},
      {"truncated", false, "[" + base, std::nullopt},
      {"element not an object", false, "[" + base + ",[]]", std::nullopt},
      {"broadcasting element without a channel", true, R"([{"programs":[]}])", std::nullopt},
      {"broadcasting bare channel", true, "[" + base + "]", std::nullopt},
      {"broadcasting channel array", true, R"([{"channel":[)" + base + "]}]", std::nullopt},
      {"empty lists", true, "[]", std::vector<Channel>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each case starts with an empty text, which the check on
    // error below depends on.
    std::string error;
    EXPECT_EQ(Decode(c.broadcasting, c.body, error), c.expected);
    // A refused body must come with a reason and an accepted one must leave the text empty.
    EXPECT_EQ(error.empty(), c.expected.has_value()) << error;
  }
}

// The words of each fault; the driver logs them with the path. A broken or
// too deep body is reported as such even after a record that fails.
TEST(ListDecodeTest, FaultsNameTheFirstFailingElementAndKey) {
  struct Fault {
    bool broadcasting;
    std::string body;
    std::string error;
  };
  const std::string base = Object("");
  // Elements of an array are named by index from 0, those of a top-level object by key. In the
  // object row both members are bad, but "a" is walked before "b" and so is the one named. Faults
  // in the text itself come before faults in records: "[7," reports the early end at column 4, one
  // past its three characters, and not that 7 is no object. The same holds for a body nested too
  // deep after a 7.
  const Fault faults[] = {
      {false, "[" + base + ",7]", "element 1: expected an object, got number"},
      {true, "[[]]", "element 0: expected an object, got array"},
      {false, "5", "top level: expected an object, got number"},
      {true, R"("x")", "top level: expected an object, got string"},
      {false, R"({"b":{"id":1},"a":)" + Object(R"("id":null)") + "}",
       "member \"a\": key \"id\": expected an integer, got null"},
      // Keys are judged in a fixed order, whatever order they arrive in.
      {false, "[" + Object(R"("name":5,"id":"x")") + "]",
       "element 0: key \"id\": expected an integer, got string"},
      {false, "[" + Object(R"("serviceId":1e10)") + "]",
       "element 0: key \"serviceId\": number 1e+10 is out of range"},
      {false, "[" + Object(R"("channel":27)") + "]",
       "element 0: key \"channel\": expected a string, got number"},
      {false, "[" + Object(R"("type":{"a":[1]})") + "]",
       "element 0: key \"type\": expected an integer, got object"},
      {false, R"([{"id":1}])", "element 0: key \"serviceId\" is missing"},
      {true, R"([{"channel":null}])", "element 0: key \"channel\": expected an object, got null"},
      {true, R"([{"channel":)" + base + R"(},{"channel":{"id":2}}])",
       "element 1: key \"channel\": key \"serviceId\" is missing"},
      {true, R"([{"programs":[]}])", "element 0: key \"channel\" is missing"},
      {false, "[7,",
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {true, "[7," + Nested(300) + "]", "nesting deeper than 256 levels"},
      {false, "",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const auto& fault : faults) {
    // Cuts the trace to 80 characters, as one body alone carries 600 brackets.
    SCOPED_TRACE(fault.body.substr(0, 80));
    std::string error;
    EXPECT_FALSE(Decode(fault.broadcasting, fault.body, error));
    EXPECT_EQ(error, fault.error);
  }
}

// The configuration's tree parse and the list decoder word a broken body alike.
TEST(ListDecodeTest, TreeParseWordsABrokenBodyAsTheListDecoder) {
  // The first two hold numbers too large for a double, whose limit is about 1.8e308. The others
  // have text after the value, no text at all, and half of a surrogate pair.
  for (const std::string body : {"[1e400]", "[-2e308,1]", "[] x", "", "[\"\\ud800\"]"}) {
    SCOPED_TRACE(body);
    const auto parsed = server_api::ParseJsonText(body);
    const auto listed = server_api::DecodeChannelList(body);
    EXPECT_FALSE(parsed);
    EXPECT_FALSE(listed);
    // Compares the two texts with each other and not with a fixed wording, so a change in one
    // parser's messages has to be matched in the other.
    EXPECT_EQ(parsed.error(), listed.error());
  }
  // The list decoder's answer to excessive depth is checked in the fault table above; this holds
  // the tree parser to the same words.
  const auto nested = server_api::ParseJsonText(Nested(300));
  EXPECT_FALSE(nested);
  EXPECT_EQ(nested.error(), "nesting deeper than 256 levels");
}

}  // namespace
