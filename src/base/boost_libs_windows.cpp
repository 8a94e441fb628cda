// Boost.JSON and Boost.URL, compiled once: the Windows build uses Boost without its libraries.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
