#pragma once

#include <string>

namespace http {

// Transfer error kinds. The numbers are printed in log lines and keep the
// numbering users of the driver already know from earlier versions.
enum class ErrorCode : int {
  Ok = 0,
  ConnectionFailure = 1,
  EmptyResponse = 2,
  HostResolutionFailure = 3,
  InternalError = 4,
  InvalidUrlFormat = 5,
  NetworkReceiveError = 6,
  NetworkSendFailure = 7,
  OperationTimedOut = 8,
  ProxyResolutionFailure = 9,
  SslConnectError = 10,
  SslLocalCertificateError = 11,
  SslRemoteCertificateError = 12,
  SslCaCertError = 13,
  GenericSslError = 14,
  UnsupportedProtocol = 15,
  RequestCancelled = 16,
  UnknownError = 1000,
};

struct Error {
  ErrorCode code = ErrorCode::Ok;
  std::string message;
  // The network or the server failed on the way (refused, reset, cut short,
  // timed out): the same request may well succeed later. Never for a failure
  // of the request itself or of its caller's callbacks.
  bool transient = false;
};

struct Response {
  long status_code = 0;
  std::string text;  // the body, unless a write callback took it
  Error error;
  // The connection to the server (or its proxy) was made: a failure without it
  // means the server could not be reached at all.
  bool connected = false;
};

}  // namespace http
