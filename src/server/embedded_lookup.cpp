/*
 * Finds a built-in file by its exact URL path and a content type by the path's ending, each by a
 * walk through a constant table.
 */
#include <array>

#include "server/embedded_files.h"

namespace kx7 {
namespace {

struct TypeOfEnding {
  std::string_view ending;
  std::string_view type;
};

constexpr std::array<TypeOfEnding, 9> CONTENT_TYPES{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
}};

}  // namespace

const EmbeddedFile* FindEmbeddedFile(std::string_view path) {
  for (const EmbeddedFile& file : EMBEDDED_FILES) {
    if (path == file.path) return &file;
  }
  return nullptr;
}

std::string_view ContentTypeOf(std::string_view path) {
  // The dot is part of each ending, so ".js" does not match "x.json" and the order of rows does
  // not matter. Case counts: ".PNG" gets the general binary type.
  for (const TypeOfEnding& row : CONTENT_TYPES) {
    if (path.ends_with(row.ending)) return row.type;
  }
  return "application/octet-stream";
}

}  // namespace kx7
