#pragma once
// The dashboard's page, script and style sheet, embedded at build time.
#include <cstddef>

namespace kestrel_serve {

struct PageAsset {
  const char* path;  // as requested: "/", "/app.js", ...
  const char* contentType;
  const unsigned char* bytes;
  size_t size;
};

extern const PageAsset PAGE_ASSETS[];
extern const size_t PAGE_ASSET_COUNT;

}  // namespace kestrel_serve
