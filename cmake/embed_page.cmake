# Writes the bytes of INPUT into OUTPUT as a C++ array, so the page ships inside the program.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from web/index.html at build time.\n"
"#include <cstddef>\n"
"#include <string_view>\n"
"namespace qm::app {\n"
"namespace { const unsigned char page_bytes[] = {\n${bytes}0};\n}\n"
"std::string_view page_html() {\n"
"  return {reinterpret_cast<const char*>(page_bytes), ${size}};\n"
"}\n"
"}\n")
