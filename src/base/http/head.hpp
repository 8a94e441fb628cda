#pragma once

// Reading a request's head whole before Beast parses it. Beast keeps a field of at most 64 KiB
// and throws on a longer one, while browsers send every cookie of 127.0.0.1 in one field.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "base/http/http.hpp"

namespace zarnik::base::http {

// The longest field line passed to Beast.
inline constexpr std::size_t kFieldLimit = 60 * 1024;

// Reads until `buffer` begins with a whole head of at most kHeadLimit bytes; a longer head is
// bh::error::header_limit.
asio::awaitable<boost::system::error_code> readHead(boost::beast::tcp_stream& stream,
                                                    boost::beast::flat_buffer& buffer);

// Splits a Cookie field longer than kFieldLimit into several Cookie fields between its cookies;
// false when another field is that long, or a cookie alone is.
bool fitFields(boost::beast::flat_buffer& buffer);

}  // namespace zarnik::base::http
