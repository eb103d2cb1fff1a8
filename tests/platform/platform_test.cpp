/*
 * Checks the platform layer that stands in for Windows-style calls: the settings path derived from
 * a module path, UTF-8 to UTF-16 conversion, the performance counter, debug output, module lookup
 * by address, and thread start. The tests share no state and can run in any order. The conversion
 * and path tests walk tables of input and expected output, and the others compare a platform call
 * with what the C++ library or POSIX reports for the same thing. Two of them start threads and
 * join them before looking at what those threads wrote.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/settings_path.h"
#include "support/log_capture.h"

namespace {

TEST(SettingsPathTest, TheExtensionFromTheLastDotOfTheFileNameBecomesYml) {
  struct Case {
    const char* module;
    const char* settings;
  };
  // Just the last dot of the file name counts: "a.b.so" gives "a.b.yml", not "a.yml". With
  // "/opt/tv.d/BonDriver" the sole dot belongs to the directory, so ".yml" is appended and the
  // directory stays as it is.
  const std::vector<Case> cases = {
      {"/opt/tv/BonDriver_Velkaro.so", "/opt/tv/BonDriver_Velkaro.yml"},
      {"/opt/tv/a.b.so", "/opt/tv/a.b.yml"},
      {"/opt/tv.d/BonDriver", "/opt/tv.d/BonDriver.yml"},
      {"/opt/テレビ_太郎/BonDriver_Velkaro.so", "/opt/テレビ_太郎/BonDriver_Velkaro.yml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    EXPECT_EQ(SettingsPathFor(c.module).native(), c.settings);
  }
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
  // Short name for U+FFFD, so that a row shows at a glance how many replacements it expects.
  constexpr char16_t R = 0xFFFD;
  struct Case {
    const char* name;
    const char* utf8;
    std::u16string utf16;
  };
  // A sequence cut short gives one R for its well-formed start: E3 81 at the end is one R. A byte
  // that can't follow its lead isn't part of that start, so ED A0 80 gives three: ED alone, then
  // A0 and 80 as stray continuations. Some literals are split in two because a hex escape takes in
  // all hex digits after it; "\xBFb" would be read as one escape.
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
    // Two reads in a row may return the same tick, so equality is allowed and only a step
    // backwards fails. ASSERT stops at the first one instead of reporting up to 100000.
    ASSERT_GE(now, previous);
    previous = now;
  }
  // A busy tenth of a second reads as about that many ticks.
  const std::int64_t start = platform::QueryPerformanceCounter();
  // The counter is read before this clock and again after the loop, so its span encloses the 100
  // ms measured here. That is why 0.1 can be a firm lower bound, while the upper bound of 5
  // seconds leaves room for a busy machine.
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
    // The jthreads join when the vector is destroyed at the end of this block. Without the block,
    // the log could be read while lines were still being written.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value, since the loop goes on changing it while the
      // thread runs.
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
    // The letter leads back to the thread that wrote the line: 'c' is thread 2. Equal totals per
    // thread then show that no line was lost or doubled, which the overall count alone would not.
    ++per_thread[static_cast<std::size_t>(letter - 'a')];
  }
  for (const int count : per_thread) EXPECT_EQ(count, kLines);
}

void FunctionInThisExecutable() {}

TEST(GetModuleFilePathTest, NamesTheFileOfTheModuleHoldingTheAddress) {
  // The address of any function in the test program serves as the handle, since the lookup goes by
  // the module holding the address.
  const auto module = reinterpret_cast<platform::ModuleHandle>(&FunctionInThisExecutable);
  const platform::ModuleFilePath file = platform::GetModuleFilePath(module);
  ASSERT_TRUE(file.path.has_value()) << file.error;
  EXPECT_TRUE(file.path->is_absolute()) << *file.path;
  // The link's target, not the link: under qemu-user a stat through
  // /proc/self/exe reaches the emulator, its readlink the program.
  EXPECT_TRUE(
      std::filesystem::equivalent(*file.path, std::filesystem::read_symlink("/proc/self/exe")))
      << *file.path;
}

TEST(GetModuleFilePathTest, AnAddressOutsideEveryModuleReportsAnError) {
  int on_the_stack = 0;
  // A stack address belongs to no loaded module, so the lookup has to fail with a non-zero error
  // and an empty path.
  const platform::ModuleFilePath file = platform::GetModuleFilePath(&on_the_stack);
  EXPECT_FALSE(file.path.has_value());
  EXPECT_NE(file.error, 0u);
}

// sigismember returns -1 for a signal number it rejects; comparing with 1 makes that read as not
// blocked.
bool Blocked(const sigset_t& mask, int signal) { return sigismember(&mask, signal) == 1; }

TEST(StartThreadTest, TheThreadBlocksAsynchronousSignalsAndTheCallerKeepsItsMask) {
  // The caller blocks one signal of its own, so that a restore to some other
  // mask than the caller's would show.
  sigset_t callers_mask;
  sigemptyset(&callers_mask);
  sigaddset(&callers_mask, SIGUSR2);
  sigset_t saved;
  // SIG_SETMASK replaces the whole mask, so SIGUSR2 is the one signal blocked when StartThread is
  // called. The former mask is kept in saved and put back after the join, so later tests are not
  // affected.
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &callers_mask, &saved), 0);

  sigset_t threads_mask;
  sigemptyset(&threads_mask);
  // Linux limits a thread name to 16 bytes with its terminator; "velkaro-test" takes 13.
  char name[16] = {};
  std::thread thread = platform::StartThread("velkaro-test", [&threads_mask, &name] {
    // With a null set pthread_sigmask changes nothing and just reports the calling thread's mask.
    // The lambda writes to locals of the test by reference, so they may be read only after the
    // join.
    pthread_sigmask(SIG_BLOCK, nullptr, &threads_mask);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  // Read right after StartThread returns, before the test restores anything itself, so it shows
  // the mask StartThread left behind.
  sigset_t callers_mask_after;
  pthread_sigmask(SIG_BLOCK, nullptr, &callers_mask_after);
  thread.join();
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);

  for (const int signal :
       {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD, SIGRTMIN}) {
    EXPECT_TRUE(Blocked(threads_mask, signal)) << strsignal(signal);
  }
  // These signals are raised by the faulting instruction itself. Blocking them would make the
  // kernel end the process without running a handler.
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    EXPECT_FALSE(Blocked(threads_mask, signal)) << strsignal(signal);
  }
  // Goes through the signals one by one, since sigset_t has no comparison operator and a failure
  // should name the signal that differs.
  for (int signal = 1; signal < NSIG; ++signal) {
    EXPECT_EQ(Blocked(callers_mask_after, signal), Blocked(callers_mask, signal))
        << strsignal(signal);
  }
  EXPECT_STREQ(name, "velkaro-test");
}

}  // namespace
