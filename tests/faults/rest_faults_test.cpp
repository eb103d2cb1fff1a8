// Faults of the server queries at driver creation, seen through the host
// interface: the factory still returns an object, OpenTuner reports the
// failed initialization, the log names the cause in one bounded line, and
// nothing hangs or grows without bound.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "faults/fault_fixture.h"
#include "faults/tls_server.h"
#include "support/case_name.h"

namespace {

using namespace std::chrono_literals;
using test::ErrorLine;
using test::FaultConnection;

// Peak resident memory of the process so far, in KiB.
long PeakResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Answers /api/config (or the channel list) the faulty way; false leaves the
// request to the healthy answers.
using Fault = std::function<bool(FaultConnection&)>;

Fault ConfigAnswer(int status, std::string body) {
  return [status, body = std::move(body)](FaultConnection& c) {
    if (c.path() != test::kConfigPath) return false;
    c.Respond(status, body);
    return true;
  };
}

Fault ChannelsAnswer(int status, std::string body) {
  return [status, body = std::move(body)](FaultConnection& c) {
    if (c.path() != test::kBroadcastingPath) return false;
    c.Respond(status, body);
    return true;
  };
}

// A 200 whose chunked body would go on for a gibibyte unless the client stops.
bool EndlessConfig(FaultConnection& c) {
  if (c.path() != test::kConfigPath) return false;
  if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
              "Transfer-Encoding: chunked\r\n\r\n"))
    return true;
  const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  for (int i = 0; i < 16384 && c.Send(chunk); ++i) {
  }
  return true;
}

bool RedirectLoop(FaultConnection& c) {
  if (c.path() != test::kConfigPath) return false;
  c.Respond(302, "", "Location: /api/config\r\n");
  return true;
}

bool CutShortConfig(FaultConnection& c) {
  if (c.path() != test::kConfigPath) return false;
  c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"enableLive");
  return true;
}

bool ResetAfterHeaders(FaultConnection& c) {
  if (c.path() != test::kConfigPath) return false;
  c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"enableLive");
  c.Reset();
  return true;
}

struct RestCase {
  const char* name;
  Fault fault;
  // The ERROR lines, each by its start, in order; the last is OpenTuner's.
  std::vector<std::string> errors;
};

using test::kChannelsFailed;
using test::kConfigFailed;
using test::kOpenFailed;
const std::string kNotDecoded =
    "VelkaroAPI::GetConfig(): the body of /api/config does not decode: ";

std::vector<RestCase> RestCases() {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  return {
      {"Status401",
       ConfigAnswer(401, R"({"code":401,"errors":"Unauthorized"})"),
       {R"(/api/config error: status_code = 401, body = {"code":401,"errors":"Unauthorized"})",
        kConfigFailed, kOpenFailed}},
      {"Status404OnTheChannelList",
       ChannelsAnswer(404, R"({"code":404,"errors":"Not Found"})"),
       {R"(/api/schedules/broadcasting?isHalfWidth=false error: status_code = 404, body = {"code":404)",
        kChannelsFailed, kOpenFailed}},
      {"Status500WithJson",
       ConfigAnswer(500, R"({"code":500,"errors":"database is locked"})"),
       {R"(/api/config error: status_code = 500, body = {"code":500,"errors":"database is locked"})",
        kConfigFailed, kOpenFailed}},
      {"Status500WithTenMegabytes",
       ConfigAnswer(500, std::string(10'000'000, 'e')),
       {"/api/config error: status_code = 500, body = eeeeeeeeee", kConfigFailed, kOpenFailed}},
      {"RedirectLoop",
       RedirectLoop,
       {"curl failed for /api/config: error_code = 4, msg = Maximum (50) redirects followed",
        kConfigFailed, kOpenFailed}},
      {"EmptyBody", ConfigAnswer(200, ""), {kNotDecoded, kConfigFailed, kOpenFailed}},
      {"InvalidJson",
       ConfigAnswer(200, "{enableLiveStreaming: true}"),
       {kNotDecoded, kConfigFailed, kOpenFailed}},
      {"TruncatedJson",
       ConfigAnswer(200, test::ConfigBody().substr(0, 40)),
       {kNotDecoded, kConfigFailed, kOpenFailed}},
      {"NestedHundredThousandLevels",
       ChannelsAnswer(200, deep),
       {"VelkaroAPI::GetBroadcasting(): the body of /api/schedules/broadcasting?isHalfWidth=false "
        "does not decode: nesting deeper than 256 levels",
        kChannelsFailed, kOpenFailed}},
      {"AboveThirtyTwoMebibytes",
       EndlessConfig,
       {"curl failed for /api/config: error_code = 4, msg = response body exceeds 33554432 bytes",
        kConfigFailed, kOpenFailed}},
      {"BodyCutShort",
       CutShortConfig,
       {"curl failed for /api/config: error_code = 4, msg = transfer closed with", kConfigFailed,
        kOpenFailed}},
      {"ResetAfterHeaders",
       ResetAfterHeaders,
       {"curl failed for /api/config: error_code = 6, msg = ", kConfigFailed, kOpenFailed}},
  };
}

class RestFaultTest : public ::testing::TestWithParam<RestCase> {};

using test::ExpectErrorLines;

TEST_P(RestFaultTest, FactoryReturnsAnObjectThatCannotOpen) {
  const RestCase& c = GetParam();
  test::FaultServer server([&c](FaultConnection& connection) {
    if (!c.fault(connection)) test::AnswerRest(connection);
  });
  test::DriverModule module(test::SettingsFor(server.Url()));
  ASSERT_TRUE(module.loaded());

  test::LogCapture log;
  [[maybe_unused]] const long peak_before = PeakResidentKib();
  test::DriverPtr driver;
  const auto took = test::Timed([&] { driver = test::CreateDriver(module); });
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->OpenTuner(), FALSE);
  EXPECT_EQ(driver->EnumTuningSpace(0), nullptr);
  EXPECT_EQ(driver->SetChannel(0, 0), FALSE);
  EXPECT_LT(took, 10s);
#if !defined(VELKARO_FAULTS_SANITIZED)
  // The body is held only up to its bound, whatever the server sends.
  EXPECT_LT(PeakResidentKib() - peak_before, 128 * 1024);
#endif
  ExpectErrorLines(log, c.errors);
}

INSTANTIATE_TEST_SUITE_P(Matrix, RestFaultTest, ::testing::ValuesIn(RestCases()), test::CaseName());

// No server at all: a refused connection and a name that does not resolve end
// the factory call at once with the curl-failed line.
struct AddressCase {
  const char* name;
  std::string base_url;
  std::string error;
};

class UnreachableServerTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(UnreachableServerTest, FailsFastWithTheTransferError) {
  const AddressCase& c = GetParam();
  test::DriverModule module(test::SettingsFor(c.base_url));
  test::LogCapture log;
  const auto took = test::TimedFailedCreation(module);
  EXPECT_LT(took, 5s);
  ExpectErrorLines(log, {c.error, kConfigFailed, kOpenFailed});
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, UnreachableServerTest,
    ::testing::Values(
        AddressCase{"ConnectionRefused", "http://127.0.0.1:" + std::to_string(test::RefusingPort()),
                    "curl failed for /api/config: error_code = 1, msg = Failed to connect to "
                    "127.0.0.1 port "},
        // .invalid never resolves (RFC 6761), with or without a name server.
        AddressCase{"NameDoesNotResolve", "http://velkaro-fault.invalid:40772",
                    "curl failed for /api/config: error_code = 3, msg = Could not resolve host: "
                    "velkaro-fault.invalid"}),
    test::CaseName());

// Verification stays on: a certificate no trust store knows ends the query
// in the handshake, before any request reaches the server.
TEST(TlsFaultTest, SelfSignedCertificateIsATransferError) {
  test::SelfSignedTlsServer server;
  ASSERT_TRUE(server.ok()) << "openssl could not make a certificate";
  test::DriverModule module(test::SettingsFor(server.Url()));
  test::LogCapture log;
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->OpenTuner(), FALSE);
  EXPECT_EQ(server.requests(), 0);
  ExpectErrorLines(log, {"curl failed for /api/config: error_code = 12, msg = SSL certificate "
                         "problem: self-signed certificate",
                         kConfigFailed, kOpenFailed});
}

}  // namespace
