#include "e2e/test_ca.h"

#include <cstdlib>
#include <fstream>

namespace test {
namespace {

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

TestCa::TestCa(const std::string& name) {
  if (!dir_.created()) return;
  const std::string key_options = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // A server certificate as a real CA issues one: no CA itself, for TLS servers.
  std::ofstream(dir_.File("server.ext")) << "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n"
                                            "basicConstraints=critical,CA:FALSE\n"
                                            "keyUsage=critical,digitalSignature\n"
                                            "extendedKeyUsage=serverAuth\n";
  ok_ = Run("openssl req -x509" + key_options + " -days 2 -subj " + Quoted("/CN=" + name) +
            " -keyout " + Quoted(dir_.File("ca.key")) + " -out " + Quoted(certificate_file())) &&
        Run("openssl req -new" + key_options + " -subj /CN=localhost -keyout " +
            Quoted(dir_.File("server.key")) + " -out " + Quoted(dir_.File("server.csr"))) &&
        Run("openssl x509 -req -in " + Quoted(dir_.File("server.csr")) + " -CA " +
            Quoted(certificate_file()) + " -CAkey " + Quoted(dir_.File("ca.key")) +
            " -set_serial 2 -days 2 -extfile " + Quoted(dir_.File("server.ext")) + " -out " +
            Quoted(dir_.File("server.pem")));
}

}  // namespace test
