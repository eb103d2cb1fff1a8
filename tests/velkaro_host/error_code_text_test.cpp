/*
 * Checks how the host turns a driver's log text into an error number and a readable explanation.
 * Single lines go through the code finder, numbers go through the explainer, and a line log is fed
 * a short session of driver lines in order. The log carries state from line to line, so its
 * expectations hold only at the point where they stand.
 */
#include "error_code_text.h"

#include <gtest/gtest.h>

#include "driver_line_log.h"
#include "http/session.h"

namespace {

// The codes as the driver's lines carry them, and lines that only look alike.
TEST(ErrorCodeText, FindsTheCodeInTheDriversLines) {
  struct Case {
    const char* line;
    std::optional<int> code;
  };
  const Case cases[] = {
      {"StreamLoader::Open(): curl failed with error_code: 6, msg = Recv failure", 6},
      {"curl failed for /api/config: error_code = 1, msg = Failed to connect", 1},
      {"StreamLoader::Reconnect(): stream interrupted (curl failed with error_code: 4, msg = "
       "transfer closed) after 7940000 bytes; up to 10 attempts, 500 ms apart",
       4},
      {"StreamLoader::Reconnect(): attempt 2 of 3 failed: curl failed with error_code: 12, msg",
       12},
      {"/api/config error: status_code = 503, body = {}", std::nullopt},
      {"error_code: none", std::nullopt},
      {"error_code5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(host::ErrorCodeIn(c.line), c.code);
  }
}

// Every kind the driver can report has its words, and nothing else has.
TEST(ErrorCodeText, ExplainsEveryCodeTheDriverUses) {
  // The loop relies on RequestCancelled closing an unbroken run of codes from 1. Searching
  // backwards from position 0 can match only at the start, so this is a prefix test.
  for (int code = 1; code <= static_cast<int>(http::ErrorCode::RequestCancelled); ++code) {
    EXPECT_EQ(host::ExplainErrorCode(code).rfind("(error " + std::to_string(code) + ": ", 0), 0u)
        << code;
  }
  EXPECT_NE(host::ExplainErrorCode(static_cast<int>(http::ErrorCode::UnknownError)), "");
  EXPECT_EQ(host::ExplainErrorCode(0), "");
  EXPECT_EQ(host::ExplainErrorCode(17), "");
  EXPECT_NE(host::ExplainErrorCode(8).find("the server did not answer in time"), std::string::npos);
}

// The latest ERROR line and the latest code are what a failure is explained
// by; the reconnection state follows break, resumption and give-up.
TEST(ErrorCodeText, TheLineLogKeepsTheLatestErrorAndWhetherTheDriverReconnects) {
  host::DriverLineLog log;
  const std::string tag = "[BonDriver_Velkaro] ";
  log.OnLine(tag + "ERROR: curl failed for /api/config: error_code = 1, msg = refused");
  log.OnLine(tag + "ERROR: VelkaroAPI::GetConfig() failed");
  // The previous line had no code, so the latest text and the latest code now come from different
  // ERROR lines. This 8 must not replace the 1.
  log.OnLine(tag + "INFO: error_code = 8 in an INFO line counts for nothing");
  EXPECT_EQ(log.heard().last_error, "VelkaroAPI::GetConfig() failed");
  EXPECT_EQ(log.heard().last_error_code, 1);
  EXPECT_EQ(log.heard().coded_errors, 1);

  log.OnLine(tag +
             "ERROR: StreamLoader::Reconnect(): stream interrupted (curl failed with "
             "error_code: 6, msg = reset) after 1000 bytes; up to 2 attempts, 100 ms apart");
  EXPECT_TRUE(log.heard().reconnects.reconnecting);
  EXPECT_EQ(log.heard().last_error_code, 6);
  log.OnLine(tag + "INFO: StreamLoader::Reconnect(): resumed after 0.1 s, 1 attempt");
  EXPECT_FALSE(log.heard().reconnects.reconnecting);
  // This break carries a status and no error_code: it starts a reconnection but leaves
  // coded_errors at 2.
  log.OnLine(tag +
             "ERROR: StreamLoader::Reconnect(): stream interrupted (status 503) after 500 bytes; "
             "up to 2 attempts, 100 ms apart");
  EXPECT_TRUE(log.heard().reconnects.reconnecting);
  log.OnLine(tag + "ERROR: StreamLoader::Reconnect(): gave up after 2 attempts");
  EXPECT_FALSE(log.heard().reconnects.reconnecting);
  // The number is the attempt count read from the line, not how often the driver gave up, which
  // was once.
  EXPECT_EQ(log.heard().reconnects.gave_up, 2);
  EXPECT_EQ(log.heard().coded_errors, 2);
}

}  // namespace
