#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>

#include "http/request_setup.h"
#include "http/session.h"

namespace http {

// libcurl's global set-up, once per process, before the layer's first handle.
void InitializeCurlOnce();

struct Session::Handles {
  struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };
  struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };

  // Each gets the session as its user pointer.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  static int OnRequestReady(void* self, char* primary_ip, char* local_ip, int primary_port,
                            int local_port);
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int OnCloseSocket(void* self, curl_socket_t socket);

  // A failure found outside libcurl, told the way libcurl tells its own.
  CURLcode Fail(CURLcode code, const std::string& message);

  // Destroyed bottom-up: the multi handle (which closes the cached connection)
  // while the easy handle and its header list still exist.
  HeaderList header_list;
  std::unique_ptr<CURL, EasyCleanup> easy;
  std::unique_ptr<CURLM, MultiCleanup> multi;
  char error_buffer[CURL_ERROR_SIZE] = {};
};

}  // namespace http
