# The libraries of the Windows build (see cmake/mingw-w64-x86_64.cmake), as
# the target quillmere_libraries, and the POSIX sources it leaves out.
#
# Everything is linked statically into one executable that loads only DLLs
# Windows ships. Boost (Asio, Beast, JSON, URL), spdlog and fmt are used
# header-only from the host's headers; SQLite is compiled in from its
# amalgamation; WinHTTP takes OpenSSL's place for outgoing requests.

# The POSIX sources that a `*_windows.cpp` file replaces.
set(QM_POSIX_SOURCES
  files/beneath.cpp
  http/boost_sources.cpp
  net/client.cpp
  platform/files.cpp
  platform/folder_picker.cpp
  platform/home.cpp
  platform/memory.cpp
  platform/process.cpp)

# The cross compiler sees the host's header-only libraries through a folder
# holding only links to them, never /usr/include itself, whose C library and
# system headers are Linux's.
set(QM_HOST_INCLUDE /usr/include CACHE PATH "Where the host's Boost, spdlog and fmt headers live")
set(QM_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
foreach(library boost spdlog fmt)
  if(NOT IS_DIRECTORY ${QM_HOST_INCLUDE}/${library})
    message(FATAL_ERROR "${QM_HOST_INCLUDE}/${library} is missing (scripts/setup windows installs it)")
  endif()
  file(MAKE_DIRECTORY ${QM_HOST_HEADERS})
  file(CREATE_LINK ${QM_HOST_INCLUDE}/${library} ${QM_HOST_HEADERS}/${library} SYMBOLIC)
endforeach()

# SQLite's amalgamation, which scripts/build-windows makes from Debian's
# source package of the SQLite this machine uses.
set(QM_SQLITE_AMALGAMATION "" CACHE PATH "A folder holding sqlite3.c and sqlite3.h")
if(NOT EXISTS ${QM_SQLITE_AMALGAMATION}/sqlite3.c OR NOT EXISTS ${QM_SQLITE_AMALGAMATION}/sqlite3.h)
  message(FATAL_ERROR "QM_SQLITE_AMALGAMATION must name a folder with sqlite3.c and sqlite3.h (scripts/build-windows makes one)")
endif()
enable_language(C)
add_library(quillmere_sqlite STATIC ${QM_SQLITE_AMALGAMATION}/sqlite3.c)
target_include_directories(quillmere_sqlite SYSTEM PUBLIC ${QM_SQLITE_AMALGAMATION})
# Serialized use is the store's own (one connection per thread at a time);
# no extension is ever loaded; double-quoted strings are not identifiers.
target_compile_definitions(quillmere_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
target_compile_options(quillmere_sqlite PRIVATE -w)

find_package(Threads REQUIRED)

add_library(quillmere_libraries INTERFACE)
target_include_directories(quillmere_libraries SYSTEM INTERFACE ${QM_HOST_HEADERS})
target_compile_definitions(quillmere_libraries INTERFACE
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000 WIN32_LEAN_AND_MEAN NOMINMAX)
# Asio and Beast put more sections in one object than the default COFF allows.
target_compile_options(quillmere_libraries INTERFACE -Wa,-mbig-obj)
target_link_libraries(quillmere_libraries INTERFACE
  quillmere_sqlite Threads::Threads winhttp ws2_32 mswsock ole32 uuid shell32 user32 advapi32 bcrypt ntdll)
# A release build carries no symbol table: half the executable's size.
target_link_options(quillmere_libraries INTERFACE -static $<$<CONFIG:Release>:-s>)
