/*
 * Accepts TCP connections and answers HTTP requests on them with blocking Boost.Beast calls, one
 * detached thread to a connection. Listen must succeed before Run, which hands each accepted
 * socket to Serve; Serve reads a request, turns it into decoded strings through ToRequest, calls
 * the handler and writes either a sized reply or an event stream. The connection threads share one
 * handler, so it may be entered by several at once and must do its own locking.
 */
#include "tools/kestrel/serve/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <memory>
#include <thread>

namespace kestrel_serve {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Nothing here runs the io_context: it is needed only to construct the acceptor and the sockets,
// whose calls block. It is declared first so that it outlives the acceptor built on it.
struct HttpServer::Impl {
  net::io_context io;
  tcp::acceptor acceptor{io};
};

namespace {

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

Request ToRequest(const http::request<http::string_body>& r) {
  Request request;
  request.method = std::string(r.method_string());
  std::string target(r.target());
  // The target is split before it is decoded, so an escaped '?' or '&' stays part of its name or
  // value.
  size_t question = target.find('?');
  request.path = Decode(target.substr(0, question));
  if (question != std::string::npos) {
    std::string query = target.substr(question + 1);
    for (size_t at = 0; at <= query.size();) {
      // Without a further '&' amp is the query's size, so at passes the end and the loop stops.
      // "a=1&b" gives a = "1" and b = ""; a repeated name keeps its last value.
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
    std::string name(field.name_string());
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    request.headers[name] = std::string(field.value());
  }
  request.body = r.body();
  return request;
}

void Serve(tcp::socket socket, const Handler& handler, uint64_t maxBody) {
  beast::error_code ec;
  // Kept across requests: a read may take in the start of the next request, which the next turn
  // must find here.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(maxBody);
    http::read(socket, buffer, parser, ec);
    // The body was not read to its end, so the connection cannot carry another request and is
    // closed after this answer. The handler does not see the request.
    if (ec == http::error::body_limit) {
      http::response<http::string_body> refused{http::status::payload_too_large, 11};
      refused.set(http::field::content_type, "application/json");
      refused.body() = "{\"error\": \"the request is too large\"}";
      refused.prepare_payload();
      http::write(socket, refused, ec);
      break;
    }
    if (ec) break;
    const auto& raw = parser.get();
    Response answer = handler(ToRequest(raw));
    if (answer.stream) {
      // An event stream ends with the connection, so it needs no length.
      http::response<http::empty_body> head{http::status::ok, raw.version()};
      head.set(http::field::content_type, "text/event-stream");
      head.set(http::field::cache_control, "no-store");
      head.set(http::field::connection, "close");
      http::response_serializer<http::empty_body> serializer{head};
      http::write_header(socket, serializer, ec);
      if (ec) break;
      answer.stream([&socket](const std::string& data) {
        beast::error_code wec;
        // A blank line ends an event, so data must hold no line break of its own; compact JSON has
        // none.
        std::string event = "data: " + data + "\n\n";
        net::write(socket, net::buffer(event), wec);
        return !wec;
      });
      break;
    }
    http::response<http::string_body> reply{static_cast<http::status>(answer.status), raw.version()};
    reply.set(http::field::content_type, answer.contentType);
    reply.set(http::field::cache_control, "no-store");
    // The page and the API are for this origin only.
    reply.set("X-Content-Type-Options", "nosniff");
    reply.set("X-Frame-Options", "DENY");
    reply.set("Content-Security-Policy", "default-src 'self'; img-src 'self' data:; connect-src 'self'");
    reply.keep_alive(raw.keep_alive());
    reply.body() = std::move(answer.body);
    // Sets the length from the body, so it must follow the body's assignment; on a connection kept
    // open the client finds the reply's end by it.
    reply.prepare_payload();
    http::write(socket, reply, ec);
    if (ec || !reply.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace

bool IsAddress(const std::string& text) {
  beast::error_code ec;
  net::ip::make_address(text, ec);
  return !ec;
}

bool HttpServer::Listen(const std::string& address, uint16_t port, std::string& error) {
  impl_ = std::make_shared<Impl>();
  beast::error_code ec;
  net::ip::address ip = net::ip::make_address(address, ec);
  if (ec) {
    error = "'" + address + "' is not an IP address";
    return false;
  }
  tcp::endpoint endpoint{ip, port};
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  // Port 0 leaves the choice to the system, so the number is read back from the bound socket.
  port_ = impl_->acceptor.local_endpoint().port();
  return true;
}

void HttpServer::Run(Handler handler, uint64_t maxBody) {
  auto shared = std::make_shared<Handler>(std::move(handler));
  for (;;) {
    beast::error_code ec;
    tcp::socket socket{impl_->io};
    impl_->acceptor.accept(socket, ec);
    if (ec) continue;
    std::thread([s = std::move(socket), shared, maxBody]() mutable { Serve(std::move(s), *shared, maxBody); }).detach();
  }
}

}  // namespace kestrel_serve
