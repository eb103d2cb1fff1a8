#include "error_code_text.h"

#include <charconv>

#include "http/session.h"

namespace host {
namespace {

using http::ErrorCode;

struct Meaning {
  ErrorCode code;
  const char* text;
};

// The one table of what the driver's error numbers mean and what to do; the
// README's table of the driver's lines says the same at more length.
constexpr Meaning kMeanings[] = {
    {ErrorCode::ConnectionFailure,
     "the connection to the server failed or was refused — is the server running, and are the "
     "host and port in baseURL right?"},
    {ErrorCode::EmptyResponse,
     "the server closed the connection without answering — is the port in baseURL the Velkaro "
     "server's?"},
    {ErrorCode::HostResolutionFailure,
     "the server's host name could not be resolved — check the name in baseURL, or give its IP "
     "address"},
    {ErrorCode::InternalError,
     "the transfer broke off: most often a stream cut short (the server stopped or restarted), "
     "also too many redirects or an oversized answer — the msg after the code says which"},
    {ErrorCode::InvalidUrlFormat,
     "the address is not well formed — baseURL needs http:// or https://, the host and the port"},
    {ErrorCode::NetworkReceiveError,
     "the connection was reset or dropped while receiving (a server restart, a network or VPN "
     "drop) — reconnect: in the settings rides this out"},
    {ErrorCode::NetworkSendFailure,
     "the connection dropped while sending the request — check the network to the server"},
    {ErrorCode::OperationTimedOut,
     "the server did not answer in time — it may be asleep, overloaded, or behind a firewall "
     "that drops the connection"},
    {ErrorCode::ProxyResolutionFailure,
     "the proxy's host name could not be resolved — check proxy in the settings"},
    {ErrorCode::SslConnectError,
     "the TLS handshake failed — does the server speak HTTPS on that port, or plain HTTP only?"},
    {ErrorCode::SslLocalCertificateError, "a local TLS client certificate could not be used"},
    {ErrorCode::SslRemoteCertificateError,
     "the server's certificate is not trusted (self-signed, expired or for another name) — name "
     "its CA (or the self-signed certificate itself) in caFile, or use the name it was issued "
     "for"},
    {ErrorCode::SslCaCertError,
     "the trusted CA certificates could not be used — check caFile and the system's CA "
     "certificates"},
    {ErrorCode::GenericSslError, "a TLS failure — the msg after the code says which"},
    {ErrorCode::UnsupportedProtocol,
     "the address's scheme is not supported — use http:// or https://"},
    {ErrorCode::RequestCancelled,
     "the driver stopped the transfer itself (the tuner was closed or the channel changed) — not "
     "the server's fault"},
    {ErrorCode::UnknownError, "a failure libcurl did not name — the msg after the code says more"},
};

}  // namespace

std::optional<int> ErrorCodeIn(std::string_view line) {
  constexpr std::string_view kKey = "error_code";
  const std::size_t at = line.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kKey.size());
  // "error_code: 4" from the stream, "error_code = 4" from the queries.
  const std::size_t start = rest.find_first_not_of(" :=");
  if (start == std::string_view::npos || start == 0) return std::nullopt;
  rest.remove_prefix(start);
  int code = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  return code;
}

std::string ExplainErrorCode(int code) {
  for (const auto& meaning : kMeanings) {
    if (static_cast<int>(meaning.code) == code) {
      return "(error " + std::to_string(code) + ": " + meaning.text + ")";
    }
  }
  return {};
}

}  // namespace host
