/*
 * Keeps received bytes in a linked list of chunks. append fills the last chunk and links a new one
 * when it is full, while consume reads from the first and frees it once drained. An append of zero
 * bytes links nothing, so a linked chunk holds at least one unread byte. Full-size chunks pass
 * through the pool and smaller ones go straight to the heap.
 */
#include "proto/mux/recv_buffer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace zarnik::proto::mux {

namespace {

constexpr std::size_t kSmallest = 512;
// From this size on a chunk is a full pooled chunk.
constexpr std::size_t kPooledFrom = 16 * 1024;

}  // namespace

ChunkPool::~ChunkPool() {
  for (int i = 0; i < count_; ++i) ::operator delete(free_[i]);
}

void* ChunkPool::take() {
  if (count_ > 0) return free_[--count_];
  return nullptr;
}

void ChunkPool::give(void* chunk) {
  if (count_ < kKeep) {
    free_[count_++] = chunk;
  } else {
    ::operator delete(chunk);
  }
}

RecvBuffer::~RecvBuffer() {
  while (head_) {
    Chunk* next = head_->next;
    ::operator delete(head_);
    head_ = next;
  }
}

RecvBuffer::Chunk* RecvBuffer::newChunk(std::size_t want, ChunkPool& pool) {
  // Small frames get small chunks that double as data keeps coming, so many streams with a
  // little data each stay cheap, while bulk data uses pooled full-size chunks.
  if (tail_) want = std::max<std::size_t>(want, std::size_t{tail_->cap} * 2);
  std::size_t cap;
  void* mem = nullptr;
  // For 700 bytes into an empty buffer the capacity is 1024; the next chunk at least doubles that
  // to 2048, and a want of 16384 or more jumps to a full 64 KiB chunk.
  if (want >= kPooledFrom) {
    cap = ChunkPool::kChunkSize;
    mem = pool.take();
  } else {
    cap = std::max(kSmallest, std::bit_ceil(want));
  }
  if (!mem) mem = ::operator new(sizeof(Chunk) + cap);
  auto* c = new (mem) Chunk{nullptr, static_cast<std::uint32_t>(cap), 0, 0};
  return c;
}

void RecvBuffer::freeChunk(Chunk* c, ChunkPool& pool) {
  // Rounding up in newChunk gives at most 16 KiB, so this capacity marks a chunk whose memory fits
  // the pool.
  if (c->cap == ChunkPool::kChunkSize) {
    pool.give(c);
  } else {
    ::operator delete(c);
  }
}

void RecvBuffer::append(const unsigned char* data, std::size_t n, ChunkPool& pool) {
  size_ += n;
  while (n > 0) {
    if (!tail_ || tail_->end == tail_->cap) {
      Chunk* c = newChunk(n, pool);
      (tail_ ? tail_->next : head_) = c;
      tail_ = c;
    }
    const std::size_t take = std::min<std::size_t>(n, tail_->cap - tail_->end);
    std::memcpy(tail_->data() + tail_->end, data, take);
    tail_->end += static_cast<std::uint32_t>(take);
    data += take;
    n -= take;
  }
}

std::size_t RecvBuffer::consume(unsigned char* out, std::size_t n, ChunkPool& pool) {
  std::size_t done = 0;
  while (done < n && head_) {
    const std::size_t take = std::min<std::size_t>(n - done, head_->end - head_->begin);
    std::memcpy(out + done, head_->data() + head_->begin, take);
    head_->begin += static_cast<std::uint32_t>(take);
    done += take;
    if (head_->begin == head_->end) {
      Chunk* next = head_->next;
      freeChunk(head_, pool);
      head_ = next;
      // Without this, the next append would write into the chunk just freed.
      if (!head_) tail_ = nullptr;
    }
  }
  size_ -= done;
  return done;
}

void RecvBuffer::clear(ChunkPool& pool) {
  while (head_) {
    Chunk* next = head_->next;
    freeChunk(head_, pool);
    head_ = next;
  }
  tail_ = nullptr;
  size_ = 0;
}

}  // namespace zarnik::proto::mux
