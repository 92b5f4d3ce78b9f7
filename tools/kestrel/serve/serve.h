#pragma once
// kestrel serve: the board's dashboard, a local web page and a JSON API over the same item
// library the other commands use, and over the update library for the firmware page.
#include <cstdint>
#include <string>

namespace kestrel_serve {

constexpr uint16_t DEFAULT_PORT = 8370;

// What the serve command of the tool's command line takes.
struct ServeOptions {
  uint16_t port = DEFAULT_PORT;
  std::string listen = "127.0.0.1";
  std::string history;  // empty: the updater's history
};

// Serves until SIGINT or SIGTERM; with `trace`, the library's trace lines go to standard error.
// Returns the exit status: 0 stopped by a signal, 1 the server could not start (no history file,
// cannot listen), 2 --listen is no address, 3 the library did not load.
int Serve(const ServeOptions& options, bool trace);

}  // namespace kestrel_serve
