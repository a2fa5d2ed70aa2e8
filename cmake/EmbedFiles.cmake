# Script mode: turns files into a C++ table of the server's built-in files.
#   cmake -DOUTPUT=file.cpp -DLIST=files.txt -P EmbedFiles.cmake
# LIST holds one "URL-PATH|FILE" a line. The table is
# kx7::EMBEDDED_FILES (server/embedded_files.h): path, bytes, size. Each
# file becomes one string literal of \x escapes, 16 bytes a line:
# compilers read a long literal far faster (and in far less memory) than an
# initialiser of as many numbers.
file(STRINGS "${LIST}" entries)
set(body "// Generated from the files of the server's pages; do not edit.\n#include \"server/embedded_files.h\"\n\nnamespace kx7 {\nnamespace {\n")
set(table "")
set(index 0)
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} url)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${entry}" ${start} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
    "\\1\"\n    \"" lines "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" lines "${lines}")
  string(APPEND body "const char FILE_${index}[] =\n    \"${lines}\";\n")
  string(APPEND table "    {\"${url}\", reinterpret_cast<const unsigned char*>(FILE_${index}), ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst std::span<const EmbeddedFile> EMBEDDED_FILES = [] {\n  static const EmbeddedFile files[] = {\n${table}    {\"\", nullptr, 0}};\n  return std::span<const EmbeddedFile>(files, ${index});\n}();\n\n}  // namespace kx7\n")
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
