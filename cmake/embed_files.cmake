# Writes files into OUTPUT as one C++ source: a table of text::EmbeddedFile
# ({path, bytes, content type, ETag, gzip}), so the program carries them with
# nothing beside it. The page (web/ and the bundle of its packages) and the
# site scaffolder's templates are both compiled in this way.
#
#   cmake -DROOTS=<dir;dir> -DOUTPUT=<file.cpp> -DNAMESPACE=<qm::app>
#         -DFUNCTION=<web_files> [-DGLOB_ROOT=<dir>] [-DGZIP=OFF]
#         -P cmake/embed_files.cmake -- <file>...
#
# GLOB_ROOT adds every file under that folder as found when the script runs,
# for output whose names the build cannot know beforehand (the bundle's
# chunks). GZIP=OFF leaves the gzipped forms out, for files never sent as
# they are.
#
# Each file's path in the table is relative to the first root that holds it.
# The files come as arguments (not a glob here), so that adding or removing
# one changes the command and the build runs it again.

cmake_minimum_required(VERSION 3.25)

foreach(parameter ROOTS OUTPUT NAMESPACE FUNCTION)
  if(NOT DEFINED ${parameter} OR "${${parameter}}" STREQUAL "")
    message(FATAL_ERROR "embed_files: -D${parameter}= is required")
  endif()
endforeach()

# The type each file is sent as; a file of any other kind fails the build
# rather than go out untyped. Text kinds are also kept gzipped.
set(type_html "text/html; charset=utf-8")
set(type_css "text/css; charset=utf-8")
set(type_js "text/javascript; charset=utf-8")
set(type_mjs "text/javascript; charset=utf-8")
set(type_json "application/json")
set(type_svg "image/svg+xml")
set(type_png "image/png")
set(type_ico "image/x-icon")
set(type_txt "text/plain; charset=utf-8")
set(compressible html css js mjs json svg txt)
if(DEFINED GZIP AND NOT GZIP)
  set(compressible "")
endif()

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
if(DEFINED GLOB_ROOT)
  file(GLOB_RECURSE found LIST_DIRECTORIES FALSE "${GLOB_ROOT}/*")
  list(APPEND files ${found})
endif()
if(NOT files)
  message(FATAL_ERROR "embed_files: no files given")
endif()

# `file` as a C array named `name`, with its size in `size_out`. With
# GZIP_STAMP, the gzip header's time of packing (bytes 4 to 7) is zeroed, so
# that the same bytes always give the same program.
function(byte_array file name size_out)
  file(READ "${file}" hex HEX)
  if(ARGV3 STREQUAL "GZIP_STAMP")
    string(SUBSTRING "${hex}" 0 8 head)
    string(SUBSTRING "${hex}" 16 -1 tail)
    set(hex "${head}00000000${tail}")
  endif()
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(array "const unsigned char ${name}[] = {\n${bytes}0};\n" PARENT_SCOPE)
  set(${size_out} ${size} PARENT_SCOPE)
endfunction()

set(scratch "${OUTPUT}.gz.d")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}")

set(paths "")
foreach(file IN LISTS files)
  unset(path)
  foreach(root IN LISTS ROOTS)
    string(REGEX REPLACE "/+$" "" root "${root}")
    string(FIND "${file}" "${root}/" at)
    if(at EQUAL 0)
      file(RELATIVE_PATH path "${root}" "${file}")
      break()
    endif()
  endforeach()
  if(NOT DEFINED path)
    message(FATAL_ERROR "embed_files: ${file} is under none of ${ROOTS}")
  endif()
  if(DEFINED file_of_${path})
    message(FATAL_ERROR "embed_files: ${path} is in more than one of ${ROOTS}")
  endif()
  set(file_of_${path} "${file}")
  list(APPEND paths "${path}")
endforeach()
list(SORT paths)

set(arrays "")
set(rows "")
set(index 0)
foreach(path IN LISTS paths)
  set(file "${file_of_${path}}")
  get_filename_component(extension "${file}" LAST_EXT)
  string(TOLOWER "${extension}" extension)
  string(SUBSTRING "${extension}" 1 -1 extension)
  if(NOT DEFINED type_${extension})
    message(FATAL_ERROR "embed_files: no content type for ${path}; add one for .${extension}")
  endif()
  if(path MATCHES "[\"\\\\{}]")
    message(FATAL_ERROR "embed_files: ${path} has a character the table cannot hold")
  endif()

  byte_array("${file}" file_${index} size)
  string(APPEND arrays "// ${path}\n${array}")
  # A strong validator: the same bytes always give the same tag.
  file(SHA256 "${file}" hash)
  string(SUBSTRING "${hash}" 0 32 hash)

  # The gzipped form, kept only where it saves something.
  set(gzip "{}")
  if(extension IN_LIST compressible)
    set(packed "${scratch}/${index}.gz")
    file(ARCHIVE_CREATE OUTPUT "${packed}" PATHS "${file}" FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
    file(SIZE "${packed}" packed_size)
    if(packed_size LESS size)
      byte_array("${packed}" gzip_${index} packed_size GZIP_STAMP)
      string(APPEND arrays "${array}")
      set(gzip "{reinterpret_cast<const char*>(gzip_${index}), ${packed_size}}")
    endif()
  endif()

  string(APPEND rows "    {\"${path}\", {reinterpret_cast<const char*>(file_${index}), ${size}}, \"${type_${extension}}\", \"\\\"${hash}\\\"\", ${gzip}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(REMOVE_RECURSE "${scratch}")

string(CONCAT content
"// Generated at build time by cmake/embed_files.cmake.\n"
"#include <span>\n"
"\n"
"#include \"text/embedded_files.hpp\"\n"
"\n"
"namespace ${NAMESPACE} {\n"
"namespace {\n"
"${arrays}"
"const text::EmbeddedFile files[] = {\n"
"${rows}"
"};\n"
"}  // namespace\n"
"\n"
"std::span<const text::EmbeddedFile> ${FUNCTION}() { return files; }\n"
"\n"
"}  // namespace ${NAMESPACE}\n")

file(WRITE "${OUTPUT}" "${content}")
