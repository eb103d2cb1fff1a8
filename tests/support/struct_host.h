// A host that knows the driver only through the struct that CreateBonStruct
// answers, and calls it the way EDCB does: it copies the struct at once, takes
// it as the full form only when pEnd lies at least 19 pointers past it, calls
// every member by position without a null check, pulls the pointer form from a
// 20 ms timer and asks for the signal level about every 600 ms.
// Header-only and free of platform calls: the Linux tests and the Windows test
// programs (any mingw architecture) share it.
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace struct_host {

// The host's own spelling of the types; every one has the width the driver's has.
using Bool = std::int32_t;
using Dword = std::uint32_t;
using Byte = std::uint8_t;
using Text = const std::uint16_t*;

inline constexpr std::size_t kMembers = 19;  // pCtx, pEnd and 17 operations
inline constexpr Dword kWaitObject0 = 0;
inline constexpr Dword kWaitAbandoned = 0x80;
inline constexpr Dword kBlockSize = 192512;

class StructDriver {
 public:
  explicit StructDriver(const void* bon_struct) : address_(bon_struct) {
    if (bon_struct != nullptr) std::memcpy(members_, bon_struct, sizeof members_);
  }

  // What EDCB checks before it takes the struct as the full interface.
  bool IsFullForm() const {
    const auto distance =
        static_cast<const char*>(members_[1]) - static_cast<const char*>(address_);
    return address_ != nullptr && distance >= static_cast<std::ptrdiff_t>(sizeof members_);
  }
  bool EveryMemberFilled() const {
    for (void* member : members_) {
      if (member == nullptr) return false;
    }
    return true;
  }

  Bool OpenTuner() { return Call<Bool>(2); }
  void CloseTuner() { Call<void>(3); }
  Bool SetChannelByte(Byte channel) { return Call<Bool, Byte>(4, channel); }
  float GetSignalLevel() { return Call<float>(5); }
  Dword WaitTsStream(Dword timeout_ms) { return Call<Dword, Dword>(6, timeout_ms); }
  Dword GetReadyCount() { return Call<Dword>(7); }
  Bool GetTsStreamCopy(Byte* destination, Dword* size, Dword* remain) {
    return Call<Bool, Byte*, Dword*, Dword*>(8, destination, size, remain);
  }
  Bool GetTsStreamPointer(Byte** data, Dword* size, Dword* remain) {
    return Call<Bool, Byte**, Dword*, Dword*>(9, data, size, remain);
  }
  void PurgeTsStream() { Call<void>(10); }
  void Release() { Call<void>(11); }
  Text GetTunerName() { return Call<Text>(12); }
  Bool IsTunerOpening() { return Call<Bool>(13); }
  Text EnumTuningSpace(Dword space) { return Call<Text, Dword>(14, space); }
  Text EnumChannelName(Dword space, Dword channel) {
    return Call<Text, Dword, Dword>(15, space, channel);
  }
  Bool SetChannel(Dword space, Dword channel) {
    return Call<Bool, Dword, Dword>(16, space, channel);
  }
  Dword GetCurSpace() { return Call<Dword>(17); }
  Dword GetCurChannel() { return Call<Dword>(18); }

 private:
  template <typename Result, typename... Args>
  Result Call(std::size_t member, Args... args) {
    auto* function = reinterpret_cast<Result (*)(void*, Args...)>(members_[member]);
    return function(members_[0], args...);
  }

  const void* address_;
  void* members_[kMembers] = {};
};

// A driver text up to its NUL; null reads as empty.
inline std::u16string Read(Text text) {
  std::u16string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

struct Space {
  std::u16string name;
  std::vector<std::u16string> channels;
  bool operator==(const Space&) const = default;
};

// EDCB's listing after OpenTuner: the tuner's name, then EnumTuningSpace 0, 1,
// ... until null, with EnumChannelName 0, 1, ... until null inside each.
struct Listing {
  std::u16string tuner_name;
  std::vector<Space> spaces;
};

inline Listing Enumerate(StructDriver& driver) {
  Listing listing{Read(driver.GetTunerName()), {}};
  for (Dword space = 0; Text name = driver.EnumTuningSpace(space); ++space) {
    Space entry{Read(name), {}};
    for (Dword channel = 0; Text channel_name = driver.EnumChannelName(space, channel); ++channel) {
      entry.channels.push_back(Read(channel_name));
    }
    listing.spaces.push_back(std::move(entry));
  }
  return listing;
}

// EDCB's SetChannel: once more after 500 ms when the first answer is FALSE.
struct Selection {
  bool ok = false;
  int attempts = 0;
  std::chrono::milliseconds elapsed{0};
};

inline Selection SelectLikeEdcb(StructDriver& driver, Dword space, Dword channel) {
  const auto start = std::chrono::steady_clock::now();
  Selection selection;
  for (; selection.attempts < 2 && !selection.ok; ++selection.attempts) {
    if (selection.attempts > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    selection.ok = driver.SetChannel(space, channel) != 0;
  }
  selection.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return selection;
}

using Feed = std::function<bool(const Byte* data, std::size_t size)>;

struct Pull {
  std::uint64_t bytes = 0;
  bool ended = false;  // the pointer form answered FALSE
  int signal_reads = 0;
  bool levels_valid = true;  // every level finite and not negative
};

// EDCB's reader: every 20 ms the pointer form, called again at once while it
// yields data, and the signal level on the first tick and then every 600 ms;
// until `bytes` arrived, the stream ended or `limit` passed.
inline Pull PullLikeEdcb(StructDriver& driver, std::uint64_t bytes, std::chrono::milliseconds limit,
                         const Feed& feed) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(20);
  constexpr auto kSignalEvery = std::chrono::milliseconds(600);
  const auto deadline = Clock::now() + limit;
  Pull pull;
  auto next_tick = Clock::now();
  auto next_signal = next_tick;
  while (pull.bytes < bytes && !pull.ended && Clock::now() < deadline) {
    std::this_thread::sleep_until(next_tick);
    next_tick += kTick;
    if (Clock::now() >= next_signal) {
      const float level = driver.GetSignalLevel();
      pull.levels_valid = pull.levels_valid && std::isfinite(level) && level >= 0.0f;
      ++pull.signal_reads;
      next_signal += kSignalEvery;
    }
    while (pull.bytes < bytes) {
      Byte* data = nullptr;
      Dword size = 0, remain = 0;
      if (driver.GetTsStreamPointer(&data, &size, &remain) == 0) {
        pull.ended = true;
        break;
      }
      if (size == 0) break;
      if (data == nullptr || !feed(data, size)) return pull;
      pull.bytes += size;
    }
  }
  return pull;
}

// What the driver should show: its listing, a channel to stream (not the
// first of space 0) and how many bytes to check of it.
struct Expected {
  Listing listing;
  Dword space = 0;
  Dword channel = 0;
  std::uint64_t bytes = 0;
};

// A whole session in EDCB's order, every member used once at least: OpenTuner,
// the listing, the selection (with the retry), the stream pulled and checked
// byte by byte through `feed`, CloseTuner and Release. The members EDCB leaves
// out are called where a host would meet them. Returns what failed, empty
// when everything held.
inline std::vector<std::string> RunSession(const void* bon_struct, const Expected& expected,
                                           const Feed& feed) {
  std::vector<std::string> failures;
  auto expect = [&failures](bool ok, const char* what) {
    if (!ok) failures.emplace_back(what);
  };
  StructDriver driver(bon_struct);
  expect(bon_struct != nullptr, "CreateBonStruct answered a struct");
  if (bon_struct == nullptr) return failures;
  expect(driver.IsFullForm(), "pEnd lies 19 pointers past the struct");
  expect(driver.EveryMemberFilled(), "every member is filled");
  if (!driver.IsFullForm() || !driver.EveryMemberFilled()) return failures;

  expect(driver.OpenTuner() != 0, "OpenTuner succeeds");
  const Listing listing = Enumerate(driver);
  expect(listing.tuner_name == expected.listing.tuner_name, "GetTunerName");
  expect(listing.spaces == expected.listing.spaces, "EnumTuningSpace and EnumChannelName");
  expect(driver.GetTunerName() == driver.GetTunerName(), "GetTunerName keeps its text");

  expect(driver.IsTunerOpening() == 0, "no stream before a selection");
  expect(driver.GetReadyCount() == 0, "nothing queued before a selection");
  expect(driver.WaitTsStream(10) == kWaitAbandoned, "WaitTsStream without a stream");
  const auto past_last = static_cast<Dword>(expected.listing.spaces.size());
  const Selection refused = SelectLikeEdcb(driver, past_last, 0);
  expect(!refused.ok && refused.attempts == 2, "a space past the last is refused twice");
  expect(refused.elapsed >= std::chrono::milliseconds(500), "the retry comes 500 ms later");

  // The one-byte form numbers the channels of space 0 from 13.
  expect(driver.SetChannelByte(12) == 0, "SetChannel byte 12 is refused");
  expect(driver.SetChannelByte(13) != 0, "SetChannel byte 13 selects 0/0");
  expect(driver.GetCurSpace() == 0 && driver.GetCurChannel() == 0, "current position 0/0");

  const Selection selection = SelectLikeEdcb(driver, expected.space, expected.channel);
  expect(selection.ok && selection.attempts == 1, "SetChannel succeeds at once");
  expect(driver.GetCurSpace() == expected.space, "GetCurSpace");
  expect(driver.GetCurChannel() == expected.channel, "GetCurChannel");
  expect(driver.IsTunerOpening() != 0, "the stream runs");
  expect(driver.WaitTsStream(10000) == kWaitObject0, "WaitTsStream finds data");
  expect(driver.GetReadyCount() > 0, "GetReadyCount counts the queued bytes");

  const Pull pull = PullLikeEdcb(driver, expected.bytes, std::chrono::seconds(60), feed);
  expect(pull.bytes >= expected.bytes, "the pointer form delivers every checked byte");
  expect(!pull.ended, "the stream goes on");
  expect(pull.signal_reads >= 1 && pull.levels_valid, "GetSignalLevel");

  // The copying form continues the same stream.
  std::vector<Byte> copy(kBlockSize);
  Dword size = 0, remain = 0;
  for (int i = 0; i < 1000 && size == 0; ++i) {
    expect(driver.GetTsStreamCopy(copy.data(), &size, &remain) != 0, "the copying form");
    if (size == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  expect(size > 0 && size <= kBlockSize && feed(copy.data(), size),
         "the copying form continues the stream byte for byte");

  driver.PurgeTsStream();
  driver.CloseTuner();
  expect(driver.IsTunerOpening() == 0, "CloseTuner ends the stream");
  Byte* data = nullptr;
  expect(driver.GetTsStreamPointer(&data, &size, &remain) == 0, "no stream after CloseTuner");
  driver.Release();
  return failures;
}

// EDCB when OpenTuner fails: Release at once, without CloseTuner.
inline std::vector<std::string> RunFailedOpen(const void* bon_struct) {
  std::vector<std::string> failures;
  StructDriver driver(bon_struct);
  if (bon_struct == nullptr || !driver.IsFullForm()) return {"CreateBonStruct answered a struct"};
  if (driver.OpenTuner() != 0) failures.emplace_back("OpenTuner fails");
  driver.Release();
  return failures;
}

}  // namespace struct_host
