// A Windows host whose BonDriver folder has a name outside ASCII, as in
// C:\Users\太郎\TVTest\: the driver in that folder must find its settings,
// list the channels and stream, whatever the ANSI code page. The host itself
// takes every path as UTF-16 (wmain, LoadLibraryW), so only the driver's own
// handling of the path is under test.
//
// Usage: codepage_host DLL FOLDER SIM_URL ANSI_CODE_PAGE
//   FOLDER is created and gets a copy of DLL and its settings; SIM_URL serves
//   tests_windows/channels.json; ANSI_CODE_PAGE is the one the run expects
//   (wine takes it from the locale), so a run under the wrong locale fails.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

#include "check.h"
#include "debug_output.h"
#include "slots.h"
#include "stream_loader/block_size.h"
#include "ts_check.h"

using namespace std::chrono_literals;

namespace {

const std::string kInfo = "[BonDriver_Velkaro] INFO: ";

std::string Encode(UINT code_page, const std::wstring& text) {
  const int length =
      ::WideCharToMultiByte(code_page, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(code_page, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(length - 1));
  return out;
}

// The text a debug-output viewer shows for a path in the driver's lines.
std::string Ansi(const std::wstring& text) { return Encode(CP_ACP, text); }

std::string Narrow(const wchar_t* ascii) {
  std::string out;
  for (; *ascii != 0; ++ascii) out += static_cast<char>(*ascii);
  return out;
}

bool SameText(const wchar_t* text, const wchar_t* expected) {
  return text != nullptr && std::wcscmp(text, expected) == 0;
}

void CheckChannelsAndStream(wintest::Slots& d) {
  CHECK(d.OpenTuner() == TRUE);
  CHECK(SameText(d.EnumTuningSpace(0), L"GR"));
  CHECK(SameText(d.EnumTuningSpace(2), L"SKY"));
  CHECK(SameText(d.EnumChannelName(0, 0), L"ＮＨＫ総合１・東京"));
  CHECK(SameText(d.EnumChannelName(1, 1), L"ＢＳ日テレ"));

  CHECK(d.SetChannel(0, 0) == TRUE);
  // Every byte as the simulator sent it, from the first packet on.
  wintest::TsSequence sequence;
  for (int block = 0; block < 4; ++block) {
    CHECK(d.WaitTsStream(10000) == WAIT_OBJECT_0);
    BYTE* data = nullptr;
    DWORD size = 0, remain = 0;
    CHECK(d.GetTsStreamPointer(&data, &size, &remain) == TRUE);
    CHECK(data != nullptr && size == kBlockSize);
    if (data != nullptr) CHECK(sequence.Feed(data, size));
  }
  CHECK(sequence.ok() && sequence.packets() == 4 * 1024);
  d.CloseTuner();
  CHECK(d.IsTunerOpening() == FALSE);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: codepage_host DLL FOLDER SIM_URL ANSI_CODE_PAGE\n");
    return 2;
  }
  const std::wstring source = argv[1];
  const std::filesystem::path folder = argv[2];
  const std::string url = Narrow(argv[3]);
  const UINT code_page = static_cast<UINT>(std::wcstoul(argv[4], nullptr, 10));
  std::printf("codepage_host: ANSI code page %u, folder %s\n", ::GetACP(),
              Encode(CP_UTF8, folder.native()).c_str());
  CHECK(::GetACP() == code_page);

  wintest::DebugOutput log;
  CHECK(log.ready());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  CHECK(!error);
  const std::filesystem::path dll = folder / L"BonDriver_Velkaro.dll";
  const std::filesystem::path yml = folder / L"BonDriver_Velkaro.yml";
  CHECK(::CopyFileW(source.c_str(), dll.c_str(), FALSE));
  std::ofstream(yml, std::ios::binary | std::ios::trunc)
      << "baseURL: " << url << "\nversion: v2\nmpegTsStreamingMode: 0\n";

  HMODULE module = ::LoadLibraryW(dll.c_str());
  CHECK(module != nullptr);
  if (module == nullptr) return wintest::Finish("codepage_host");
  // The log line is narrow: the folder in the ANSI code page, as viewers show it.
  CHECK(log.Find(kInfo + "Yaml FilePath: " + Ansi(yml.native()) + "\n") >= 0);
  CHECK(log.Matching("ERROR").empty());

  auto create = wintest::Proc<wintest::CreateBonDriverFn>(module, "CreateBonDriver");
  CHECK(create != nullptr);
  void* object = create != nullptr ? create() : nullptr;
  CHECK(object != nullptr);
  if (object != nullptr) {
    wintest::Slots driver(object);
    CheckChannelsAndStream(driver);
    driver.Release();
  }
  ::FreeLibrary(module);

  if (wintest::failures != 0) std::fprintf(stderr, "debug output:\n%s", log.Dump().c_str());
  return wintest::Finish("codepage_host");
}
