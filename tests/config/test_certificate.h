#pragma once

#include <string>

namespace test {

// A CA's certificate as openssl writes one (its key was never kept).
inline const std::string kCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBlzCCAT2gAwIBAgIUR+ZwOhBgVO62Ca7mifyw/8s4ZVMwCgYIKoZIzj0EAwIw\n"
    "ITEfMB0GA1UEAwwWVmVsa2FybyBjb25maWcgdGVzdCBDQTAeFw0yNzAxMDQwMzU0\n"
    "MjRaFw0zNzAxMDEwMzU0MjRaMCExHzAdBgNVBAMMFlZlbGthcm8gY29uZmlnIHRl\n"
    "c3QgQ0EwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAQnesJcCEjI5aRVrkzF9iRM\n"
    "Vj8D5Hvt1oMAv+05qyIukXFXL2xc0qZZObLdL7gIwEFUdncrZXp1zAF5NKkxpQaT\n"
    "o1MwUTAdBgNVHQ4EFgQUPrILCwf7L8BhqnHesQQ7HJZ/DAUwHwYDVR0jBBgwFoAU\n"
    "PrILCwf7L8BhqnHesQQ7HJZ/DAUwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQD\n"
    "AgNIADBFAiA4aQHBKdc5WSEBCv+0px4fz3LuZP5X4olUUX3mXMwInwIhANTaC8yi\n"
    "3ZEVHiOIwlSeIg+OV0SkQlrm8X32HebB+lSg\n"
    "-----END CERTIFICATE-----\n";

}  // namespace test
