#include "tools/kestrel/serve/serve.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "kestrel/items/item_records.h"
#include "tools/kestrel/registrar.h"
#include "tools/kestrel/serve/board_items.h"
#include "tools/kestrel/serve/firmware.h"
#include "tools/kestrel/serve/http_server.h"
#include "tools/kestrel/serve/metrics.h"
#include "tools/kestrel/serve/page_assets.h"
#include "user_state.h"

namespace kestrel_serve {

namespace {

constexpr int EXIT_STOPPED = 0, EXIT_NOT_STARTED = 1, EXIT_USAGE = 2, EXIT_NO_LIBRARY = 3;
constexpr uint16_t DEFAULT_PORT = 8370;
const std::string API = "/api/v1";
const char* const METRICS_TYPE = "text/plain; version=0.0.4; charset=utf-8";
// A capsule and a little more: the largest request body taken.
constexpr uint64_t MAX_BODY = 0x1001000 + 0x10000;
constexpr int MIN_INTERVAL_MS = 100, MAX_INTERVAL_MS = 60000;

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

std::string NewToken() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", unsigned(random()));
    token += part;
  }
  return token;
}

// Compares every byte, so the time taken says nothing of where a guess went wrong.
bool SameToken(const std::string& given, const std::string& token) {
  unsigned diff = given.size() != token.size();
  for (size_t i = 0; i < token.size(); ++i) diff |= unsigned(i < given.size() ? given[i] : 0) ^ unsigned(token[i]);
  return diff == 0;
}

bool IsIpLiteral(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// A Host of this machine's own: an address literal or localhost, on the port served. A name
// that resolves here from elsewhere (DNS rebinding) is refused.
bool OwnHost(const std::string& host, uint16_t port) {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || host.find(']', colon) != std::string::npos) return false;
  std::string name = host.substr(0, colon), given = host.substr(colon + 1);
  if (given != std::to_string(port)) return false;
  return name == "localhost" || IsIpLiteral(name);
}

Response Json(int status, const json& body) { return {status, "application/json", body.dump(2) + "\n", {}}; }
Response Error(int status, const std::string& message) { return Json(status, {{"error", message}}); }
Response From(const Outcome& o) { return Json(o.status, o.body); }

bool Flag(const json& body, const char* name) { return body.contains(name) && body[name].is_boolean() && body[name]; }

uint32_t Operation(bool save, bool apply) { return (save ? ITEM_OP_SAVE : 0) | (apply ? ITEM_OP_APPLY : 0); }

bool QueryFlag(const Request& r, const char* name) {
  auto it = r.query.find(name);
  return it != r.query.end() && (it->second == "1" || it->second == "true");
}

class Dashboard {
 public:
  Dashboard(BoardItems& items, Firmware& firmware, BoardMetrics& metrics, std::string token, uint16_t port)
      : items_(items), firmware_(firmware), metrics_(metrics), token_(std::move(token)), port_(port) {}

  Response Handle(const Request& r) {
    Response answer;
    try {
      answer = Route(r);
    } catch (const std::exception& e) {
      // A request the checks let through by mistake costs that request, not the server.
      answer = Error(500, std::string("internal error: ") + e.what());
    }
    if (!answer.stream) {
      std::printf("%s %s %d\n", r.method.c_str(), r.path.c_str(), answer.status);
      std::fflush(stdout);
    }
    return answer;
  }

 private:
  Response Route(const Request& r) {
    if (!OwnHost(r.Header("host"), port_)) return Error(403, "this server answers only for its own address");
    std::string origin = r.Header("origin");
    if (!origin.empty() && origin != "http://" + r.Header("host"))
      return Error(403, "requests from other pages are refused");
    if (r.method != "GET" && r.method != "POST") return Error(405, "only GET and POST");
    // Every request that changes the board carries the token printed with the URL.
    if (r.method == "POST" && !SameToken(r.Header("x-kestrel-token"), token_))
      return Error(401, "this request needs the token printed with the dashboard's URL (header X-Kestrel-Token)");
    // Read only, so no token: a scraper has none.
    if (r.path == "/metrics")
      return r.method == "GET" ? Response{200, METRICS_TYPE, metrics_.Scrape(), {}}
                               : Error(405, "metrics are read only");
    if (r.path.compare(0, API.size(), API) != 0) return Page(r);
    std::string path = r.path.substr(API.size());
    return r.method == "GET" ? Read(r, path) : Change(r, path);
  }

  Response Page(const Request& r) {
    if (r.method != "GET") return Error(405, "the page is read only");
    for (size_t i = 0; i < PAGE_ASSET_COUNT; ++i) {
      const PageAsset& asset = PAGE_ASSETS[i];
      if (r.path == asset.path || (r.path == "/index.html" && std::string(asset.path) == "/"))
        return {200, asset.contentType, std::string(reinterpret_cast<const char*>(asset.bytes), asset.size), {}};
    }
    return Error(404, "no page " + r.path);
  }

  Response Read(const Request& r, const std::string& path) {
    if (path.empty() || path == "/") return Json(200, Endpoints());
    if (path == "/items") return Json(200, items_.List());
    if (path.rfind("/items/", 0) == 0) return From(items_.Get(path.substr(7)));
    if (path == "/sensors") return Json(200, items_.Sample());
    if (path == "/sensors/stream") return SensorStream(r);
    if (path == "/fans") return Json(200, items_.Fans());
    if (path == "/profile") return {200, "application/json", items_.ExportProfile(), {}};
    if (path == "/firmware") return Json(200, firmware_.Status());
    if (path == "/firmware/progress") {
      Response stream;
      stream.stream = [this](const EventSink& send) { firmware_.StreamProgress(send); };
      return stream;
    }
    return Error(404, "no resource " + API + path);
  }

  Response SensorStream(const Request& r) {
    int interval = 1000;
    if (auto it = r.query.find("interval"); it != r.query.end()) {
      char* end = nullptr;
      long v = std::strtol(it->second.c_str(), &end, 10);
      if (it->second.empty() || *end || v < MIN_INTERVAL_MS || v > MAX_INTERVAL_MS)
        return Error(400, "interval is a number of milliseconds from 100 to 60000");
      interval = int(v);
    }
    Response stream;
    stream.stream = [this, interval](const EventSink& send) {
      while (!g_stop && send(items_.Sample().dump())) std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    };
    return stream;
  }

  Response Change(const Request& r, const std::string& path) {
    if (path == "/firmware/check") return From(firmware_.Check(r.body));
    if (path == "/firmware/update")
      return From(firmware_.StartUpdate(r.body, QueryFlag(r, "allowReinstall"), QueryFlag(r, "allowOlder")));
    if (firmware_.Updating()) return Error(409, "an update is in progress");
    if (path == "/profile")
      return From(items_.ImportProfile(r.body, Operation(QueryFlag(r, "save"), QueryFlag(r, "apply"))));
    json body = json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return Error(400, "the body is not a JSON object");
    if (path.rfind("/items/", 0) == 0) {
      if (!body.contains("value") || !(body["value"].is_string() || body["value"].is_number_integer()))
        return Error(400, "a write needs a \"value\": a number or a text as the command line takes it");
      std::string value = body["value"].is_string() ? body["value"].get<std::string>() : body["value"].dump();
      return From(items_.Set(path.substr(7), value, Operation(Flag(body, "save"), Flag(body, "apply"))));
    }
    if (path == "/profile")
      return From(items_.ImportProfile(body, Operation(QueryFlag(r, "save"), QueryFlag(r, "apply"))));
    if (path.rfind("/fans/", 0) == 0 && path.size() > 14 && path.compare(path.size() - 8, 8, "/sources") == 0) {
      std::string index = path.substr(6, path.size() - 14);
      if (index.size() != 1 || index[0] < '0' || index[0] > '9') return Error(404, "no fan " + index);
      if (!body.contains("sources") || !body["sources"].is_array()) return Error(400, "a \"sources\" array is needed");
      std::vector<std::string> sources;
      for (const json& s : body["sources"])
        if (s.is_string()) sources.push_back(s);
      return From(items_.SetFanSources(uint32_t(index[0] - '0'), sources));
    }
    return Error(404, "no resource " + API + path);
  }

  static json Endpoints() {
    return {{"api", 1},
            {"read",
             {"/items", "/items/{id|name}", "/sensors", "/sensors/stream?interval=MS", "/fans", "/profile", "/firmware",
              "/firmware/progress"}},
            {"change",
             {"/items/{id|name}", "/fans/{index}/sources", "/profile?save=1&apply=1", "/firmware/check",
              "/firmware/update?allowReinstall=1&allowOlder=1"}}};
  }

  BoardItems& items_;
  Firmware& firmware_;
  BoardMetrics& metrics_;
  std::string token_;
  uint16_t port_;
};

}  // namespace

int Main(int argc, char** argv) {
  CLI::App app{
      "Serves the board's dashboard: live sensors, fans, settings and tuning, firmware update, and its JSON API\n"
      "under /api/v1, and the board's metrics for Prometheus at /metrics (read only, no token). The first line\n"
      "printed is the page's URL with the token every change needs.",
      "kestrel serve"};
  app.allow_windows_style_options(false);
  uint16_t port = DEFAULT_PORT;
  std::string listen = "127.0.0.1", history;
  app.add_option("--port", port, "TCP port (0: any free one)")->capture_default_str();
  app.add_option("--listen", listen, "address to listen on; other machines reach the board only when told")
      ->capture_default_str();
  app.add_option("--history", history,
                 "file the firmware updates made here are recorded in (default: the updater's history)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::fputs(app.help().c_str(), stdout);
    return EXIT_STOPPED;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "kestrel serve: %s\nTry 'kestrel serve --help'.\n", e.what());
    return EXIT_USAGE;
  }
  if (!IsAddress(listen)) {
    std::fprintf(stderr, "kestrel serve: --listen takes an IP address, not '%s'\nTry 'kestrel serve --help'.\n",
                 listen.c_str());
    return EXIT_USAGE;
  }
  std::string error;
  // The updater's own history unless told otherwise, so that `update history` and the page list
  // the same updates.
  if (history.empty()) {
    std::string directory = update_tool::stateDirectory(error);
    if (directory.empty()) {
      std::fprintf(stderr, "kestrel serve: no history file: %s; name one with --history\n", error.c_str());
      return EXIT_NOT_STARTED;
    }
    history = update_tool::historyPath(directory);
  }
  HttpServer server;
  if (!server.Listen(listen, port, error)) {
    std::fprintf(stderr, "kestrel serve: %s\n", error.c_str());
    return EXIT_NOT_STARTED;
  }
  kestrel_tool::Registrar registrar{};
  if (!kestrel_tool::LoadCatalogue(false, registrar, error)) {
    std::fprintf(stderr, "kestrel: %s\n", error.c_str());
    return EXIT_NO_LIBRARY;
  }
  BoardItems items(registrar);
  Firmware firmware(items.Lock(), history);
  std::string token = NewToken();
  bool anyAddress = listen == "0.0.0.0" || listen == "::";
  std::string host = anyAddress ? "127.0.0.1" : listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
  std::printf("http://%s:%u/?token=%s\n", host.c_str(), unsigned(server.Port()), token.c_str());
  std::printf("kestrel serve: listening on %s port %u%s; Ctrl-C stops\n", listen.c_str(), unsigned(server.Port()),
              listen == "127.0.0.1" ? " (this machine only)" : "");
  std::fflush(stdout);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // The acceptor blocks; the process ends from here, once an update in hand has finished.
  std::thread([&firmware] {
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (firmware.Updating()) std::fputs("kestrel serve: waiting for the firmware update to finish\n", stderr);
    firmware.WaitForUpdate();
    std::fputs("kestrel serve: stopped\n", stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_STOPPED);
  }).detach();

  BoardMetrics metrics({items.Library(), items.Items(), items.Lock(), [&items] { items.AdvanceClock(); },
                        [&firmware] { return firmware.Updating(); }, history});
  Dashboard dashboard(items, firmware, metrics, token, server.Port());
  server.Run([&dashboard](const Request& r) { return dashboard.Handle(r); }, MAX_BODY);
}

}  // namespace kestrel_serve
