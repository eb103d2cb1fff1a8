#pragma once

#include <cstddef>
#include <string_view>

#include "platform/expected.h"

namespace config {

// The number of certificates in PEM text ("-----BEGIN CERTIFICATE-----"
// blocks, what both TLS back ends of libcurl read), each checked to be whole:
// base64 that decodes to a certificate's DER structure, every length fitting. Text around the
// blocks, such as the comments of a bundle, is ignored. A damaged block fails with its line number:
// the TLS library would refuse the whole file at every handshake, far from the settings that named
// it. A reason reads on from the file's name ("holds no PEM certificate").
Expected<std::size_t> CountPemCertificates(std::string_view text);

}  // namespace config
