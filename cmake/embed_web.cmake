# Writes every file of the page (web/) into OUTPUT as one C++ source: a table
# of {path, bytes, content type, ETag}, so the program serves the page with
# nothing beside it.
#
#   cmake -DWEB_DIR=<web/> -DOUTPUT=<file.cpp> -P cmake/embed_web.cmake -- <file>...
#
# The files come as arguments (not a glob here), so that adding or removing
# one changes the command and the build runs it again.

cmake_minimum_required(VERSION 3.25)

# The type each served file is sent as; a file of any other kind fails the
# build rather than go out untyped.
set(type_html "text/html; charset=utf-8")
set(type_css "text/css; charset=utf-8")
set(type_js "text/javascript; charset=utf-8")
set(type_mjs "text/javascript; charset=utf-8")
set(type_json "application/json")
set(type_svg "image/svg+xml")
set(type_png "image/png")
set(type_ico "image/x-icon")
set(type_txt "text/plain; charset=utf-8")

set(files "")
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_dashes)
    list(APPEND files "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()
if(NOT files)
  message(FATAL_ERROR "embed_web: no files given")
endif()
list(SORT files)

set(arrays "")
set(rows "")
set(index 0)
foreach(file IN LISTS files)
  file(RELATIVE_PATH path "${WEB_DIR}" "${file}")
  get_filename_component(extension "${file}" LAST_EXT)
  string(TOLOWER "${extension}" extension)
  string(SUBSTRING "${extension}" 1 -1 extension)
  if(NOT DEFINED type_${extension})
    message(FATAL_ERROR "embed_web: no content type for ${path}; add one for .${extension}")
  endif()
  if(path MATCHES "[\"\\\\{}]")
    message(FATAL_ERROR "embed_web: ${path} has a character the route table cannot hold")
  endif()

  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  # A strong validator: the same bytes always give the same tag.
  file(SHA256 "${file}" hash)
  string(SUBSTRING "${hash}" 0 32 hash)

  string(APPEND arrays "// ${path}\nconst unsigned char file_${index}[] = {\n${bytes}0};\n")
  string(APPEND rows "    {\"${path}\", {reinterpret_cast<const char*>(file_${index}), ${size}}, \"${type_${extension}}\", \"\\\"${hash}\\\"\"},\n")
  math(EXPR index "${index} + 1")
endforeach()

string(CONCAT content
"// Generated from web/ at build time by cmake/embed_web.cmake.\n"
"#include \"app/web_files.hpp\"\n"
"\n"
"namespace qm::app {\n"
"namespace {\n"
"${arrays}"
"const WebFile files[] = {\n"
"${rows}"
"};\n"
"}  // namespace\n"
"\n"
"std::span<const WebFile> web_files() { return files; }\n"
"\n"
"}  // namespace qm::app\n")

file(WRITE "${OUTPUT}" "${content}")
