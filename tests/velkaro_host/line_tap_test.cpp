// The tap in this process: standard error is pointed at a file first, so what
// the tap forwards can be read back.
#include "line_tap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"
#include "support/files.h"

namespace {

void WriteLine(const std::string& line) {
  // One write per line, as the driver's log writes them.
  ASSERT_EQ(::write(STDERR_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

std::string Interrupted(std::uint64_t bytes) {
  // The reason carries parentheses and an "after" of its own, as curl's messages may.
  return "[BonDriver_Velkaro] ERROR: StreamLoader::Reconnect(): stream interrupted (curl failed "
         "with error_code: 6, msg = Recv failure (reset after 0 ms)) after " +
         std::to_string(bytes) + " bytes; up to 5 attempts, 200 ms apart\n";
}

// Standard error on a file for the fixture's life.
class LineTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ::dup(STDERR_FILENO);
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  void TearDown() override {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::vector<std::string> Lines() {
    std::istringstream text(test::ReadFile(path_));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  test::TempDir dir_;
  std::string path_ = dir_.File("stderr");
  int saved_ = -1;
};

// Writers on several threads while another thread takes tallies: every line
// arrives once, each thread's in its order, and fd 2 is the file again after
// Stop. Each tally must already count the break written just before it, since
// the tool marks seams by it before feeding the next bytes.
TEST_F(LineTapTest, PassesEveryLineOnInOrderAndTalliesWhatWasWrittenBefore) {
  std::string error;
  auto tap = host::LineTap::Start(&error);
  ASSERT_TRUE(tap) << error;

  constexpr int kThreads = 4;
  constexpr int kLines = 3000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        WriteLine("writer " + std::to_string(t) + " line " + std::to_string(i) + "\n");
      }
    });
  }
  constexpr int kBreaks = 200;
  for (int i = 1; i <= kBreaks; ++i) {
    WriteLine(Interrupted(1000));  // 200 whole packets kept, 40 torn bytes dropped
    const auto tally = tap->Tally();
    ASSERT_EQ(tally.breaks, i);
    ASSERT_EQ(tally.seams.back(), static_cast<std::uint64_t>(i) * 5 * 188);
  }
  for (auto& writer : writers) writer.join();
  // A line split over two writes, read apart, still counts once.
  WriteLine("[BonDriver_Velkaro] INFO: StreamLoader::Reconnect(): resumed af");
  tap->Tally();
  WriteLine("ter 0.3 s, 1 attempt\n");
  WriteLine(
      "[BonDriver_Velkaro] INFO: StreamLoader::Reconnect(): resumed after 182.4 s, 40 attempts\n");
  WriteLine("[BonDriver_Velkaro] ERROR: StreamLoader::Reconnect(): attempt 1 of 5 failed: x\n");
  WriteLine("[BonDriver_Velkaro] ERROR: StreamLoader::Reconnect(): gave up after 5 attempts");
  tap->Stop();
  const auto tally = tap->Tally();
  EXPECT_EQ(tally.resumptions, 2);
  EXPECT_EQ(tally.gap_ms, 182700);
  EXPECT_EQ(tally.failed_attempts, 1);
  EXPECT_EQ(tally.gave_up, 5);  // the last line had no newline: read at the stop
  WriteLine("\nafter the stop\n");

  const auto lines = Lines();
  std::vector<int> next(kThreads, 0);
  int breaks = 0;
  for (const auto& line : lines) {
    int t = 0;
    int i = 0;
    if (std::sscanf(line.c_str(), "writer %d line %d", &t, &i) == 2) {
      ASSERT_EQ(i, next[t]) << "writer " << t;
      ++next[t];
    }
    breaks += line.find("stream interrupted") != std::string::npos;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
  EXPECT_EQ(breaks, kBreaks);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "[BonDriver_Velkaro] ERROR: StreamLoader::Reconnect(): gave up after 5 attempts");
  EXPECT_EQ(lines.back(), "after the stop");
}

}  // namespace
