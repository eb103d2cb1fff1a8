// The host operations as plain functions on the object, for hosts that take
// the struct form. Each forwards to the C++ operation of the same name, which
// already stops every exception (host_calls.cpp), so both forms answer alike.
#include "bon_driver/bon_driver.h"

namespace bon_driver {

namespace {

BonDriver& Driver(void* context) { return *static_cast<BonDriver*>(context); }

// Named apart from the members they forward to, which would hide them inside
// BonDriver's own functions.
namespace slot {

BOOL OpenTuner(void* context) { return Driver(context).OpenTuner(); }

void CloseTuner(void* context) { Driver(context).CloseTuner(); }

BOOL SetChannelByte(void* context, BYTE channel) {
  // Through the first interface: IBonDriver2 hides the one-byte overload.
  return static_cast<IBonDriver&>(Driver(context)).SetChannel(channel);
}

float GetSignalLevel(void* context) { return Driver(context).GetSignalLevel(); }

DWORD WaitTsStream(void* context, DWORD timeout_ms) {
  return Driver(context).WaitTsStream(timeout_ms);
}

DWORD GetReadyCount(void* context) { return Driver(context).GetReadyCount(); }

BOOL GetTsStreamCopy(void* context, BYTE* destination, DWORD* size, DWORD* remain) {
  return Driver(context).GetTsStream(destination, size, remain);
}

BOOL GetTsStreamPointer(void* context, BYTE** data, DWORD* size, DWORD* remain) {
  return Driver(context).GetTsStream(data, size, remain);
}

void PurgeTsStream(void* context) { Driver(context).PurgeTsStream(); }

void Release(void* context) { Driver(context).Release(); }

const BonDriverChar* GetTunerName(void* context) { return Driver(context).GetTunerName(); }

BOOL IsTunerOpening(void* context) { return Driver(context).IsTunerOpening(); }

const BonDriverChar* EnumTuningSpace(void* context, DWORD space) {
  return Driver(context).EnumTuningSpace(space);
}

const BonDriverChar* EnumChannelName(void* context, DWORD space, DWORD channel) {
  return Driver(context).EnumChannelName(space, channel);
}

BOOL SetChannel(void* context, DWORD space, DWORD channel) {
  return Driver(context).SetChannel(space, channel);
}

DWORD GetCurSpace(void* context) { return Driver(context).GetCurSpace(); }

DWORD GetCurChannel(void* context) { return Driver(context).GetCurChannel(); }

}  // namespace slot
}  // namespace

void BonDriver::FillHostStruct() {
  host_struct_ = STRUCT_IBONDRIVER{
      .pCtx = static_cast<void*>(this),
      // Hosts take the distance to pEnd as the number of members they may call.
      .pEnd = &host_struct_ + 1,
      .OpenTuner = slot::OpenTuner,
      .CloseTuner = slot::CloseTuner,
      .SetChannelByte = slot::SetChannelByte,
      .GetSignalLevel = slot::GetSignalLevel,
      .WaitTsStream = slot::WaitTsStream,
      .GetReadyCount = slot::GetReadyCount,
      .GetTsStreamCopy = slot::GetTsStreamCopy,
      .GetTsStreamPointer = slot::GetTsStreamPointer,
      .PurgeTsStream = slot::PurgeTsStream,
      .Release = slot::Release,
      .GetTunerName = slot::GetTunerName,
      .IsTunerOpening = slot::IsTunerOpening,
      .EnumTuningSpace = slot::EnumTuningSpace,
      .EnumChannelName = slot::EnumChannelName,
      .SetChannel = slot::SetChannel,
      .GetCurSpace = slot::GetCurSpace,
      .GetCurChannel = slot::GetCurChannel,
  };
}

}  // namespace bon_driver
