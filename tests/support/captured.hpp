#pragma once

// Captured exchanges made from given bytes, for the tests of the request inspector.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <string_view>

#include "capture/exchange.hpp"
#include "capture/recorder.hpp"

namespace zarnik::inspector {

// An exchange whose sides passed as given, finished when `done`; the capture keeps what it
// keeps, and what the heads said is read as they pass.
inline capture::ExchangePtr exchangeOf(std::string_view request, std::string_view response,
                                      bool done = true) {
  capture::ExchangeRecorder record(std::make_shared<capture::Exchange>());
  record.request(request);
  if (!response.empty()) record.response(response);
  if (done) record.exchange()->finish();
  return record.exchange();
}

inline std::string gzip(std::string_view data) {
  z_stream zs{};
  EXPECT_EQ(
      deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace zarnik::inspector
