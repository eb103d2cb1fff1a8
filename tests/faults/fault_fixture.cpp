/*
 * Plays the healthy parts of a server for the fault tests, and checks the driver's error log and
 * creation time. A handler can pass a request to AnswerRest and, when that returns false, write
 * the stream itself: SendStreamHead first, then SendPattern with the same choice of chunked or
 * raw. Both return false once sending fails, so a handler can chain them and stop early.
 */
#include "faults/fault_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace test {

std::string ConfigBody() {
  return R"({"enableLiveStreaming":true,"broadcast":{"GR":true,"BS":false,"CS":false,"SKY":false}})";
}

// The service id must equal kProgram and the id must match the one in kStreamPath.
std::string BroadcastingBody() {
  return R"([{"channel":{"id":101,"serviceId":1025,"networkId":32736,"name":"Fault One",)"
         R"("hasLogoData":false,"channelType":"GR"},"programs":[]}])";
}

// True means the path was one of the two, not that the client received the answer. On false
// nothing has been written.
bool AnswerRest(FaultConnection& connection) {
  const std::string path = connection.path();
  if (path == kConfigPath) {
    connection.Respond(200, ConfigBody());
  } else if (path == kBroadcastingPath) {
    connection.Respond(200, BroadcastingBody());
  } else {
    return false;
  }
  return true;
}

bool SendStreamHead(FaultConnection& connection, int status, const std::string& content_length) {
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: video/mp2t\r\n";
  head += content_length.empty() ? "Transfer-Encoding: chunked\r\n"
                                 : "Content-Length: " + content_length + "\r\n";
  return connection.Send(head + "Connection: close\r\n\r\n");
}

// Chunked output carries no closing zero chunk, so the caller decides whether the stream ends
// properly. For example, 70000 bytes go out as chunks of 65536 ("10000") and 4464 ("1170").
bool SendPattern(FaultConnection& connection, std::uint64_t offset, std::uint64_t size,
                 bool chunked) {
  std::string piece;
  while (size > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, 65536));
    // Framing made the piece longer in the last pass, so it is cut back to the payload size before
    // each fill.
    piece.resize(n);
    velkaro_sim::FillStream(kProgram, offset, reinterpret_cast<std::uint8_t*>(piece.data()), n);
    if (chunked) {
      char length[32];
      std::snprintf(length, sizeof length, "%zx\r\n", n);
      piece = length + piece + "\r\n";
    }
    if (!connection.Send(piece)) return false;
    offset += n;
    size -= n;
  }
  return true;
}

std::vector<std::string> ErrorLines(const LogCapture& log) {
  std::vector<std::string> errors;
  for (const auto& line : log.Lines()) {
    if (line.rfind(ErrorLine(""), 0) == 0) errors.push_back(line);
  }
  return errors;
}

void ExpectErrorLines(const LogCapture& log, const std::vector<std::string>& expected) {
  const auto errors = ErrorLines(log);
  // Stops here on a different count, as the loop below indexes both lists.
  ASSERT_EQ(errors.size(), expected.size()) << log.Text();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(errors[i].rfind(ErrorLine(expected[i]), 0), 0u) << errors[i];
  }
  for (const auto& line : log.Lines()) EXPECT_LT(line.size(), 512u);
}

std::chrono::milliseconds TimedFailedCreation(const DriverModule& module) {
  DriverPtr driver;
  const auto took = Timed([&] { driver = CreateDriver(module); });
  EXPECT_TRUE(driver);
  if (driver) {
    EXPECT_EQ(driver->OpenTuner(), FALSE);
  }
  return took;
}

}  // namespace test
