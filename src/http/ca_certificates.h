#pragma once

#include <optional>
#include <string>

namespace http {

// Where libcurl finds the system's CA certificates unless told otherwise, as
// it was built: a bundle file, a directory of hashed files, either or none.
struct SystemCaLocations {
  std::optional<std::string> file;
  std::optional<std::string> directory;
};

// This libcurl's own locations (none where the TLS back end uses the
// operating system's store instead, as Schannel does).
SystemCaLocations DefaultSystemCaLocations();

// The CA blob for the request options that makes libcurl trust extra_pem
// besides the system's certificates. A blob takes the place of libcurl's CA
// file but not of its CA directory: with a directory (Debian's
// /etc/ssl/certs) the blob is extra_pem alone; with only a file (some
// distributions build libcurl so) the blob is that file's certificates
// followed by extra_pem. Without either (Schannel) the blob is extra_pem, and
// there it is the only store the certificate is checked against.
std::string CaBlobBesideSystemStore(std::string extra_pem, const SystemCaLocations& system);

}  // namespace http
