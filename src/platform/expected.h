#pragma once

#include <optional>
#include <string>
#include <utility>

// What an operation that can fail returns: its value, or the reason it has
// none, worded for a log line. The reason travels with the result instead of
// beside it in an out-parameter. (std::expected needs C++23, and the fuzz
// build's clang 14 cannot compile the standard library's.) Here, the bottom
// layer, so that every layer can return one.
template <typename T>
class Expected {
 public:
  struct Failure {
    std::string reason;
  };

  Expected(T value) : value_(std::move(value)) {}
  Expected(Failure failure) : reason_(std::move(failure.reason)) {}

  explicit operator bool() const { return value_.has_value(); }
  bool has_value() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // Why there is no value; empty when there is one.
  const std::string& error() const { return reason_; }

 private:
  std::optional<T> value_;
  std::string reason_;
};

// `return Unexpected("why");` from a function that returns an Expected.
struct Unexpected {
  explicit Unexpected(std::string why) : reason(std::move(why)) {}
  template <typename T>
  operator Expected<T>() && {
    return typename Expected<T>::Failure{std::move(reason)};
  }
  std::string reason;
};
