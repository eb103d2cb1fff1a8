#include "http/ca_certificates.h"

#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "http/session_handles.h"

namespace http {

SystemCaLocations DefaultSystemCaLocations() {
  struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };
  InitializeCurlOnce();
  const std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  SystemCaLocations locations;
  if (!easy) return locations;
  // Asked of a fresh handle, these give the built-in defaults (libcurl 7.84
  // and later; an older one answers neither).
  char* file = nullptr;
  char* directory = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr) {
    locations.file = file;
  }
  if (curl_easy_getinfo(easy.get(), CURLINFO_CAPATH, &directory) == CURLE_OK &&
      directory != nullptr) {
    locations.directory = directory;
  }
  return locations;
}

std::string CaBlobBesideSystemStore(std::string extra_pem, const SystemCaLocations& system) {
  if (system.directory || !system.file) return extra_pem;
  std::ifstream file(*system.file, std::ios::binary);
  // An unreadable bundle fails every https request without the blob as well.
  if (!file) return extra_pem;
  std::ostringstream bundle;
  bundle << file.rdbuf();
  // A bundle need not end its last line.
  return bundle.str() + "\n" + extra_pem;
}

}  // namespace http
