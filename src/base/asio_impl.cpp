// The one translation unit that compiles Asio and Beast (Asio's OpenSSL layer has its own).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
