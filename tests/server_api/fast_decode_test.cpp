/*
 * Holds a fast decoder for channel lists to the results of the tree decoders. Each body is first
 * parsed into a tree and decoded, and that result is checked against the table; then the same body
 * goes through the fast path, which may return nothing but may not return a different list. A case
 * therefore records both the decoded list and whether the fast path is expected to handle the body
 * at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channel_record.h"
#include "server_api/json_decode.h"
#include "server_api/json_fast_decode.h"

namespace {

// The six required keys with plain values; each case adds or overrides keys
// after them, so that a repeated key in a case comes last.
constexpr char kBase[] =
    R"("id":7,"serviceId":1024,"networkId":32736,"name":"GR one","hasLogoData":true,)"
    R"("channelType":"GR")";

// Has to mirror kBase, which leaves out the four optional keys: their fields are 0 or empty here.
Channel BaseRecord() { return Channel{7, 1024, 32736, "GR one", 0, true, "GR", 0, "", 0}; }

std::string Object(const std::string& extra) {
  // extra goes after the base keys, so an extra "id":8 follows the base "id":7 and the later one
  // counts. The comma is left out for an empty extra, since JSON allows no trailing comma.
  return "{" + std::string(kBase) + (extra.empty() ? "" : "," + extra) + "}";
}

// Gives a list because the decoders do; cases with several channels take the record out again with
// [0].
template <typename Change>
std::vector<Channel> One(Change change) {
  Channel c = BaseRecord();
  change(c);
  return {c};
}

std::vector<Channel> OneBase() { return {BaseRecord()}; }

// Nested(254) in a member of a channel makes 256 levels together with the list and the channel
// object, which is the bound. Nested(255) makes 257 and is refused.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Case {
  const char* name;
  bool broadcasting;
  std::string body;
  // False doesn't mean that the body is bad: the tree decoders may still decode it, as they do the
  // top-level object. A case without an expected list needs false here, as a fast result has to
  // equal the tree's.
  bool fast_handles;
  // What the tree decoders give, and so what the fast path must give when it handles the body.
  std::optional<std::vector<Channel>> expected;
};

// A parse error and a decoding error both end as an empty optional. The error text is dropped,
// since only the lists are compared.
std::optional<std::vector<Channel>> TreeDecode(const Case& c) {
  std::string error;
  const auto value = server_api::ParseJsonText(c.body, error);
  if (!value) return std::nullopt;
  return c.broadcasting ? server_api::DecodeBroadcastingList(*value, error)
                        : server_api::DecodeChannelList(*value, error);
}

TEST(FastDecodeTest, GivesTheTreeDecodersListOrLeavesTheBody) {
  const std::string base = Object("");
  const std::string b = R"({"channel":)" + base + "}";
  // For a repeated key, a bad value followed by a good one decodes, while the reverse order is
  // refused. A decoder that reads the text in one pass may therefore not give up at the first bad
  // value.
  const Case cases[] = {
      // Repeated keys: the last value counts, whatever came before it.
      {"repeated key: last value", false, "[" + Object(R"("id":8)") + "]", true,
       One([](Channel& c) { c.id = 8; })},
      {"repeated key: bad value then good", false,
       R"([{"id":"x","id":[1],)" + std::string(kBase) + "}]", true, OneBase()},
      {"repeated key: good value then bad", false, "[" + Object(R"("name":5)") + "]", false,
       std::nullopt},
      {"repeated optional key: null last reads as absent", false,
       "[" + Object(R"("type":5,"channel":"27","type":null,"channel":null)") + "]", true,
       OneBase()},
      {"repeated optional key: object last", false, "[" + Object(R"("type":5,"type":{})") + "]",
       false, std::nullopt},
      {"repeated channel member: last decodes", true,
       R"([{"channel":{"id":1},"channel":)" + base + "}]", true, OneBase()},
      {"repeated channel member: null last", true,
       R"([{"channel":)" + base + R"(,"channel":null}])", false, std::nullopt},
      {"repeated channel member: text last", true, R"([{"channel":)" + base + R"(,"channel":"x"}])",
       false, std::nullopt},
      // Floats truncate toward zero within the target's range.
      {"floats truncated", false,
       "[" + Object(R"("id":-12.9,"serviceId":2147483647.9,"networkId":1e2,"type":-2147483648.5)") +
           "]",
       true, One([](Channel& c) {
         c.id = -12;
         // The range applies after truncation: 2147483647.9 becomes 2147483647 and fits, while
         // 2147483648.0 in the next case doesn't.
         c.service_id = 2147483647;
         c.network_id = 100;
         // In the same way -2147483648.5 loses its fraction and lands on the lowest 32-bit value.
         c.type = -2147483648;
       })},
      {"32-bit float out of range", false, "[" + Object(R"("serviceId":2147483648.0)") + "]", false,
       std::nullopt},
      {"64-bit float out of range", false, "[" + Object(R"("id":9.3e18)") + "]", false,
       std::nullopt},
      {"logo flag from numbers", false, "[" + Object(R"("hasLogoData":0.5)") + "]", true,
       One([](Channel& c) { c.has_logo_data = false; })},
      {"logo flag from low 32 bits", false, "[" + Object(R"("hasLogoData":4294967296)") + "]", true,
       One([](Channel& c) { c.has_logo_data = false; })},
      {"logo flag from a negative float", false, "[" + Object(R"("hasLogoData":-1.5)") + "]", true,
       OneBase()},
      {"logo flag text", false, "[" + Object(R"("hasLogoData":"1")") + "]", false, std::nullopt},
      {"booleans for 32-bit keys", false, "[" + Object(R"("serviceId":true,"type":false)") + "]",
       true, One([](Channel& c) { c.service_id = 1; })},
      {"boolean id", false, "[" + Object(R"("id":true)") + "]", false, std::nullopt},
      // Big integers.
      {"big ids", false,
       "[" + Object(R"("id":18446744073709551615)") + "," +
           Object(R"("id":-9223372036854775808,"serviceId":-4294967297)") + "," +
           Object(R"("id":9223372036854775807,"serviceId":4294967297)") + "]",
       true,
       std::vector<Channel>{One([](Channel& c) { c.id = -1; })[0], One([](Channel& c) {
                              c.id = INT64_MIN;
                              // -4294967297 is -(2^32 + 1); its low 32 bits are all set, which
                              // reads as -1.
                              c.service_id = -1;
                            })[0],
                            One([](Channel& c) {
                              c.id = INT64_MAX;
                              c.service_id = 1;
                            })[0]}},
      {"id past 2^64 is a float out of range", false,
       "[" + Object(R"("id":18446744073709551616)") + "]", false, std::nullopt},
      // Nulls.
      {"optional nulls read as absent", false,
       "[" +
           Object(R"("remoteControlKeyId":null,"channelTypeId":null,"channel":null,"type":null)") +
           "]",
       true, OneBase()},
      {"required null", false, "[" + Object(R"("channelType":null)") + "]", false, std::nullopt},
      {"null list", false, " null ", true, std::vector<Channel>{}},
      {"null broadcasting list", true, "null", true, std::vector<Channel>{}},
      // Texts and keys with escapes.
      {"escapes resolved in texts and keys", false,
       R"([{"i\u0064":7,"serviceId":1024,"networkId":32736,"na\u006de":"\u00e9\ud83d\ude00\"\\\/\n",)"
       R"("hasLogoData":true,"channelType":"GR","\u0063hannel":"\u0032\u0037"}])",
       true, One([](Channel& c) {
         // The surrogate pair D83D DE00 joins into U+1F600, which takes four bytes in UTF-8, and
         // U+00E9 becomes the two bytes C3 A9.
         c.name = "\xc3\xa9\xf0\x9f\x98\x80\"\\/\n";
         // The body spells this key with an escape for its first letter, so keys have to be
         // unescaped before they are matched.
         c.channel = "27";
       })},
      {"key with a NUL is another key", false,
       R"([{"id\u0000":7,"serviceId":1,"networkId":1,"name":"n","hasLogoData":1,"channelType":"GR"}])",
       false, std::nullopt},
      {"lone surrogate", false, "[" + Object(R"("name":"\ud800")") + "]", false, std::nullopt},
      // Other keys, nested deep, are skipped but still bounded.
      {"other keys of any shape", false,
       "[" + Object(R"("logo":{"id":"x","channel":[{"name":null}]},"tags":[[1,{}],null],"x":1.5)") +
           "]",
       true, OneBase()},
      {"broadcasting members besides the channel", true,
       R"([{"programs":[{"channel":{"id":"x"}}],"channel":)" + base +
           R"(,"schedule":{"channel":null},"id":3},)" + b + "]",
       true, std::vector<Channel>{BaseRecord(), BaseRecord()}},
      {"nesting at the bound", false, "[" + Object(R"("x":)" + Nested(254)) + "]", true, OneBase()},
      {"nesting past the bound", false, "[" + Object(R"("x":)" + Nested(255)) + "]", false,
       std::nullopt},
      {"broadcasting nesting past the bound", true,
       R"([{"channel":)" + base + R"(,"p":)" + Nested(255) + "}]", false, std::nullopt},
      // White space anywhere between tokens.
      {"white space", true, " \n[ {\t\"channel\" :\r\n" + base + " , \"programs\" : [ ] } ]\n\t ",
       true, OneBase()},
      // Shapes left to the tree decoders.
      {"top-level object", false, R"({"b":)" + base + R"(,"a":)" + Object(R"("id":1)") + "}", false,
       std::vector<Channel>{One([](Channel& c) { c.id = 1; })[0], BaseRecord()}},
      {"top-level scalar", false, "7", false, std::nullopt},
      {"top-level text", true, R"("x")", false, std::nullopt},
      {"text after the value", false, "[" + base + "] x", false, std::nullopt},
      {"second value", false, "[][]", false, std::nullopt},
      {"comment", false, "[" + base + "/**/]", false, std::nullopt},
      {"truncated", false, "[" + base, false, std::nullopt},
      {"element not an object", false, "[" + base + ",[]]", false, std::nullopt},
      {"broadcasting element without a channel", true, R"([{"programs":[]}])", false, std::nullopt},
      {"broadcasting bare channel", true, "[" + base + "]", false, std::nullopt},
      {"broadcasting channel array", true, R"([{"channel":[)" + base + "]}]", false, std::nullopt},
      {"empty lists", true, "[]", true, std::vector<Channel>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tree = TreeDecode(c);
    // The table is held to the tree decoders first. A mismatch ends the test, because such a case
    // can't judge the fast path.
    ASSERT_EQ(tree, c.expected);
    const auto fast = c.broadcasting ? server_api::FastDecodeBroadcastingList(c.body)
                                     : server_api::FastDecodeChannelList(c.body);
    // A body that the fast path newly declines would still decode through the tree, so only this
    // check shows that it is no longer handled.
    EXPECT_EQ(fast.has_value(), c.fast_handles);
    if (fast) {
      // Both sides are optionals, so a list from the fast path fails too where the tree decoders
      // refused the body.
      EXPECT_EQ(fast, tree);
    }
  }
}

}  // namespace
