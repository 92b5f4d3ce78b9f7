#include "tools/kestrel/serve/http_server.h"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <csignal>
#include <list>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace kestrel_serve {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using std::chrono::milliseconds;

namespace {

// The answers the server gives by itself, before a service saw the request.
constexpr int BAD_REQUEST = 400, PAYLOAD_TOO_LARGE = 413, HEADERS_TOO_LARGE = 431, UNAVAILABLE = 503;
// How long a refused client is given to take its answer while the rest of its body is read away,
// so that it sees the answer rather than a reset connection.
constexpr milliseconds LINGER{2000};
// A failed accept (no descriptors left) is tried again after a pause that doubles up to a second.
constexpr milliseconds FIRST_BACKOFF{10}, LAST_BACKOFF{1000};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escape that is cut short or not hexadecimal stays as written: "%41+b" gives "A b", while "%4"
// and "%zz" are unchanged.
std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += char(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Request ToRequest(const http::request<http::string_body>& r) {
  Request request;
  request.method = std::string(r.method_string());
  std::string target(r.target());
  size_t question = target.find('?');
  request.path = Decode(target.substr(0, question));
  if (question != std::string::npos) {
    std::string query = target.substr(question + 1);
    for (size_t at = 0; at <= query.size();) {
      size_t amp = std::min(query.find('&', at), query.size());
      std::string pair = query.substr(at, amp - at);
      size_t equals = pair.find('=');
      if (!pair.empty())
        request.query[Decode(pair.substr(0, equals))] =
            equals == std::string::npos ? "" : Decode(pair.substr(equals + 1));
      at = amp + 1;
    }
  }
  for (const auto& field : r) {
    std::string name = Lower(std::string(field.name_string()));
    if (name == "host") ++request.hostHeaders;
    request.headers[name] = std::string(field.value());
  }
  return request;
}

Response Refusal(int status, const std::string& message) {
  Response r;
  r.status = status;
  r.body = "{\n  \"error\": \"" + message + "\"\n}\n";
  return r;
}

void SecurityHeaders(http::response_header<>& head) {
  head.set(http::field::cache_control, "no-store");
  // The page and the API are for this origin only.
  head.set("X-Content-Type-Options", "nosniff");
  head.set("X-Frame-Options", "DENY");
  head.set("Content-Security-Policy", "default-src 'self'; img-src 'self' data:; connect-src 'self'");
}

// A process may hold more sockets than the default soft limit allows; the hard limit is its own.
// Connections leave descriptors for the rest of the process (the board's state files, the
// history, the update library): the number taken is what the limit allows beyond those.
size_t ConnectionsAllowed(size_t wanted) {
#ifndef _WIN32
  constexpr size_t KEPT_FOR_THE_REST = 64, FEWEST = 16;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  size_t usable = limit.rlim_cur > KEPT_FOR_THE_REST + FEWEST ? size_t(limit.rlim_cur) - KEPT_FOR_THE_REST : FEWEST;
  return std::min(wanted, usable);
#else
  return wanted;
#endif
}

}  // namespace

class Session;

// Everything here is touched on the event loop's thread only.
struct HttpServer::Impl {
  explicit Impl(ServerLimits l) : limits(l) {}

  void Accept();
  void OnAccept(const beast::error_code& ec, tcp::socket socket);
  bool CloseIdlest();
  void CloseAll();

  ServerLimits limits;
  std::list<Session*> all;   // every open connection
  std::list<Session*> idle;  // those waiting for a request, the longest waiting first
  size_t streams = 0;
  uint64_t bodiesHeld = 0;
  milliseconds backoff = FIRST_BACKOFF;
  Service* service = nullptr;
  std::unique_ptr<net::thread_pool> workers;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer retry{io};
};

// One connection: requests read one after another (headers, then a body within the route's
// limit), each answered before the next is read; or, once a request asked for one, an event stream.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HttpServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), timer_(server.io), buffer_(server.limits.headerBytes + 65536) {
    self_ = server_.all.insert(server_.all.end(), this);
  }
  ~Session() {
    Busy();
    server_.all.erase(self_);
    Release();
  }

  void Start() { ReadHeader(server_.limits.headerTimeout); }

  // Answers 503 at once: the server holds as many connections as it takes, every one busy.
  void RefuseBusy() {
    Response r = Refusal(UNAVAILABLE, "the server is busy; try again shortly");
    Write(r, 11, false, false);
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    Busy();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
    timer_.cancel();
  }

  bool Idle() const { return idle_; }

 private:
  void Idle(bool waiting) {
    if (waiting && !idle_) idleAt_ = server_.idle.insert(server_.idle.end(), this);
    if (!waiting && idle_) server_.idle.erase(idleAt_);
    idle_ = waiting;
  }
  void Busy() { Idle(false); }

  void Release() {
    server_.bodiesHeld -= reserved_;
    reserved_ = 0;
    if (streaming_) --server_.streams;
    streaming_ = false;
  }

  void ReadHeader(milliseconds timeout) {
    Idle(true);
    request_ = Request{};
    parser_.emplace();
    parser_->header_limit(uint32_t(server_.limits.headerBytes));
    // The route's limit is known only once the headers are in: until then, the most anything takes.
    parser_->body_limit(server_.limits.bodyBudget);
    stream_.expires_after(timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    Busy();
    if (closed_) return;
    if (ec == http::error::header_limit)
      return Refuse(Refusal(HEADERS_TOO_LARGE, "the request's headers are too large"));
    if (ec == http::error::body_limit) return Refuse(Refusal(PAYLOAD_TOO_LARGE, "the request is too large"));
    if (ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset)
      return Close();
    if (ec) return Refuse(Refusal(BAD_REQUEST, "the request is not HTTP/1.1"));
    request_ = ToRequest(parser_->get());
    version_ = parser_->get().version();
    keepAlive_ = parser_->get().keep_alive();
    admission_ = server_.service->Admit(request_);
    bool hasBody = parser_->content_length().value_or(0) > 0 || parser_->chunked();
    if (admission_.answer) return hasBody ? Refuse(*admission_.answer) : Answer(std::move(*admission_.answer));
    if (!hasBody) return Work();
    uint64_t size = parser_->content_length().value_or(admission_.maxBody);
    if (size > admission_.maxBody) return Refuse(Refusal(PAYLOAD_TOO_LARGE, "the request is too large"));
    // Bodies are held whole until answered: together they stay within a budget.
    if (server_.bodiesHeld + size > server_.limits.bodyBudget)
      return Refuse(Refusal(UNAVAILABLE, "the server holds too many requests; try again shortly"));
    reserved_ = size;
    server_.bodiesHeld += size;
    parser_->body_limit(admission_.maxBody);
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      auto go = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      stream_.expires_after(server_.limits.writeTimeout);
      return net::async_write(stream_, net::buffer(*go), [self = shared_from_this(), go](beast::error_code ec, size_t) {
        if (ec || self->closed_) return self->Close();
        self->ReadBody();
      });
    }
    ReadBody();
  }

  void ReadBody() {
    stream_.expires_after(server_.limits.bodyTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (self->closed_) return;
      if (ec == http::error::body_limit) return self->Refuse(Refusal(PAYLOAD_TOO_LARGE, "the request is too large"));
      if (ec) return self->Close();
      self->request_.body = std::move(self->parser_->get().body());
      self->Work();
    });
  }

  // The service's work, on a worker unless it never waits; the answer comes back to the loop.
  void Work() {
    stream_.expires_never();
    auto work = std::move(admission_.work);
    if (admission_.quick || !work) return Answer(Run(work, request_));
    // The last hold on a session is always let go on the loop, never on a worker.
    net::post(*server_.workers, [self = shared_from_this(), work = std::move(work)]() mutable {
      Response answer = Run(work, self->request_);
      net::io_context& io = self->server_.io;
      net::post(io,
                [self = std::move(self), answer = std::move(answer)]() mutable { self->Answer(std::move(answer)); });
    });
  }

  static Response Run(const std::function<Response(Request&)>& work, Request& request) {
    if (!work) return Refusal(404, "nothing here");
    try {
      return work(request);
    } catch (const std::exception& e) {
      // A request the checks let through by mistake costs that request, not the server.
      return Refusal(500, std::string("internal error: ") + e.what());
    }
  }

  void Answer(Response answer) {
    if (closed_) return;
    server_.bodiesHeld -= reserved_;
    reserved_ = 0;
    request_.body = std::string();
    if (answer.stream) return StartStream(std::move(*answer.stream));
    server_.service->Answered(request_, answer.status);
    Write(answer, version_, keepAlive_, false);
  }

  // An answer to a request whose body is not wanted: written, then the rest of the body read away.
  void Refuse(const Response& answer) {
    if (!request_.method.empty()) server_.service->Answered(request_, answer.status);
    Write(answer, version_ ? version_ : 11, false, true);
  }

  void Write(const Response& answer, unsigned version, bool keepAlive, bool linger) {
    auto reply = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status), version);
    reply->set(http::field::content_type, answer.contentType);
    SecurityHeaders(reply->base());
    if (!answer.allow.empty()) reply->set(http::field::allow, answer.allow);
    if (answer.status == UNAVAILABLE) reply->set(http::field::retry_after, "1");
    reply->keep_alive(keepAlive);
    reply->body() = answer.body;
    reply->prepare_payload();
    stream_.expires_after(server_.limits.writeTimeout);
    http::async_write(stream_, *reply,
                      [self = shared_from_this(), reply, keepAlive, linger](beast::error_code ec, size_t) {
                        if (ec || self->closed_) return self->Close();
                        if (keepAlive) return self->ReadHeader(self->server_.limits.idleTimeout);
                        if (linger) return self->Linger();
                        self->Close();
                      });
  }

  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(LINGER);
    DiscardInput();
  }

  void DiscardInput() {
    stream_.async_read_some(net::buffer(discard_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->closed_) return self->Close();
      self->DiscardInput();
    });
  }

  void StartStream(EventStream events) {
    if (server_.streams >= server_.limits.streams) {
      Response busy = Refusal(UNAVAILABLE, "too many event streams are open; close one and try again");
      server_.service->Answered(request_, busy.status);
      return Write(busy, version_, false, false);
    }
    ++server_.streams;
    streaming_ = true;
    events_ = std::move(events);
    // An event stream ends with the connection, so it needs no length.
    auto head = std::make_shared<http::response<http::empty_body>>(http::status::ok, version_);
    head->set(http::field::content_type, "text/event-stream");
    SecurityHeaders(head->base());
    head->set(http::field::connection, "close");
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
    stream_.expires_after(server_.limits.writeTimeout);
    http::async_write_header(stream_, *serializer,
                             [self = shared_from_this(), head, serializer](beast::error_code ec, size_t) {
                               if (ec || self->closed_) return self->Close();
                               self->WatchClient();
                               self->NextEvent();
                             });
  }

  // The client sends nothing more on a stream: whatever arrives, its end above all, closes it.
  void WatchClient() {
    stream_.socket().async_read_some(net::buffer(discard_),
                                     [self = shared_from_this()](beast::error_code, size_t) { self->Close(); });
  }

  void NextEvent() {
    if (closed_) return;
    if (events_.quick) return SendEvent(Next(events_));
    net::post(*server_.workers, [self = shared_from_this()]() mutable {
      Event event = Next(self->events_);
      net::io_context& io = self->server_.io;
      net::post(io, [self = std::move(self), event = std::move(event)] { self->SendEvent(event); });
    });
  }

  // A stream whose source fails ends there, as its client sees the connection close.
  static Event Next(EventStream& events) {
    try {
      return events.next();
    } catch (const std::exception&) {
      return Event{std::nullopt, true};
    }
  }

  void SendEvent(const Event& event) {
    if (closed_) return;
    if (!event.data) return event.last ? Close() : Wait();
    auto text = std::make_shared<std::string>("data: " + *event.data + "\n\n");
    stream_.expires_after(server_.limits.writeTimeout);
    net::async_write(stream_, net::buffer(*text),
                     [self = shared_from_this(), text, last = event.last](beast::error_code ec, size_t) {
                       if (ec || self->closed_ || last) return self->Close();
                       self->Wait();
                     });
  }

  void Wait() {
    timer_.expires_after(events_.every);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->NextEvent();
    });
  }

  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  Admission admission_;
  EventStream events_;
  unsigned version_ = 0;
  bool keepAlive_ = false, closed_ = false, idle_ = false, streaming_ = false;
  uint64_t reserved_ = 0;  // of the server's budget for bodies
  std::array<char, 4096> discard_{};
  std::list<Session*>::iterator self_, idleAt_;
};

void HttpServer::Impl::Accept() {
  acceptor.async_accept(io, [this](beast::error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void HttpServer::Impl::OnAccept(const beast::error_code& ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
  if (ec) {
    // Mostly no descriptor left: an idle connection gives one back, and the next try waits.
    CloseIdlest();
    retry.expires_after(backoff);
    backoff = std::min(backoff * 2, LAST_BACKOFF);
    retry.async_wait([this](beast::error_code e) {
      if (!e) Accept();
    });
    return;
  }
  backoff = FIRST_BACKOFF;
  if (all.size() >= limits.connections && !CloseIdlest()) {
    // Every connection is at work: this one is told so, unless even that would pass all bounds.
    if (all.size() < 2 * limits.connections) std::make_shared<Session>(*this, std::move(socket))->RefuseBusy();
  } else {
    std::make_shared<Session>(*this, std::move(socket))->Start();
  }
  Accept();
}

bool HttpServer::Impl::CloseIdlest() {
  if (idle.empty()) return false;
  idle.front()->Close();
  return true;
}

void HttpServer::Impl::CloseAll() {
  beast::error_code ec;
  acceptor.close(ec);
  retry.cancel();
  for (Session* s : std::list<Session*>(all)) s->Close();
}

bool IsAddress(const std::string& text) {
  beast::error_code ec;
  net::ip::make_address(text, ec);
  return !ec;
}

HttpServer::HttpServer(ServerLimits limits) : impl_(std::make_shared<Impl>(limits)) {}

HttpServer::~HttpServer() = default;

bool HttpServer::Listen(const std::string& address, uint16_t port, std::string& error) {
  beast::error_code ec;
  net::ip::address ip = net::ip::make_address(address, ec);
  if (ec) {
    error = "'" + address + "' is not an IP address";
    return false;
  }
  impl_->limits.connections = ConnectionsAllowed(impl_->limits.connections);
  tcp::endpoint endpoint{ip, port};
  tcp::acceptor& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  port_ = acceptor.local_endpoint().port();
  return true;
}

void HttpServer::Run(Service& service) {
  Impl& s = *impl_;
  s.service = &service;
  s.workers = std::make_unique<net::thread_pool>(s.limits.workers);
  net::signal_set signals(s.io, SIGINT, SIGTERM);
  signals.async_wait([&s](beast::error_code ec, int) {
    if (ec) return;
    // The service finishes what must not be cut off (an update) while the server still answers.
    net::post(*s.workers, [&s] {
      s.service->Drain();
      net::post(s.io, [&s] {
        s.CloseAll();
        s.io.stop();
      });
    });
  });
  s.Accept();
  s.io.run();
  s.workers->join();
  // What the closed connections still had in hand ends here, so that none outlives the server.
  signals.cancel();
  s.CloseAll();
  s.io.restart();
  s.io.run();
  s.workers.reset();
  s.service = nullptr;
}

}  // namespace kestrel_serve
