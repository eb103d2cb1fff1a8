#include "log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace {

constexpr std::size_t kLineBuffer = 512;

TEST(LogTest, EachCallWritesOneLineInItsLevelsFormat) {
  test::LogCapture log;
  LogInfo("StreamLoader::Abort(): Aborting");
  LogError("GetModuleFileName failed, error = %#010x", 2u);
  LogInfo("BonDriver::SetChannel(): dwSpace = %u, dwChannel = %u", 0u, 4294967295u);
  LogError("%s", "100%d of nothing");
  LogInfoText("rate 100%d %s %n");
  LogInfoText("");
  LogInfo("%s:%d:%s()", SourceFileName("C:\\build\\src\\library\\create_bon_driver.cpp"), 42,
          "CreateBonDriver");
  EXPECT_EQ(log.Text(),
            "[BonDriver_Velkaro] INFO: StreamLoader::Abort(): Aborting\n"
            "[BonDriver_Velkaro] ERROR: GetModuleFileName failed, error = 0x00000002\n"
            "[BonDriver_Velkaro] INFO: BonDriver::SetChannel(): dwSpace = 0, dwChannel = "
            "4294967295\n"
            "[BonDriver_Velkaro] ERROR: 100%d of nothing\n"
            "[BonDriver_Velkaro] INFO: rate 100%d %s %n\n"
            "[BonDriver_Velkaro] INFO: \n"
            "[BonDriver_Velkaro] INFO: create_bon_driver.cpp:42:CreateBonDriver()\n");
}

TEST(LogTest, SourceFileNameDropsEveryDirectoryWhateverItsSeparator) {
  EXPECT_STREQ(SourceFileName("C:\\src\\library\\create_bon_driver.cpp"), "create_bon_driver.cpp");
  EXPECT_STREQ(SourceFileName("/work/src/library/module_entry.cpp"), "module_entry.cpp");
  EXPECT_STREQ(SourceFileName("C:/mixed\\dirs/x.cpp"), "x.cpp");
  EXPECT_STREQ(SourceFileName("plain.cpp"), "plain.cpp");
  EXPECT_STREQ(SourceFileName(__FILE__), "log_test.cpp");
}

TEST(LogTest, AMessageLongerThanTheBufferIsCutAndStillEndsTheLine) {
  const std::string body(2000, 'b');
  test::LogCapture log;
  LogError("response body: %s", body.c_str());
  LogInfoText(body.c_str());
  const auto text = log.Text();
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string error_head = "[BonDriver_Velkaro] ERROR: response body: ";
  const std::string info_head = "[BonDriver_Velkaro] INFO: ";
  // The whole line, its line feed included, fills the buffer but for the NUL.
  EXPECT_EQ(lines[0], error_head + std::string(kLineBuffer - 2 - error_head.size(), 'b'));
  EXPECT_EQ(lines[1], info_head + std::string(kLineBuffer - 2 - info_head.size(), 'b'));
  EXPECT_EQ(text.size(), 2 * (kLineBuffer - 1));
  EXPECT_EQ(text.back(), '\n');
}

TEST(LogTest, LineBreaksInsideAMessageAreEscapedSoOneCallStaysOneLine) {
  test::LogCapture log;
  LogError("StreamLoader::OnHeaderCallback(): body: %s", "<html>\r\n<p>busy</p>\n\r");
  LogInfoText("a\nb");
  EXPECT_EQ(log.Text(),
            "[BonDriver_Velkaro] ERROR: StreamLoader::OnHeaderCallback(): body: "
            "<html>\\r\\n<p>busy</p>\\n\\r\n"
            "[BonDriver_Velkaro] INFO: a\\nb\n");
}

TEST(LogTest, AnEscapeAtTheCutIsDroppedWholeNeverHalved) {
  const std::string head = "[BonDriver_Velkaro] INFO: ";
  // Room for the message ends one character after the x's: the escape needs two.
  const std::string filler(kLineBuffer - 2 - head.size() - 1, 'x');
  test::LogCapture log;
  LogInfoText((filler + "\n" + "tail").c_str());
  EXPECT_EQ(log.Text(), head + filler + "\n");
}

TEST(LogTest, LinesOfConcurrentCallersNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  test::LogCapture log;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        const std::string payload(300, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          if (i % 2 == 0) {
            LogInfo("thread %d line %d %s", t, i, payload.c_str());
          } else {
            LogError("thread %d line %d %s", t, i, payload.c_str());
          }
        }
      });
    }
  }
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next_line(kThreads, 0);
  for (const auto& line : lines) {
    int t = -1;
    int i = -1;
    char level[8] = {};
    ASSERT_EQ(
        std::sscanf(line.c_str(), "[BonDriver_Velkaro] %5[A-Z]: thread %d line %d", level, &t, &i),
        3)
        << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Each thread's lines arrive complete and in the order it wrote them.
    ASSERT_EQ(i, next_line[static_cast<std::size_t>(t)]++) << line;
    const std::string expected = std::string("[BonDriver_Velkaro] ") +
                                 (i % 2 == 0 ? "INFO" : "ERROR") + ": thread " + std::to_string(t) +
                                 " line " + std::to_string(i) + " " +
                                 std::string(300, static_cast<char>('a' + t));
    ASSERT_EQ(line, expected);
  }
}

}  // namespace
