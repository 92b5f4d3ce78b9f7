#pragma once
// kestrel serve: the board's dashboard, a local web page and a JSON API over the same item
// library the other commands use, and over the update library for the firmware page.

namespace kestrel_serve {

// argv[0] is "serve". Returns the exit status: 0 stopped by a signal, 1 the server could not
// listen, 2 bad usage, 3 the library did not load.
int Main(int argc, char** argv);

}  // namespace kestrel_serve
