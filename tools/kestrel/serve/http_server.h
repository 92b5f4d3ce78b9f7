#pragma once
// A small HTTP/1.1 server: one thread per connection, each request answered by the handler,
// event streams written as the handler produces them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kestrel_serve {

struct Request {
  std::string method;
  std::string path;                            // without the query
  std::map<std::string, std::string> query;    // decoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Writes one event to the client; false once the client has gone.
using EventSink = std::function<bool(const std::string& data)>;

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  // When set, the response is an event stream: the function writes events until it returns.
  std::function<void(const EventSink&)> stream;
};

using Handler = std::function<Response(const Request&)>;

// An IPv4 or IPv6 address literal.
bool IsAddress(const std::string& text);

class HttpServer {
 public:
  // Binds ADDRESS:PORT (port 0: any free one); false with a message when it cannot.
  bool Listen(const std::string& address, uint16_t port, std::string& error);
  uint16_t Port() const { return port_; }
  // Serves for the life of the process, each connection on its own thread.
  [[noreturn]] void Run(Handler handler, uint64_t maxBody);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace kestrel_serve
