// Asio's TLS layer over OpenSSL, compiled once; Windows uses SChannel instead.
#include <boost/asio/ssl/impl/src.hpp>
