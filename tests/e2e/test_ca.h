#pragma once

#include <string>

#include "host_kit/temp_dir.h"
#include "velkaro_sim/sim_server.h"

namespace test {

// A certificate authority made for one test by the openssl program, and a
// server certificate it signed for 127.0.0.1, ::1 and localhost. The keys
// live in a temporary directory of the object's and go with it.
class TestCa {
 public:
  // The name is the CA's subject, so that two authorities differ.
  explicit TestCa(const std::string& name = "Velkaro test CA");
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // False when openssl could not make the certificates.
  bool ok() const { return ok_; }
  // The CA's certificate, a PEM file such as a caFile names.
  std::string certificate_file() const { return dir_.File("ca.pem"); }
  // What a simulator serves HTTPS with: the server certificate and its key.
  velkaro_sim::Options::Tls server_tls() const {
    return {dir_.File("server.pem"), dir_.File("server.key")};
  }

 private:
  host_kit::TempDir dir_{"velkaro-ca"};
  bool ok_ = false;
};

}  // namespace test
