/*
 * Pumps bytes one way until the source ends or an operation fails, then closes both connections or
 * passes the end on. Without a destination it just drains the source.
 */
#include "proto/copy.hpp"

namespace zarnik::proto {

namespace {

void closeBoth(const ConnPtr& dst, const ConnPtr& src) {
  if (dst) dst->close();
  src->close();
}

// Where the source ended cleanly and the policy lets the other direction go on.
void passEndOn(const ConnPtr& dst) {
  if (dst && !dst->closeWrite()) dst->close();
}

}  // namespace

void CopyBuffer::filled(std::size_t n) {
  // Grows only after a read that filled the whole buffer. The old contents are not carried over,
  // so the bytes must have been used before this is called.
  if (n < size_ || size_ >= kMaximum) return;
  size_ *= 2;
  data_.reset(new char[size_]);
}

asio::awaitable<IoResult> copy(ConnPtr dst, ConnPtr src, CopyEnd end, CopyHook seen) {
  CopyBuffer buf;
  std::size_t copied = 0;
  error_code failed;
  for (;;) {
    auto [rec, n] = co_await src->readSome(buf.space());
    if (n > 0) {
      if (seen) seen({buf.data(), n});
      if (!dst) {
        copied += n;
      } else {
        auto [wec, written] = co_await dst->write(asio::buffer(buf.data(), n));
        copied += written;
        failed = wec;
        if (failed) break;
      }
      buf.filled(n);
    }
    if (rec) {
      // End of data is the normal finish and not reported as a failure.
      if (rec != asio::error::eof) failed = rec;
      break;
    }
  }
  if (failed || end == CopyEnd::closeBoth) {
    closeBoth(dst, src);
  } else {
    passEndOn(dst);
  }
  co_return IoResult{failed, copied};
}

}  // namespace zarnik::proto
