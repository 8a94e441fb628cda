#pragma once

#include <cstddef>
#include <cstdint>

namespace zarnik::proto::mux {

// Keeps a few full-size chunks of the session's receive buffers for reuse, so that a busy
// stream allocates nothing in steady state.
class ChunkPool {
 public:
  static constexpr std::uint32_t kChunkSize = 64 * 1024;

  ChunkPool() = default;
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;
  ~ChunkPool();

  void* take();
  void give(void* chunk);

 private:
  static constexpr int kKeep = 8;
  void* free_[kKeep] = {};
  int count_ = 0;
};

// The bytes received on one stream and not yet read: a list of chunks that grows with the data
// and gives every chunk back as soon as it is read, so an idle stream holds no memory.
class RecvBuffer {
 public:
  RecvBuffer() = default;
  RecvBuffer(const RecvBuffer&) = delete;
  RecvBuffer& operator=(const RecvBuffer&) = delete;
  ~RecvBuffer();

  std::size_t size() const { return size_; }
  void append(const unsigned char* data, std::size_t n, ChunkPool& pool);
  // Copies up to n bytes into out and drops them from the buffer.
  std::size_t consume(unsigned char* out, std::size_t n, ChunkPool& pool);
  void clear(ChunkPool& pool);

 private:
  struct Chunk {
    Chunk* next;
    std::uint32_t cap;
    std::uint32_t begin;
    std::uint32_t end;
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
  };

  Chunk* newChunk(std::size_t want, ChunkPool& pool);
  static void freeChunk(Chunk* c, ChunkPool& pool);

  Chunk* head_ = nullptr;
  Chunk* tail_ = nullptr;
  std::size_t size_ = 0;
  // Chunks are freed only by consume and clear, which need the pool; a buffer destroyed with
  // data still in it frees its chunks directly.
};

}  // namespace zarnik::proto::mux
