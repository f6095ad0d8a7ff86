// Asio and Beast, and Boost.JSON and Boost.URL, which the POSIX build links
// as libraries, are compiled once, here, for the whole Windows program.
// Outgoing TLS is the system's (WinHTTP), so Asio's TLS layer is left out.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
