// The seventeen host operations. Each runs its Do... counterpart and stops
// every exception there: an exception that leaves a driver built by one
// compiler inside a host built by another ends the host's process. The failure
// results are the operation's own "no": FALSE, 0, WAIT_FAILED, a null text.
#include <exception>
#include <new>

#include "bon_driver/bon_driver.h"
#include "bon_driver/wait_codes.h"
#include "log/log.h"

namespace bon_driver {

namespace {

constexpr BonDriverChar kTunerName[] = BONDRIVER_TEXT("BonDriver_Velkaro");

// Hosts number channels from 13 in the one-byte form.
constexpr DWORD kFirstChannelByte = 13;

void LogFailure(const char* operation) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    LogError("%s(): failed: out of memory", operation);
  } catch (const std::exception& error) {
    LogError("%s(): failed: %s", operation, error.what());
  } catch (...) {
    LogError("%s(): failed with an unexpected error", operation);
  }
}

template <typename Result, typename Body>
Result Guarded(const char* operation, Result failure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    LogFailure(operation);
  }
  return failure;
}

template <typename Body>
void Guarded(const char* operation, Body body) noexcept {
  try {
    body();
  } catch (...) {
    LogFailure(operation);
  }
}

}  // namespace

const BOOL BonDriver::OpenTuner(void) {
  return Guarded("BonDriver::OpenTuner", FALSE, [&] { return DoOpenTuner(); });
}

void BonDriver::CloseTuner(void) {
  Guarded("BonDriver::CloseTuner", [&] { DoCloseTuner(); });
}

const BOOL BonDriver::SetChannel(const BYTE bCh) {
  return SetChannel(0, static_cast<DWORD>(bCh) - kFirstChannelByte);
}

const float BonDriver::GetSignalLevel(void) {
  return Guarded("BonDriver::GetSignalLevel", 0.0f, [&] { return DoGetSignalLevel(); });
}

const DWORD BonDriver::WaitTsStream(const DWORD dwTimeOut) {
  return Guarded("BonDriver::WaitTsStream", kWaitFailed, [&] { return DoWaitTsStream(dwTimeOut); });
}

const DWORD BonDriver::GetReadyCount(void) {
  return Guarded("BonDriver::GetReadyCount", DWORD{0}, [&] { return DoGetReadyCount(); });
}

const BOOL BonDriver::GetTsStream(BYTE* pDst, DWORD* pdwSize, DWORD* pdwRemain) {
  return Guarded("BonDriver::GetTsStream", FALSE,
                 [&] { return DoGetTsStream(pDst, pdwSize, pdwRemain); });
}

const BOOL BonDriver::GetTsStream(BYTE** ppDst, DWORD* pdwSize, DWORD* pdwRemain) {
  return Guarded("BonDriver::GetTsStream", FALSE,
                 [&] { return DoGetTsStream(ppDst, pdwSize, pdwRemain); });
}

void BonDriver::PurgeTsStream(void) {}

void BonDriver::Release(void) {
  LogInfo("%s()", "BonDriver::Release");
  // The destructor closes the tuner through the guarded CloseTuner, so
  // nothing can leave it.
  delete this;
}

const BonDriverChar* BonDriver::GetTunerName(void) { return kTunerName; }

const BOOL BonDriver::IsTunerOpening(void) {
  return Guarded("BonDriver::IsTunerOpening", FALSE, [&] { return DoIsTunerOpening(); });
}

const BonDriverChar* BonDriver::EnumTuningSpace(const DWORD dwSpace) {
  return Guarded("BonDriver::EnumTuningSpace", static_cast<const BonDriverChar*>(nullptr),
                 [&] { return DoEnumTuningSpace(dwSpace); });
}

const BonDriverChar* BonDriver::EnumChannelName(const DWORD dwSpace, const DWORD dwChannel) {
  return Guarded("BonDriver::EnumChannelName", static_cast<const BonDriverChar*>(nullptr),
                 [&] { return DoEnumChannelName(dwSpace, dwChannel); });
}

const BOOL BonDriver::SetChannel(const DWORD dwSpace, const DWORD dwChannel) {
  try {
    const WaitingCall call(*this);
    return Guarded("BonDriver::SetChannel", FALSE,
                   [&] { return DoSetChannel(dwSpace, dwChannel); });
  } catch (...) {
    LogFailure("BonDriver::SetChannel");
  }
  return FALSE;
}

const DWORD BonDriver::GetCurSpace(void) { return current_space_index_; }

const DWORD BonDriver::GetCurChannel(void) { return current_channel_index_; }

}  // namespace bon_driver
