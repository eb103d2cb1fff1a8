// Reads this process's OutputDebugStringA lines the way debug-output viewers
// do: the DBWIN_BUFFER shared memory and its two events. The writer waits on
// DBWIN_BUFFER_READY, fills the buffer (process id, then the text) and signals
// DBWIN_DATA_READY; the reader copies the text and signals BUFFER_READY again.
// Every process in the wine prefix writes there while a reader listens; only
// this process's lines are kept, so tests running beside it cannot answer for
// it. One reader at a time: two would take each other's lines.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wintest {

class DebugOutput {
 public:
  DebugOutput() {
    mapping_ = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                    "DBWIN_BUFFER");
    buffer_ready_ = ::CreateEventA(nullptr, FALSE, TRUE, "DBWIN_BUFFER_READY");
    data_ready_ = ::CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    stop_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (mapping_ != nullptr) view_ = ::MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 4096);
    if (view_ != nullptr && buffer_ready_ != nullptr && data_ready_ != nullptr) {
      reader_ = std::thread([this] { Run(); });
    }
  }
  ~DebugOutput() {
    ::SetEvent(stop_);
    if (reader_.joinable()) reader_.join();
    if (view_ != nullptr) ::UnmapViewOfFile(view_);
    for (HANDLE handle : {mapping_, buffer_ready_, data_ready_, stop_}) {
      if (handle != nullptr) ::CloseHandle(handle);
    }
  }
  DebugOutput(const DebugOutput&) = delete;
  DebugOutput& operator=(const DebugOutput&) = delete;

  bool ready() const { return reader_.joinable(); }

  // Lines received so far, at or after from, that contain text, in order.
  std::vector<std::string> Matching(const std::string& text, std::size_t from = 0) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) out.push_back(lines_[i]);
    }
    return out;
  }

  // The line of the writer's latest call may still be on its way: the writer
  // signals DBWIN_DATA_READY and returns without waiting for the reader. Lines
  // of earlier calls are in, since each call first waits for the reader to
  // free the buffer. So lookups that expect a line wait for it, up to a bound
  // that only a line never written reaches.
  static constexpr std::chrono::seconds kArrival{10};

  // Waits until a line containing text has arrived at or after from.
  bool WaitFor(const std::string& text, std::size_t from = 0) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kArrival, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

  // Index of the first line equal to text at or after from, or -1 once none
  // has arrived within kArrival.
  long Find(const std::string& text, std::size_t from = 0) const {
    std::unique_lock lock(mutex_);
    long found = -1;
    changed_.wait_for(lock, kArrival, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i] == text) {
          found = static_cast<long>(i);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

  std::string Dump() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const std::string& line : lines_) all += "  | " + line;
    return all;
  }

 private:
  void Run() {
    const HANDLE waits[] = {data_ready_, stop_};
    for (;;) {
      const DWORD result = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (result != WAIT_OBJECT_0) return;
      DWORD writer = 0;
      std::memcpy(&writer, view_, sizeof writer);
      const char* text = static_cast<const char*>(view_) + sizeof(DWORD);
      const std::size_t length = strnlen(text, 4096 - sizeof(DWORD));
      if (writer == ::GetCurrentProcessId()) {
        {
          std::lock_guard lock(mutex_);
          lines_.emplace_back(text, length);
        }
        changed_.notify_all();
      }
      ::SetEvent(buffer_ready_);
    }
  }

  HANDLE mapping_ = nullptr;
  HANDLE buffer_ready_ = nullptr;
  HANDLE data_ready_ = nullptr;
  HANDLE stop_ = nullptr;
  void* view_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

}  // namespace wintest
