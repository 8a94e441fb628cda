/*
 * Writes each chunk to the exchange first, then feeds it to that side's head reader until a head
 * or status comes out.
 */
#include "capture/recorder.hpp"

namespace zarnik::capture {

void ExchangeRecorder::request(std::string_view bytes) {
  RequestWriter{x_.get()}.write(bytes);
  if (auto head = requestHead_.put(bytes)) x_->setRequestHead(std::move(*head));
}

void ExchangeRecorder::response(std::string_view bytes) {
  ResponseWriter{x_.get()}.write(bytes);
  if (auto status = responseHead_.put(bytes)) x_->setStatus(*status);
}

}  // namespace zarnik::capture
