/*
 * Answers the dashboard's HTTP requests over the board's items, the firmware updater and the
 * metrics. Serve prepares these in order, prints the URL with a fresh token and runs the server
 * until it is stopped. For a request, Dashboard::Admit first applies the checks in Refused, then
 * walks ROUTES and returns either a finished refusal or the matching handler with its body limit.
 * The items, the updater and the metrics are all given the one mutex from items.Lock(), so they
 * take turns at the board. Handlers that write items answer 409 during an update, and Drain closes
 * the way to new updates before it waits for a running one.
 */
#include "tools/kestrel/serve/serve.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "flash_image.h"
#include "kestrel/items/item_records.h"
#include "tools/command_line/command_words.h"
#include "tools/kestrel/registrar.h"
#include "tools/kestrel/serve/board_items.h"
#include "tools/kestrel/serve/firmware.h"
#include "tools/kestrel/serve/http_server.h"
#include "tools/kestrel/serve/metrics.h"
#include "tools/kestrel/serve/page_assets.h"
#include "user_state.h"

namespace kestrel_serve {

namespace {

using tool_command_line::EXIT_USAGE, tool_command_line::EXIT_NO_LIBRARY;
constexpr int EXIT_STOPPED = tool_command_line::EXIT_DONE, EXIT_NOT_STARTED = tool_command_line::EXIT_FAILED;
const std::string API = "/api/v1";
const char* const METRICS_TYPE = "text/plain; version=0.0.4; charset=utf-8";
// The largest request bodies taken: a capsule on the capsule routes, a profile's size elsewhere
// (a profile of every item is about 6 KB).
constexpr uint64_t CAPSULE_BODY = update_tool::CAPSULE_SIZE, SMALL_BODY = 0x10000;
// SensorStream's error text spells these bounds out as 100 and 60000, so change both together.
constexpr int MIN_INTERVAL_MS = 100, MAX_INTERVAL_MS = 60000;
// The update's progress is looked at this often, and sent at least every so many looks.
constexpr std::chrono::milliseconds PROGRESS_LOOK{200};
// With a look every 200 ms, five looks mean an unchanged progress is still sent about once a
// second.
constexpr int PROGRESS_LOOKS_PER_EVENT = 5;

// Four 32-bit draws, each padded by %08x to eight digits, give a token of exactly 32 hex digits;
// part holds eight digits and the terminating zero. Serve makes a new one at each start, so a
// token from an earlier run no longer works.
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
  // A difference in length already marks the result as unequal, so a longer text that merely
  // begins with the token is refused. The loop runs over the token's length and takes 0 for bytes
  // the given text lacks.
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
  // The last colon separates the port, since an IPv6 literal has colons of its own: "[::1]:8370"
  // splits into "[::1]" and "8370". In a bare "[::1]" the last colon lies inside the brackets,
  // which the search for a later ']' detects, so a Host without a port is refused.
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || host.find(']', colon) != std::string::npos) return false;
  std::string name = host.substr(0, colon), given = host.substr(colon + 1);
  // Compared as text, so only the plain decimal form matches: "08370" is not 8370.
  if (given != std::to_string(port)) return false;
  return name == "localhost" || IsIpLiteral(name);
}

Response Json(int status, const json& body) { return {status, "application/json", body.dump(2) + "\n", {}, {}}; }
Response Error(int status, const std::string& message) { return Json(status, {{"error", message}}); }
Response From(const Outcome& o) { return Json(o.status, o.body); }

// Only a JSON true counts; a missing member, 1 or "true" leaves the flag off. The contains test
// must come first, because operator[] on a const object requires the key to exist.
bool Flag(const json& body, const char* name) { return body.contains(name) && body[name].is_boolean() && body[name]; }

// The two bits are independent; with neither flag set the operation is 0.
uint32_t Operation(bool save, bool apply) { return (save ? ITEM_OP_SAVE : 0) | (apply ? ITEM_OP_APPLY : 0); }

bool QueryFlag(const Request& r, const char* name) {
  auto it = r.query.find(name);
  return it != r.query.end() && (it->second == "1" || it->second == "true");
}

// A path against a route's pattern, segment by segment: a literal, {name} (any one segment) or
// {name:uint} (a decimal number of 32 bits). The parameters matched go into `params`.
bool MatchPath(const std::string& pattern, const std::string& path, std::map<std::string, std::string>& params) {
  auto segments = [](const std::string& text) {
    std::vector<std::string> out;
    // Starts after the leading slash, which the caller checks for. "/items/7" gives "items" and
    // "7", while "/" gives one empty segment. That one is kept below, so the pattern "/" matches
    // the path "/" as an equal literal.
    for (size_t at = 1; at <= text.size();) {
      size_t slash = std::min(text.find('/', at), text.size());
      out.push_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    if (out.size() > 1 && out.back().empty()) out.pop_back();  // one trailing slash is the same path
    return out;
  };
  if (path.empty() || path[0] != '/') return false;
  std::vector<std::string> want = segments(pattern), got = segments(path);
  if (want.size() != got.size()) return false;
  // Collected apart from params, so a pattern that fails at a later segment leaves the caller's
  // map untouched.
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string &w = want[i], &g = got[i];
    if (w.size() < 2 || w.front() != '{' || w.back() != '}') {
      if (w != g) return false;
      continue;
    }
    std::string name = w.substr(1, w.size() - 2), type;
    // Splits "fan:uint" into the name "fan" and the type "uint"; without a colon the type stays
    // empty and any text is taken.
    if (size_t colon = name.find(':'); colon != std::string::npos) type = name.substr(colon + 1), name.resize(colon);
    // A parameter never matches an empty segment, so "/" does not fall into "/{asset}" and
    // "/items//" has no key.
    if (g.empty()) return false;
    // The length is tested before std::stoull runs, so a long row of digits cannot make it throw.
    // 4294967295 passes and 4294967296 does not, which lets SetFanSources convert the text without
    // a check of its own.
    if (type == "uint" &&
        (g.size() > 10 || g.find_first_not_of("0123456789") != std::string::npos || std::stoull(g) > UINT32_MAX))
      return false;
    found[name] = g;
  }
  params = std::move(found);
  return true;
}

class Dashboard;

// A row of the route table: a request's method and path pattern, the handler that answers it,
// the largest body it takes and whether it answers without waiting for the board.
struct Route {
  const char* method;
  const char* pattern;
  Response (Dashboard::*handler)(Request&);
  // Admit passes this limit on with the handler; a row that names none gets SMALL_BODY.
  uint64_t maxBody = SMALL_BODY;
  bool quick = false;
};

class Dashboard : public Service {
 public:
  Dashboard(BoardItems& items, Firmware& firmware, BoardMetrics& metrics, std::string token, uint16_t port)
      : items_(items), firmware_(firmware), metrics_(metrics), token_(std::move(token)), port_(port) {}

  Admission Admit(Request& r) override;

  void Drain() override {
    {
      // Update holds the same mutex while it starts an update. Once this block ends, a start that
      // came first has completed, and a later one sees stopping_ and answers 503. The mutex is
      // released before the wait below, so such late requests get their answer at once instead of
      // blocking until the update ends.
      std::lock_guard<std::mutex> hold(starting_);
      stopping_ = true;
    }
    if (firmware_.Updating()) std::fputs("kestrel serve: waiting for the firmware update to finish\n", stderr);
    firmware_.WaitForUpdate();
  }

  void Answered(const Request& r, int status) override {
    // Prints the path without its query, so the token in the page's URL stays out of this line.
    // The flush makes each line appear at once when the output goes to a pipe or file.
    std::printf("%s %s %d\n", r.method.c_str(), r.path.c_str(), status);
    std::fflush(stdout);
  }

  // Written by hand, with paths relative to /api/v1: a change to the API rows of ROUTES needs the
  // same change here.
  Response Endpoints(Request&) {
    return Json(200, {{"api", 1},
                      {"read",
                       {"/items", "/items/{id|name}", "/sensors", "/sensors/stream?interval=MS", "/fans", "/profile",
                        "/firmware", "/firmware/progress"}},
                      {"change",
                       {"/items/{id|name}", "/fans/{index}/sources", "/profile?save=1&apply=1", "/firmware/check",
                        "/firmware/update?allowReinstall=1&allowOlder=1"}}});
  }

  // "/index.html" is another name for the asset at "/". The route "/{asset}" lets any single
  // segment through, so unknown names end in the 404 here. The body is built from pointer and
  // size, so zero bytes in an asset do not cut it short.
  Response Page(Request& r) {
    for (size_t i = 0; i < PAGE_ASSET_COUNT; ++i) {
      const PageAsset& asset = PAGE_ASSETS[i];
      if (r.path == asset.path || (r.path == "/index.html" && std::string(asset.path) == "/"))
        return {200, asset.contentType, std::string(reinterpret_cast<const char*>(asset.bytes), asset.size), {}, {}};
    }
    return Error(404, "no page " + r.path);
  }

  Response Items(Request&) { return Json(200, items_.List()); }
  // Admit has filled "key" from the {key} segment of the route.
  Response Item(Request& r) { return From(items_.Get(r.params["key"])); }
  Response Sensors(Request&) { return Json(200, items_.Sample()); }
  Response Fans(Request&) { return Json(200, items_.Fans()); }
  Response Profile(Request&) { return {200, "application/json", items_.ExportProfile(), {}, {}}; }
  Response FirmwareStatus(Request&) { return Json(200, firmware_.Status()); }

  Response SensorStream(Request& r) {
    int interval = 1000;
    if (auto it = r.query.find("interval"); it != r.query.end()) {
      char* end = nullptr;
      long v = std::strtol(it->second.c_str(), &end, 10);
      // A text with anything after the number is refused, such as "250ms", where end stops at the
      // 'm'. A number too large for long is clamped by strtol and so still fails the upper bound.
      if (it->second.empty() || *end || v < MIN_INTERVAL_MS || v > MAX_INTERVAL_MS)
        return Error(400, "interval is a number of milliseconds from 100 to 60000");
      interval = int(v);
    }
    Response stream;
    // The function is called after this handler has returned, so it captures the checked
    // interval's stream only through this; the dashboard must outlive its streams.
    stream.stream = EventStream{[this] { return Event{items_.Sample().dump()}; }, std::chrono::milliseconds(interval)};
    return stream;
  }

  // Sent when the progress changed, and every few looks while it did not, until the update ended.
  Response FirmwareProgress(Request&) {
    // Each stream has its own record of what it last sent. The initial serial is the largest
    // value, so the first look differs from an ordinary serial and is sent at once. It is shared
    // through a pointer because the stream's function outlives this call.
    struct Seen {
      uint64_t serial = ~uint64_t(0);
      int looks = 0;
    };
    auto seen = std::make_shared<Seen>();
    Response stream;
    stream.stream = EventStream{[this, seen] {
                                  uint64_t serial = 0;
                                  bool ended = false;
                                  std::string event = firmware_.ProgressEvent(serial, ended);
                                  // looks is raised only while the serial is unchanged: the first
                                  // four such looks return an empty event, the fifth sends the
                                  // progress again. An ended update is sent whatever the count, so
                                  // the closing event is not held back.
                                  if (serial == seen->serial && ++seen->looks < PROGRESS_LOOKS_PER_EVENT && !ended)
                                    return Event{};
                                  seen->serial = serial;
                                  seen->looks = 0;
                                  return Event{event, ended};
                                },
                                PROGRESS_LOOK, true};
    return stream;
  }

  // Read only, so no token: a scraper has none.
  Response Metrics(Request&) { return Response{200, METRICS_TYPE, metrics_.Scrape(), {}, {}}; }

  Response Check(Request& r) { return From(firmware_.Check(std::move(r.body))); }

  Response Update(Request& r) {
    // Held across StartUpdate as well as the test of stopping_, so Drain cannot slip in between
    // and miss an update that is about to start.
    std::lock_guard<std::mutex> hold(starting_);
    if (stopping_) return Error(503, "the server is stopping");
    // Moving the body avoids a second copy of the capsule; the flags are read from the query,
    // which the move does not touch.
    return From(firmware_.StartUpdate(std::move(r.body), QueryFlag(r, "allowReinstall"), QueryFlag(r, "allowOlder")));
  }

  Response SetItem(Request& r) {
    if (firmware_.Updating()) return Error(409, "an update is in progress");
    // With exceptions off, bad JSON comes back as a discarded value. An empty body is read as an
    // empty object, so its error speaks of the missing "value".
    json body = json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return Error(400, "the body is not a JSON object");
    if (!body.contains("value") || !(body["value"].is_string() || body["value"].is_number_integer()))
      return Error(400, "a write needs a \"value\": a number or a text as the command line takes it");
    // Both forms end as text for Set: the number 32 becomes "32", and a string goes on as given.
    // Fractions and units have to come as strings, since only whole numbers are accepted above.
    std::string value = body["value"].is_string() ? body["value"].get<std::string>() : body["value"].dump();
    return From(items_.Set(r.params["key"], value, Operation(Flag(body, "save"), Flag(body, "apply"))));
  }

  Response ImportProfile(Request& r) {
    if (firmware_.Updating()) return Error(409, "an update is in progress");
    // The flags come from the query because the whole body is the profile; SetItem takes them from
    // its JSON body instead.
    return From(items_.ImportProfile(r.body, Operation(QueryFlag(r, "save"), QueryFlag(r, "apply"))));
  }

  Response SetFanSources(Request& r) {
    if (firmware_.Updating()) return Error(409, "an update is in progress");
    json body = json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return Error(400, "the body is not a JSON object");
    if (!body.contains("sources") || !body["sources"].is_array()) return Error(400, "a \"sources\" array is needed");
    std::vector<std::string> sources;
    for (const json& s : body["sources"])
      if (s.is_string()) sources.push_back(s);
    return From(items_.SetFanSources(uint32_t(std::stoul(r.params["fan"])), sources));
  }

 private:
  // The checks every request passes before its route is looked at, on its headers alone: a
  // refused request's body is never read.
  std::optional<Response> Refused(const Request& r) {
    // Exactly one Host header is required, so a missing or repeated one is refused before its
    // value is used.
    if (r.hostHeaders != 1 || !OwnHost(r.Header("host"), port_))
      return Error(403, "this server answers only for its own address");
    std::string origin = r.Header("origin");
    if (!origin.empty() && origin != "http://" + r.Header("host"))
      return Error(403, "requests from other pages are refused");
    if (r.method != "GET" && r.method != "POST") return Error(405, "only GET and POST");
    // Every request that changes the board carries the token printed with the URL.
    if (r.method == "POST" && !SameToken(r.Header("x-kestrel-token"), token_))
      return Error(401, "this request needs the token printed with the dashboard's URL (header X-Kestrel-Token)");
    return std::nullopt;
  }

  // Held by reference: Serve declares all three before the dashboard, so they are destroyed after
  // it.
  BoardItems& items_;
  Firmware& firmware_;
  BoardMetrics& metrics_;
  std::string token_;
  uint16_t port_;
  std::mutex starting_;  // an update starts, or the server stops, not both at once
  // Guarded by starting_; Drain sets it and nothing clears it again.
  bool stopping_ = false;
};

// Every request the dashboard answers, in one list: the first row whose method and pattern match
// answers.
const Route ROUTES[] = {
    {"GET", "/metrics", &Dashboard::Metrics},
    {"GET", "/", &Dashboard::Page, SMALL_BODY, true},
    {"GET", "/{asset}", &Dashboard::Page, SMALL_BODY, true},
    {"GET", "/api/v1", &Dashboard::Endpoints, SMALL_BODY, true},
    {"GET", "/api/v1/items", &Dashboard::Items},
    {"GET", "/api/v1/items/{key}", &Dashboard::Item},
    {"POST", "/api/v1/items/{key}", &Dashboard::SetItem},
    {"GET", "/api/v1/sensors", &Dashboard::Sensors},
    {"GET", "/api/v1/sensors/stream", &Dashboard::SensorStream},
    {"GET", "/api/v1/fans", &Dashboard::Fans},
    {"POST", "/api/v1/fans/{fan:uint}/sources", &Dashboard::SetFanSources},
    {"GET", "/api/v1/profile", &Dashboard::Profile},
    {"POST", "/api/v1/profile", &Dashboard::ImportProfile},
    {"GET", "/api/v1/firmware", &Dashboard::FirmwareStatus},
    {"GET", "/api/v1/firmware/progress", &Dashboard::FirmwareProgress, SMALL_BODY, true},
    {"POST", "/api/v1/firmware/check", &Dashboard::Check, CAPSULE_BODY},
    {"POST", "/api/v1/firmware/update", &Dashboard::Update, CAPSULE_BODY},
};

// Sets r.params only for the row that answers. When no row does, a path known under another method
// gives 405 with the methods it takes, and an unknown path gives 404.
Admission Dashboard::Admit(Request& r) {
  if (std::optional<Response> refused = Refused(r)) return {std::move(refused), 0, {}, false};
  std::string allowed;
  for (const Route& route : ROUTES) {
    std::map<std::string, std::string> params;
    if (!MatchPath(route.pattern, r.path, params)) continue;
    // The search goes on after a wrong method, because a later row may have the same path: a POST
    // to an item passes the GET row first. The method is noted once, even if several rows match.
    if (r.method != route.method) {
      if (allowed.find(route.method) == std::string::npos)
        allowed += (allowed.empty() ? "" : ", ") + std::string(route.method);
      continue;
    }
    r.params = std::move(params);
    auto handler = route.handler;
    return {std::nullopt, route.maxBody, [this, handler](Request& request) { return (this->*handler)(request); },
            route.quick};
  }
  // The slash is part of the prefix, so "/api/v10" is treated as a page and not as part of this
  // API.
  bool api = r.path == API || r.path.rfind(API + "/", 0) == 0;
  Response answer = !allowed.empty() ? Error(405, api ? "this resource takes " + allowed : "the page is read only")
                    : api            ? Error(404, "no resource " + r.path)
                                     : Error(404, "no page " + r.path);
  answer.allow = allowed;
  return {std::move(answer), 0, {}, false};
}

}  // namespace

int Serve(const ServeOptions& options, bool trace) {
  const std::string& listen = options.listen;
  std::string history = options.history;
  // Checked before anything is opened, so a wrong argument ends with the usage status and no side
  // effects.
  if (!IsAddress(listen)) {
    std::fprintf(stderr, "kestrel serve: --listen takes an IP address, not '%s'\nTry 'kestrel serve --help'.\n",
                 listen.c_str());
    return EXIT_USAGE;
  }
  std::string error;
  // The updater's own history unless told otherwise, so that `update history` and the page list
  // the same updates.
  if (history.empty()) {
    std::string directory = update_tool::StateDirectory(error);
    if (directory.empty()) {
      std::fprintf(stderr, "kestrel serve: no history file: %s; name one with --history\n", error.c_str());
      return EXIT_NOT_STARTED;
    }
    history = update_tool::HistoryPath(directory);
  }
  // The port is taken before the catalogue is loaded, so an address already in use is reported
  // without loading the library.
  HttpServer server;
  if (!server.Listen(listen, options.port, error)) {
    std::fprintf(stderr, "kestrel serve: %s\n", error.c_str());
    return EXIT_NOT_STARTED;
  }
  kestrel_tool::Registrar registrar{};
  if (!kestrel_tool::LoadCatalogue(trace, registrar, error)) {
    std::fprintf(stderr, "kestrel: %s\n", error.c_str());
    return EXIT_NO_LIBRARY;
  }
  // The order of these declarations matters: the firmware uses the items' mutex, and the metrics
  // and the dashboard refer to both, so each must be destroyed before what it refers to.
  BoardItems items(registrar);
  Firmware firmware(items.Lock(), history);
  std::string token = NewToken();
  bool anyAddress = listen == "0.0.0.0" || listen == "::";
  std::string host = anyAddress ? "127.0.0.1" : listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
  std::printf("http://%s:%u/?token=%s\n", host.c_str(), unsigned(server.Port()), token.c_str());
  std::printf("kestrel serve: listening on %s port %u%s; Ctrl-C stops\n", listen.c_str(), unsigned(server.Port()),
              listen == "127.0.0.1" ? " (this machine only)" : "");
  // Run blocks until the server stops, so without the flush the URL could stay in the buffer when
  // the output is not a terminal.
  std::fflush(stdout);

  BoardMetrics metrics({items.Library(), items.Items(), items.Lock(), [&items] { items.AdvanceClock(); },
                        [&firmware] { return firmware.Updating(); }, history});
  Dashboard dashboard(items, firmware, metrics, token, server.Port());
  // Returns after SIGINT or SIGTERM, once an update in hand has finished.
  server.Run(dashboard);
  std::fputs("kestrel serve: stopped\n", stderr);
  return EXIT_STOPPED;
}

}  // namespace kestrel_serve
