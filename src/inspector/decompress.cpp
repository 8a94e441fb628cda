#include "inspector/decompress.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>

namespace zarnik::inspector {

namespace {

// Where the decoders write: the kept bytes first, then a scratch buffer that is only counted.
class Output {
 public:
  Output(std::size_t keep, std::size_t count) : count_(std::max(keep, count)) {
    out_.bytes.resize(keep);
  }

  // The room for the next bytes; empty once `count` bytes came out.
  std::pair<char*, std::size_t> room() {
    const std::size_t left = count_ - out_.size;
    if (out_.size < out_.bytes.size())
      return {out_.bytes.data() + out_.size, std::min(left, out_.bytes.size() - out_.size)};
    return {scratch_.data(), std::min(left, scratch_.size())};
  }
  void wrote(std::size_t n) { out_.size += n; }
  bool full() const { return out_.size == count_; }

  Decompressed done() && {
    out_.bytes.resize(std::min(out_.size, out_.bytes.size()));
    return std::move(out_);
  }

 private:
  std::size_t count_;
  Decompressed out_;
  std::array<char, 64 * 1024> scratch_{};
};

}  // namespace

// gzip members follow one another until the input ends, turns out broken or enough came out.
std::optional<Decompressed> gunzip(std::string_view in, std::size_t keep, std::size_t count) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  gz_header header{};
  inflateGetHeader(&zs, &header);
  auto output = std::make_unique<Output>(keep, count);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  bool headerRead = false;
  while (!output->full()) {
    const auto [at, room] = output->room();
    zs.next_out = reinterpret_cast<Bytef*>(at);
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    output->wrote(room - zs.avail_out);
    headerRead = headerRead || header.done == 1;
    if (rc == Z_STREAM_END && zs.avail_in > 0) {
      inflateReset(&zs);  // the next member
      continue;
    }
    if (rc != Z_OK) break;
  }
  inflateEnd(&zs);
  if (!headerRead) return std::nullopt;
  return std::move(*output).done();
}

std::optional<Decompressed> unbrotli(std::string_view in, std::size_t keep, std::size_t count) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  auto output = std::make_unique<Output>(keep, count);
  auto nextIn = reinterpret_cast<const std::uint8_t*>(in.data());
  std::size_t availIn = in.size();
  auto rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && !output->full()) {
    const auto [at, room] = output->room();
    auto nextOut = reinterpret_cast<std::uint8_t*>(at);
    std::size_t availOut = room;
    rc =
        BrotliDecoderDecompressStream(state.get(), &availIn, &nextIn, &availOut, &nextOut, nullptr);
    output->wrote(room - availOut);
  }
  auto out = std::move(*output).done();
  // brotli has no header of its own: data is unreadable when nothing of it decodes.
  if (out.size == 0 && rc != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace zarnik::inspector
