#include "capture/recorder.hpp"

namespace zarnik::capture {

void ExchangeRecorder::request(std::string_view bytes) {
  requestWriter{x_.get()}.Write(bytes);
  if (auto head = requestHead_.put(bytes)) x_->setRequestHead(std::move(*head));
}

void ExchangeRecorder::response(std::string_view bytes) {
  responseWriter{x_.get()}.Write(bytes);
  if (auto status = responseHead_.put(bytes)) x_->setStatus(*status);
}

}  // namespace zarnik::capture
