#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace {

struct Pieces {
  std::string drive, dir, name, ext;
  bool ok;
};

Pieces Split(const char* path, std::size_t size = 256) {
  std::vector<char> drive(3), dir(size), name(size), ext(size);
  const bool ok = platform::SplitPath(path, drive.data(), drive.size(), dir.data(), dir.size(),
                                      name.data(), name.size(), ext.data(), ext.size());
  return {drive.data(), dir.data(), name.data(), ext.data(), ok};
}

TEST(SplitPathTest, TheExtensionStartsAtTheLastDotOfTheFileName) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const std::vector<Case> cases = {
      {"/opt/tv/BonDriver_Velkaro.so", "/opt/tv/", "BonDriver_Velkaro", ".so"},
      {"a.b.so", "", "a.b", ".so"},
      {"/opt/tv.d/BonDriver", "/opt/tv.d/", "BonDriver", ""},
      {"/lib/.hidden", "/lib/", "", ".hidden"},
      {"/opt/tv/", "/opt/tv/", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Pieces pieces = Split(c.path);
    EXPECT_TRUE(pieces.ok);
    EXPECT_EQ(pieces.drive, "");
    EXPECT_EQ(pieces.dir, c.dir);
    EXPECT_EQ(pieces.name, c.name);
    EXPECT_EQ(pieces.ext, c.ext);
  }
}

TEST(SplitPathTest, APieceThatDoesNotFitIsLeftEmptyAndNeverOverrun) {
  // 8 bytes hold seven characters and the NUL: "/opt/tv/" needs nine.
  const Pieces pieces = Split("/opt/tv/BonDrv.so", 8);
  EXPECT_FALSE(pieces.ok);
  EXPECT_EQ(pieces.dir, "");
  EXPECT_EQ(pieces.name, "BonDrv");
  EXPECT_EQ(pieces.ext, ".so");
}

TEST(Utf8ToUtf16Test, WellFormedTextConvertsExactly) {
  EXPECT_EQ(platform::Utf8ToUtf16("GR 1"), u"GR 1");
  EXPECT_EQ(platform::Utf8ToUtf16(""), u"");
  // Japanese service names with full-width letters and digits.
  EXPECT_EQ(platform::Utf8ToUtf16("ＮＨＫ総合１・東京"), u"ＮＨＫ総合１・東京");
  // The largest two-, three- and four-byte code points and the BMP's last one.
  EXPECT_EQ(platform::Utf8ToUtf16("\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"),
            (std::u16string{0x07FF, 0xFFFF, 0xDBFF, 0xDFFF}));
  // Beyond the BMP: surrogate pairs.
  EXPECT_EQ(platform::Utf8ToUtf16("\xF0\x9F\x93\xBA TV \xF0\x90\x80\x80"),
            (std::u16string{0xD83D, 0xDCFA, u' ', u'T', u'V', u' ', 0xD800, 0xDC00}));
}

TEST(Utf8ToUtf16Test, IllFormedSequencesBecomeReplacementCharacters) {
  constexpr char16_t R = 0xFFFD;
  struct Case {
    const char* name;
    const char* utf8;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {"lone continuation bytes",
       "a\x80\xBF"
       "b",
       {u'a', R, R, u'b'}},
      {"invalid lead bytes", "\xF5\xFF\xC0", {R, R, R}},
      {"truncated three-byte at end", "a\xE3\x81", {u'a', R}},
      {"truncated four-byte then ASCII",
       "\xF0\x9F\x93"
       "A",
       {R, u'A'}},
      {"truncated sequence before another lead", "\xE3\xE3\x81\x82", {R, 0x3042}},
      {"overlong two-byte NUL", "\xC0\x80", {R, R}},
      {"overlong two-byte slash", "\xC1\xAF", {R, R}},
      {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
      {"overlong four-byte", "\xF0\x80\x80\xAF", {R, R, R, R}},
      {"high surrogate in UTF-8",
       "\xED\xA0\x80"
       "x",
       {R, R, R, u'x'}},
      {"low surrogate in UTF-8", "\xED\xBF\xBF", {R, R, R}},
      {"surrogate pair in UTF-8", "\xED\xA0\xBD\xED\xB2\xBA", {R, R, R, R, R, R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"last character before the surrogates", "\xED\x9F\xBF", {0xD7FF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(PerformanceCounterTest, RunsForwardAtAPositiveFrequency) {
  EXPECT_GT(platform::QueryPerformanceFrequency(), 0);
  std::int64_t previous = platform::QueryPerformanceCounter();
  for (int i = 0; i < 100000; ++i) {
    const std::int64_t now = platform::QueryPerformanceCounter();
    ASSERT_GE(now, previous);
    previous = now;
  }
  // A busy tenth of a second reads as about that many ticks.
  const std::int64_t start = platform::QueryPerformanceCounter();
  const auto wall_start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - wall_start < std::chrono::milliseconds(100)) {
  }
  const double seconds = static_cast<double>(platform::QueryPerformanceCounter() - start) /
                         static_cast<double>(platform::QueryPerformanceFrequency());
  EXPECT_GE(seconds, 0.1);
  EXPECT_LT(seconds, 5.0);
}

TEST(OutputDebugStringTest, LinesFromManyThreadsArriveWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  test::LogCapture log;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Long enough that a split write would show: a line is one letter repeated.
        const std::string line = std::string(500, static_cast<char>('a' + t)) + "\n";
        for (int i = 0; i < kLines; ++i) platform::OutputDebugString(line.c_str());
      });
    }
  }
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> per_thread(kThreads);
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), 500u);
    const char letter = line.front();
    ASSERT_EQ(line.find_first_not_of(letter), std::string::npos) << line;
    ++per_thread[static_cast<std::size_t>(letter - 'a')];
  }
  for (const int count : per_thread) EXPECT_EQ(count, kLines);
}

void FunctionInThisExecutable() {}

TEST(GetModuleFileNameTest, NamesTheFileOfTheModuleHoldingTheAddress) {
  char buffer[platform::kMaxPath] = {};
  const auto module = reinterpret_cast<platform::ModuleHandle>(&FunctionInThisExecutable);
  const std::uint32_t length = platform::GetModuleFileName(module, buffer, sizeof buffer);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(length, std::char_traits<char>::length(buffer));
  EXPECT_EQ(buffer[0], '/');
  EXPECT_TRUE(std::filesystem::equivalent(buffer, "/proc/self/exe")) << buffer;
}

TEST(GetModuleFileNameTest, APathThatDoesNotFitFailsInsteadOfBeingCut) {
  char full[platform::kMaxPath] = {};
  const auto module = reinterpret_cast<platform::ModuleHandle>(&FunctionInThisExecutable);
  const std::uint32_t length = platform::GetModuleFileName(module, full, sizeof full);
  ASSERT_GT(length, 0u);

  char exact[platform::kMaxPath] = {};
  EXPECT_EQ(platform::GetModuleFileName(module, exact, length + 1), length);
  EXPECT_STREQ(exact, full);

  char short_buffer[platform::kMaxPath];
  std::fill(std::begin(short_buffer), std::end(short_buffer), 'z');
  EXPECT_EQ(platform::GetModuleFileName(module, short_buffer, length), 0u);
  EXPECT_NE(platform::GetLastError(), 0u);
  EXPECT_EQ(short_buffer[0], '\0');
  EXPECT_EQ(short_buffer[length], 'z');  // nothing written past the given size
}

}  // namespace
