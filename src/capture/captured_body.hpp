#pragma once

// A Beast body for messages read from bytes that passed by: kept as they come, or only read.
// Beast's stock bodies reserve the length a head announces, which would ask for as much memory
// as a visitor cares to write.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <string>

namespace zarnik::capture {

struct CapturedBody {
  struct value_type {
    std::string bytes;
    bool keep = true;  // false: the body is read past and dropped
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, boost::beast::error_code& ec) {
      ec = {};
      const std::size_t n = boost::asio::buffer_size(buffers);
      if (!body_.keep) return n;
      const std::size_t at = body_.bytes.size();
      body_.bytes.resize(at + n);
      return boost::asio::buffer_copy(boost::asio::buffer(body_.bytes.data() + at, n), buffers);
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace zarnik::capture
