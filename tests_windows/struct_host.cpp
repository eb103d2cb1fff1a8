// A Windows host that takes the driver's struct export, as EDCB does whenever
// a driver has one: a whole session in EDCB's call order against the server
// simulator, the stream checked byte by byte, and Release without CloseTuner
// after a failed OpenTuner. Nothing here depends on the architecture, so the
// program serves every DLL the mingw toolchains build.
//
// Usage: struct_host DLL SIM_URL BROKEN_SIM_URL
//   SIM_URL serves tests_windows/channels.json; BROKEN_SIM_URL answers
//   /api/config with an error, so OpenTuner fails.
#include "support/struct_host.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "check.h"
#include "debug_output.h"
#include "slots.h"
#include "ts_check.h"

namespace {

using CreateBonStructFn = const void* (*)();

const std::string kInfo = "[BonDriver_Velkaro] INFO: ";

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// A copy of the DLL in its own folder with settings for url, loaded.
HMODULE LoadCopy(const std::string& source, const std::string& folder, const std::string& url) {
  ::CreateDirectoryA(folder.c_str(), nullptr);
  const std::string dll = folder + "\\BonDriver_Velkaro.dll";
  CHECK(::CopyFileA(source.c_str(), dll.c_str(), FALSE));
  CHECK(WriteFile(folder + "\\BonDriver_Velkaro.yml",
                  "baseURL: " + url + "\nversion: v2\nmpegTsStreamingMode: 0\n"));
  HMODULE module = ::LoadLibraryA(dll.c_str());
  CHECK(module != nullptr);
  return module;
}

CreateBonStructFn CreateOf(HMODULE module) {
  auto create = wintest::Proc<CreateBonStructFn>(module, "CreateBonStruct");
  CHECK(create != nullptr);
  return create;
}

void Report(const std::vector<std::string>& failures) {
  for (const std::string& failure : failures) {
    std::fprintf(stderr, "session: FAILED: %s\n", failure.c_str());
  }
  CHECK(failures.empty());
}

// Release frees the object: its lines in this order after mark.
void CheckReleased(const wintest::DebugOutput& log, std::size_t mark) {
  const long release = log.Find(kInfo + "BonDriver::Release()\n", mark);
  CHECK(release >= 0);
  CHECK(log.Find(kInfo + "BonDriver::~BonDriver()\n", mark) > release);
}

void RunSession(CreateBonStructFn create, wintest::DebugOutput& log) {
  const struct_host::Expected expected{
      .listing = {.tuner_name = u"BonDriver_Velkaro",
                  .spaces = {{u"GR", {u"ＮＨＫ総合１・東京", u"音楽𝄞チャンネル"}},
                             {u"BS", {u"ＮＨＫ　ＢＳ", u"ＢＳ日テレ"}},
                             {u"SKY", {u"スカイ・チャンネル１１０"}}}},
      .space = 0,
      .channel = 1,
      .bytes = 20 * struct_host::kBlockSize,
  };
  wintest::TsSequence sequence;
  const std::size_t mark = log.size();
  const void* bon_struct = create();
  CHECK(!log.Matching(":CreateBonStruct()").empty());
  Report(struct_host::RunSession(bon_struct, expected,
                                 [&sequence](const std::uint8_t* data, std::size_t size) {
                                   return sequence.Feed(data, size);
                                 }));
  CHECK(sequence.ok() && sequence.packets() > 20 * 1024);
  CheckReleased(log, mark);
}

void RunFailedOpen(CreateBonStructFn create, wintest::DebugOutput& log) {
  const std::size_t mark = log.size();
  Report(struct_host::RunFailedOpen(create()));
  CheckReleased(log, mark);
  CHECK(log.Find(kInfo + "BonDriver::CloseTuner()\n", mark) < 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: struct_host DLL SIM_URL BROKEN_SIM_URL\n");
    return 2;
  }
  wintest::DebugOutput log;
  CHECK(log.ready());

  if (HMODULE module = LoadCopy(argv[1], "C:\\TVStruct", argv[2])) {
    if (CreateBonStructFn create = CreateOf(module)) RunSession(create, log);
    ::FreeLibrary(module);
  }
  if (HMODULE module = LoadCopy(argv[1], "C:\\TVStructBroken", argv[3])) {
    if (CreateBonStructFn create = CreateOf(module)) RunFailedOpen(create, log);
    ::FreeLibrary(module);
  }

  if (wintest::failures != 0) std::fprintf(stderr, "debug output:\n%s", log.Dump().c_str());
  return wintest::Finish("struct_host");
}
