/*
 * Translates a libcurl result into the session's error through two independent switches, one for
 * the error code and one for whether the failure is transient. A result the first does not list
 * becomes InternalError, and one the second does not list is not transient. The two can therefore
 * differ in detail: CURLE_PARTIAL_FILE gives InternalError and is still transient.
 */
#include "http/curl_error.h"

namespace http {

namespace {

ErrorCode ErrorCodeFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return ErrorCode::Ok;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorCode::UnsupportedProtocol;
    case CURLE_URL_MALFORMAT:
      return ErrorCode::InvalidUrlFormat;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorCode::ProxyResolutionFailure;
    case CURLE_COULDNT_RESOLVE_HOST:
      return ErrorCode::HostResolutionFailure;
    case CURLE_COULDNT_CONNECT:
      return ErrorCode::ConnectionFailure;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorCode::OperationTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
      return ErrorCode::SslConnectError;
    case CURLE_PEER_FAILED_VERIFICATION:
      return ErrorCode::SslRemoteCertificateError;
    // libcurl reports CURLE_WRITE_ERROR when a write callback takes fewer bytes than it was
    // offered, so a transfer stopped from there counts as cancelled too.
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      return ErrorCode::RequestCancelled;
    case CURLE_GOT_NOTHING:
      return ErrorCode::EmptyResponse;
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return ErrorCode::GenericSslError;
    case CURLE_SEND_ERROR:
      return ErrorCode::NetworkSendFailure;
    case CURLE_RECV_ERROR:
      return ErrorCode::NetworkReceiveError;
    case CURLE_SSL_CERTPROBLEM:
      return ErrorCode::SslLocalCertificateError;
    case CURLE_SSL_CACERT_BADFILE:
      return ErrorCode::SslCaCertError;
    default:
      // Too many redirects lands here too: a redirect loop is a failure.
      return ErrorCode::InternalError;
  }
}

// A failed TLS handshake is listed, as the connection may have broken during it; a certificate
// that failed verification is not.
bool IsTransient(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

}  // namespace

// error_buffer must be a terminated string, not null. Text left in it from an earlier failure
// would win over the general text of code.
Error ErrorFromCurl(CURLcode code, const char* error_buffer) {
  const char* message = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  return {ErrorCodeFromCurl(code), message, IsTransient(code)};
}

}  // namespace http
