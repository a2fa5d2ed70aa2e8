// The server's built-in files: the browser pages (src/server/web/), the
// front-panel pictures and icons, and the OpenAPI document, turned into a
// table at build time (cmake/EmbedFiles.cmake), so the installed server
// needs no folder of its own and serves exactly what it was built with.
//
// Threading: constant data.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kx7 {

struct EmbeddedFile {
  const char* path;  // the URL path: "/static/app.js", "/api/v1/openapi.json"
  const unsigned char* data;
  std::size_t size;
};

extern const std::span<const EmbeddedFile> EMBEDDED_FILES;

// The file at URL path `path`, or null.
const EmbeddedFile* FindEmbeddedFile(std::string_view path);
// The Content-Type of a path by its ending.
std::string_view ContentTypeOf(std::string_view path);

}  // namespace kx7
