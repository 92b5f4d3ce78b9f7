#pragma once
// A small HTTP/1.1 server on one event loop: connections, timeouts, limits and event streams are
// the server's; what a request means is the service's, whose work runs on a few worker threads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kestrel_serve {

struct Request {
  std::string method;
  std::string path;                            // without the query, decoded
  std::map<std::string, std::string> query;    // decoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::map<std::string, std::string> params;   // the route's path parameters, checked by type
  std::string body;
  size_t hostHeaders = 0;  // how many Host fields came: one is allowed
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One event of a stream: its data, or none when there is nothing new this time; `last` ends the
// stream once it is written.
struct Event {
  std::optional<std::string> data;
  bool last = false;
};

// An event stream: `next` is asked for an event at once and then `every` after the last one was
// written. A slow client holds back the next event rather than a queue of them.
struct EventStream {
  std::function<Event()> next;
  std::chrono::milliseconds every{1000};
  bool quick = false;  // `next` never waits for the board: asked on the event loop itself
};

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::string allow;                  // the methods a 405 names
  std::optional<EventStream> stream;  // set: the answer is an event stream
};

// What the service makes of a request once its headers are in (on the event loop, so it must not
// block): an answer at once (a refusal), or the largest body taken and the work that answers.
struct Admission {
  std::optional<Response> answer;
  uint64_t maxBody = 0;
  std::function<Response(Request&)> work;  // on a worker thread, the body read
  bool quick = false;                      // the work never waits for the board: on the event loop
};

class Service {
 public:
  virtual ~Service() = default;
  virtual Admission Admit(Request& request) = 0;
  // A stop was asked for (SIGINT, SIGTERM, Ctrl-C): runs on a worker thread while the server still
  // answers; the server stops once it returns.
  virtual void Drain() {}
  // Each answer given, for the log of requests (not event streams).
  virtual void Answered(const Request&, int /*status*/) {}
};

struct ServerLimits {
  size_t connections = 512;                       // past it, the connection idle longest is closed, or 503
  size_t streams = 16;                            // event streams open at once; past it 503
  size_t headerBytes = 16384;                     // past it 431
  uint64_t bodyBudget = 0x3000000;                // bytes of bodies held at once; past it 503
  std::chrono::milliseconds headerTimeout{5000};  // a new connection's request headers
  std::chrono::milliseconds idleTimeout{10000};   // a kept-alive connection's next request
  std::chrono::milliseconds bodyTimeout{60000};   // a request's body once its headers are in
  std::chrono::milliseconds writeTimeout{30000};  // an answer or an event written
  size_t workers = 4;
};

// An IPv4 or IPv6 address literal.
bool IsAddress(const std::string& text);

class Session;

class HttpServer {
 public:
  explicit HttpServer(ServerLimits limits = {});
  ~HttpServer();
  // Binds ADDRESS:PORT (port 0: any free one); false with a message when it cannot.
  bool Listen(const std::string& address, uint16_t port, std::string& error);
  uint16_t Port() const { return port_; }
  // Serves until SIGINT or SIGTERM (Ctrl-C) and the service's Drain() returned.
  void Run(Service& service);

 private:
  struct Impl;
  friend class Session;
  std::shared_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace kestrel_serve
