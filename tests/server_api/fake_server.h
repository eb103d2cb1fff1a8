#pragma once

#include <httplib.h>

#include <mutex>
#include <string>

#include "support/http_server.h"

namespace test {

// A recording server that answers every GET with the body and status set by
// the test and remembers the last request it received.
class FakeVelkaroServer {
 public:
  FakeVelkaroServer() {
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      last_ = req;
      ++requests_;
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    server_.Start();
  }

  void Reply(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = status;
  }
  httplib::Request LastRequest() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  int Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string Url() const { return server_.Url(); }

 private:
  std::mutex mutex_;
  std::string body_ = "null";
  int status_ = 200;
  httplib::Request last_;
  int requests_ = 0;
  HttpServer server_;  // last: stops before the state its handler uses goes
};

}  // namespace test
