/*
 * Holds the simulator to its contract from outside: the JSON it answers over HTTP, the address it
 * reports, and the parsers that turn a channel file and a command line into its settings. Tests on
 * the fixture call Start first, which creates both server_ and client_; GetJson then covers
 * answers that must be 200 with a JSON content type, and client_ is used directly where status or
 * raw body matter. DefaultChannels is the reference list that served channels are compared with
 * through ExpectChannelObject. The address tests build their own Server, as the fixture's Start
 * neither takes a listen address nor tolerates a failed start.
 */
#include "velkaro_sim/sim_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "e2e/ipv6_loopback.h"
#include "sim_test_fixture.h"
#include "velkaro_sim/sim_options.h"

namespace velkaro_sim {
namespace {

// at() throws on a missing key and get<> on a wrong JSON type such as a quoted number, so either
// ends the test as a failure instead of comparing a default value.
void ExpectChannelObject(const nlohmann::json& channel, const SimChannel& expected) {
  EXPECT_EQ(channel.at("id").get<std::int64_t>(), expected.id);
  EXPECT_EQ(channel.at("serviceId").get<int>(), expected.service_id);
  EXPECT_EQ(channel.at("networkId").get<int>(), expected.network_id);
  EXPECT_EQ(channel.at("name").get<std::string>(), expected.name);
  // A channel that lacks one of these fields in its own data must still be served with the key
  // present, holding the value from SimChannel.
  EXPECT_EQ(channel.at("remoteControlKeyId").get<int>(), expected.remote_control_key_id);
  EXPECT_EQ(channel.at("hasLogoData").get<bool>(), expected.has_logo_data);
  EXPECT_EQ(channel.at("channelType").get<std::string>(), expected.channel_type);
  EXPECT_EQ(channel.at("channelTypeId").get<int>(), expected.channel_type_id);
  EXPECT_EQ(channel.at("channel").get<std::string>(), expected.channel);
  EXPECT_EQ(channel.at("type").get<int>(), expected.type);
}

TEST(DefaultChannels, CoverWhatTheDriverMustCopeWith) {
  const auto channels = DefaultChannels();
  std::map<std::string, int> per_type;
  // Each flag needs just one channel in the list to set it, so they gather over the whole loop and
  // are checked once after it.
  bool above_32_bits = false, not_broadcasting = false, data_service = false, full_width = false;
  std::set<std::int64_t> ids;
  for (const SimChannel& c : channels) {
    ++per_type[c.channel_type];
    // The widening comes before the multiplication because the product can exceed an int: network
    // 65001 gives 6500100000, and service 110 makes the id 6500100110. Network 4 with service 101
    // gives 400101.
    EXPECT_EQ(c.id, std::int64_t{c.network_id} * 100000 + c.service_id) << c.name;
    // insert reports false in second when the id is already in the set, so a duplicate fails at
    // the channel that repeats it.
    EXPECT_TRUE(ids.insert(c.id).second) << c.name;
    // The bound is 2^32, so such an id is cut short by a client that keeps it in 32 bits. Network
    // 42950 is enough to pass it: 4295000000.
    above_32_bits |= c.id > 4294967296LL;
    not_broadcasting |= !c.broadcasting;
    data_service |= c.type == 192;
    full_width |= c.name.find("ＮＨＫ") != std::string::npos;
  }
  // operator[] adds a zero for a type that never occurred, so a missing type fails the comparison
  // rather than throwing.
  EXPECT_GE(per_type["GR"], 3);
  EXPECT_GE(per_type["BS"], 3);
  EXPECT_GE(per_type["CS"], 2);
  EXPECT_TRUE(above_32_bits && not_broadcasting && data_service && full_width);
}

TEST_F(SimServerTest, ConfigReflectsOptionsAndChannelTypes) {
  Options options;
  options.enable_live_streaming = false;
  // One GR channel is all the server gets, so the broadcast map must be worked out from the
  // channel list: GR true, the other types present but false.
  options.channels = {DefaultChannels()[0]};
  Start(options);
  const auto config = GetJson("/api/config");
  EXPECT_EQ(config.at("enableLiveStreaming"), false);
  EXPECT_EQ(config.at("isEnableTSLiveStream"), false);
  EXPECT_EQ(config.at("broadcast"),
            (nlohmann::json{{"GR", true}, {"BS", false}, {"CS", false}, {"SKY", false}}));
  // The m2ts modes stay listed even though live streaming is switched off; only the two flags
  // above follow the option.
  EXPECT_FALSE(config.at("streamConfig").at("live").at("ts").at("m2ts").empty());
}

TEST_F(SimServerTest, ChannelsAndBroadcastingListsHaveTheServerShape) {
  Start();
  const auto channels = DefaultChannels();
  const auto all = GetJson("/api/channels");
  // The sizes must agree before the loop, which indexes both lists with the same i and so also
  // checks the order.
  ASSERT_EQ(all.size(), channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) ExpectChannelObject(all[i], channels[i]);

  // The expected schedule is the channel list without those off the air, in unchanged order, so
  // entry i of the answer can be matched with entry i here.
  std::vector<SimChannel> broadcasting;
  for (const SimChannel& c : channels) {
    if (c.broadcasting) broadcasting.push_back(c);
  }
  // Both spellings of the path give the same list, and the query on the second does not disturb
  // the match.
  for (const char* target :
       {"/api/schedule/broadcasting", "/api/schedules/broadcasting?isHalfWidth=false"}) {
    const auto list = GetJson(target);
    ASSERT_EQ(list.size(), broadcasting.size()) << target;
    for (std::size_t i = 0; i < broadcasting.size(); ++i) {
      ExpectChannelObject(list[i].at("channel"), broadcasting[i]);
      EXPECT_TRUE(list[i].at("programs").is_array());
    }
  }
}

TEST_F(SimServerTest, StatusAndBodyOverridesReplaceTheAnswer) {
  Options options;
  // The two maps overlap on /api/channels alone, which gives the three combinations: status only,
  // status with body, and body only.
  options.status_by_path = {{"/api/config", 500}, {"/api/channels", 404}};
  // The body is cut-off JSON on purpose: it has to reach the client byte for byte, without being
  // parsed or repaired on the way.
  options.body_by_path = {{"/api/channels", "[{\"broken\""},
                          {"/api/schedule/broadcasting", "null"}};
  Start(options);
  struct Case {
    const char* target;
    int status;
    std::string body;  // empty: any JSON error body
  };
  // The third target carries a query although its override was registered without one, so the
  // lookup goes by path. With no status override it keeps 200.
  for (const Case& c : {Case{"/api/config", 500, ""}, Case{"/api/channels", 404, "[{\"broken\""},
                        Case{"/api/schedule/broadcasting?x=1", 200, "null"}}) {
    const auto res = client_->Get(c.target);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    if (c.body.empty()) {
      // A status override without a body still yields a JSON object whose code repeats the HTTP
      // status, here 500.
      EXPECT_EQ(nlohmann::json::parse(res->body).at("code"), c.status);
    } else {
      EXPECT_EQ(res->body, c.body);
    }
  }
  // An override holds for the one path it names: the singular spelling answers null above, while
  // the plural one is untouched.
  EXPECT_EQ(client_->Get("/api/schedules/broadcasting")->status, 200);
}

TEST_F(SimServerTest, BasicAuthIsRequiredWhenConfigured) {
  Options options;
  // The colon inside the password matters: the decoded credentials read user:pa:ss, and only a
  // split at the first colon gives back this pair.
  options.basic_auth = std::make_pair("user", "pa:ss");
  Start(options);
  const auto anonymous = client_->Get("/api/config");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  // rfind with position 0 can match only at the start, which makes this a prefix test that leaves
  // the realm after it open.
  EXPECT_EQ(anonymous->get_header_value("WWW-Authenticate").rfind("Basic", 0), 0u);
  client_->set_basic_auth("user", "wrong");
  // The stream path asks for credentials too, so a wrong password gets 401 there instead of a
  // stream.
  EXPECT_EQ(client_->Get("/api/streams/live/400101/m2ts?mode=0")->status, 401);
  client_->set_basic_auth("user", "pa:ss");
  EXPECT_EQ(client_->Get("/api/config")->status, 200);
}

TEST_F(SimServerTest, RecordsEveryRequestWithTargetQueryAndHeaders) {
  Start();
  client_->Get("/api/schedules/broadcasting?isHalfWidth=false", {{"X-Test", "1"}});
  // A path the server does not know is recorded like a known one, which lets a test see what a
  // client asked for by mistake.
  client_->Get("/no/such/path");
  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/schedules/broadcasting");
  EXPECT_EQ(requests[0].query, "isHalfWidth=false");
  EXPECT_EQ(requests[0].target, "/api/schedules/broadcasting?isHalfWidth=false");
  // This assertion has to stop the test when the header is absent, as the next line dereferences
  // what find returns.
  ASSERT_EQ(requests[0].headers.count("X-Test"), 1u);
  EXPECT_EQ(requests[0].headers.find("X-Test")->second, "1");
  EXPECT_EQ(requests[1].path, "/no/such/path");
  EXPECT_EQ(requests[1].query, "");
}

// base_url is what a client connects to: an IPv6 address in brackets (bare,
// its last group would read as the port), an any-address as loopback's.
TEST(SimServerAddress, BaseUrlReachesTheServerOnEachAddress) {
  // NoIpv6OnLoopback returns the reason, or an empty string when IPv6 works. The skip covers the
  // IPv4 rows as well.
  if (const std::string why = test::NoIpv6OnLoopback(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* listen;
    const char* url_start;
  };
  for (const Case& c :
       {Case{"127.0.0.1", "http://127.0.0.1:"}, Case{"0.0.0.0", "http://127.0.0.1:"},
        Case{"::1", "http://[::1]:"}, Case{"::", "http://[::1]:"}}) {
    SCOPED_TRACE(c.listen);
    Server server(Options{});
    ASSERT_TRUE(server.Start(c.listen));
    EXPECT_EQ(server.base_url(), c.url_start + std::to_string(server.port()));
    httplib::Client client(server.base_url());
    const auto res = client.Get("/api/config");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
}

TEST(SimServerAddress, TlsThatCannotLoadIsNoServer) {
  Options options;
  options.tls = Options::Tls{"/no/such/cert.pem", "/no/such/key.pem"};
  Server server(options);
  // Start must return false when the certificate and key cannot be read, rather than fall back to
  // plain HTTP.
  EXPECT_FALSE(server.Start());
}

TEST(LoadChannelsFile, ReadsTheServerFormatAndRejectsBrokenLists) {
  const std::string path = ::testing::TempDir() + "velkaro_sim_channels.json";
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before LoadChannelsFile opens it. Truncation keeps a longer earlier text from
  // leaving a tail.
  auto write = [&](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };
  std::string error;
  // remoteControlKeyId, channel and type are left out, so a list without them must still load;
  // type then becomes 1, as checked below.
  write(R"([{"id": 6500100110, "serviceId": 110, "networkId": 65001, "name": "ＳＫＹ",
             "hasLogoData": false, "channelType": "SKY", "broadcasting": false}])");
  const auto channels = LoadChannelsFile(path, &error);
  ASSERT_TRUE(channels) << error;
  ASSERT_EQ(channels->size(), 1u);
  EXPECT_EQ((*channels)[0].id, 6500100110LL);
  EXPECT_EQ((*channels)[0].name, "ＳＫＹ");
  EXPECT_FALSE((*channels)[0].broadcasting);
  EXPECT_EQ((*channels)[0].type, 1);

  // In turn: not an array, an element that is no object, no name, an id given as a string, an
  // array cut short, and an empty file.
  for (const char* broken : {"{}", "[1]", R"([{"id": 1, "serviceId": 1, "networkId": 1,
                              "channelType": "GR"}])",
                             R"([{"id": "1", "serviceId": 1, "networkId": 1, "name": "x",
                              "channelType": "GR"}])",
                             "[", ""}) {
    write(broken);
    // Cleared each round, so that a message left by the previous text cannot satisfy the check
    // that this one was explained.
    error.clear();
    EXPECT_FALSE(LoadChannelsFile(path, &error)) << broken;
    EXPECT_FALSE(error.empty()) << broken;
  }
  std::remove(path.c_str());
  EXPECT_FALSE(LoadChannelsFile(path, &error));
}

TEST(ParseArguments, ReadsEveryOptionAndRejectsBadValues) {
  std::string error;
  // The key comes before the certificate and the faults are spread between other options, so the
  // result must not depend on where a flag stands.
  const auto parsed = ParseArguments({"--port",
                                      "8888",
                                      "--rate",
                                      "unlimited",
                                      "--status",
                                      "/api/config=503",
                                      "--delay-ms",
                                      "20",
                                      "--stream-delay-ms",
                                      "30",
                                      "--stall-after",
                                      "0",
                                      "--close-after",
                                      "1000",
                                      "--basic-auth",
                                      "u:p:q",
                                      "--live-streaming",
                                      "off",
                                      "--reset-after",
                                      "7",
                                      "--fault",
                                      "reset:100",
                                      "--fault",
                                      "close:0",
                                      "--busy-first",
                                      "2",
                                      "--fault",
                                      "stall:5",
                                      "--fault",
                                      "none",
                                      "--fault",
                                      "busy",
                                      "--host",
                                      "::1",
                                      "--tls-key",
                                      "key.pem",
                                      "--tls-cert",
                                      "cert.pem"},
                                     &error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->port, 8888);
  EXPECT_EQ(parsed->host, "::1");
  ASSERT_TRUE(parsed->server.tls);
  EXPECT_EQ(parsed->server.tls->certificate_file, "cert.pem");
  EXPECT_EQ(parsed->server.tls->key_file, "key.pem");
  // Unlimited is represented by a rate of zero or less, so the test accepts the whole range
  // instead of one value.
  EXPECT_LE(parsed->server.rate_bytes_per_second, 0);
  EXPECT_EQ(parsed->server.status_by_path.at("/api/config"), 503);
  EXPECT_EQ(parsed->server.delay_before_status.count(), 20);
  EXPECT_EQ(parsed->server.stream_delay_before_status.count(), 30);
  EXPECT_EQ(parsed->server.stall_after_bytes, 0u);
  EXPECT_EQ(parsed->server.close_after_bytes, 1000u);
  // Split at the first colon only: u:p:q is user u with password p:q.
  EXPECT_EQ(parsed->server.basic_auth, std::make_pair(std::string("u"), std::string("p:q")));
  EXPECT_FALSE(parsed->server.enable_live_streaming);
  EXPECT_EQ(parsed->server.reset_after_bytes, 7u);
  // The busy answers come first wherever the flag stands, then the faults in their order.
  EXPECT_EQ(parsed->server.stream_faults,
            (std::vector<StreamFault>{StreamFault::Busy(), StreamFault::Busy(),
                                      StreamFault::ResetAfter(100), StreamFault::CloseAfter(0),
                                      StreamFault::StallAfter(5), StreamFault::None(),
                                      StreamFault::Busy()}));

  // Besides unreadable numbers, these include a port above 65535, a status path without its
  // leading slash, a count missing from reset or given to busy, half of a certificate and key
  // pair, an option without its value, and a word that is no option.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--rate", "fast"},
                                             {"--rate", "-1"},
                                             {"--port", "70000"},
                                             {"--status", "/x=abc"},
                                             {"--status", "x=500"},
                                             {"--live-streaming", "yes"},
                                             {"--basic-auth", "nocolon"},
                                             {"--body", "/x=/no/such/file"},
                                             {"--reset-after", "-1"},
                                             {"--busy-first", "x"},
                                             {"--fault", "reset"},
                                             {"--fault", "reset:x"},
                                             {"--fault", "busy:1"},
                                             {"--fault", "jump:1"},
                                             {"--channels", "/no/such/file"},
                                             {"--tls-cert", "cert.pem"},
                                             {"--tls-key", "key.pem"},
                                             {"--tls-cert", ""},
                                             {"--port"},
                                             {"--unknown", "1"},
                                             {"stray"}}) {
    error.clear();
    EXPECT_FALSE(ParseArguments(bad, &error)) << bad[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace velkaro_sim
