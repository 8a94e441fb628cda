#pragma once

// Inside of a multiplexed session, shared by the session and its streams. Everything runs on
// the network thread: a reader task decodes frames into the streams' buffers, a writer task
// drains the one send queue, a keep-alive task pings; streams only queue frames.

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "proto/mux/frame.hpp"
#include "proto/mux/recv_buffer.hpp"
#include "proto/mux/session.hpp"
#include "proto/mux/wait.hpp"

namespace zarnik::proto::mux {

using Clock = std::chrono::steady_clock;

class Stream;
class SessionCore;

// One frame submitted by a task that waits until it reaches the connection; lives in that
// task's frame.
struct Submission : Waiter {
  Clock::time_point start = Clock::now();
  error_code result;
  bool reserved = false;  // holds a place in the queue, not yet filled
  int entry = -1;         // its place in the queue while it waits to be written
  bool finished = false;  // result is final
};

// A place in the send queue.
struct Entry {
  HeaderBytes header{};
  // Payload borrowed from the waiting submitter: `length` bytes from `offset` into bufs.
  const asio::const_buffer* bufs = nullptr;
  std::size_t nbufs = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
  // The payload, copied once its submitter stopped waiting for it.
  std::vector<unsigned char> owned;
  bool useOwned = false;
  std::size_t sent = 0;  // bytes of header and payload already handed to the writer
  Submission* sub = nullptr;
  Clock::time_point start;

  std::size_t total() const { return kHeaderSize + length; }
};

enum class StreamState : std::uint8_t {
  synSent,
  synReceived,
  established,
  localClose,
  remoteClose,
  closed,
  reset,
};

class Stream : public Conn, public std::enable_shared_from_this<Stream> {
 public:
  Stream(std::shared_ptr<SessionCore> session, std::uint32_t id, StreamState state);
  ~Stream() override;

  asio::awaitable<IoResult> readSome(asio::mutable_buffer buf) override;
  asio::awaitable<IoResult> write(std::span<const asio::const_buffer> bufs) override;
  using Conn::write;
  bool closeWrite() override { return false; }
  void close() override;
  void setDeadline(Deadline when) override;
  asio::any_io_executor executor() override;

  std::uint32_t id() const { return id_; }
  StreamState state() const { return state_; }
  std::uint32_t recvWindow() const { return recvWindow_; }

  // Called by the session.
  void startOpen();  // SYN owed, open timer running
  void acknowledgeAccept();
  void onAck();
  bool onFin();  // false: protocol error
  void onRst();
  void onWindowUpdate(std::uint32_t n);
  void onData(const unsigned char* p, std::size_t n);
  void onSessionEnd();
  // The header of a window update carrying what this end owes, and the window it grants.
  FrameHeader takeWindowUpdate(std::uint16_t extraFlags);

 private:
  friend class SessionCore;

  error_code writeError() const;
  std::uint16_t takeFlags();
  void maybeSendWindowUpdate();
  void forget(StreamState final);
  void expireDeadline(std::uint64_t generation);
  void stopOpenTimer();
  void wakeAll();

  std::shared_ptr<SessionCore> session_;
  std::uint32_t id_;
  StreamState state_;
  std::uint16_t owedFlags_ = 0;
  bool awaitingAck_ = false;  // holds one of the places of opened streams awaiting their ACK
  bool writing_ = false;
  bool deadlinePassed_ = false;
  std::uint32_t recvWindow_ = kInitialStreamWindow;
  std::uint64_t sendWindow_ = kInitialStreamWindow;
  std::uint64_t deadlineGeneration_ = 0;
  RecvBuffer buffer_;
  WaitQueue readers_;
  // The buffer of a reader waiting on an empty stream: data goes straight into it.
  struct DirectRead {
    unsigned char* p;
    std::size_t cap;
    std::size_t got = 0;
  };
  DirectRead* direct_ = nullptr;
  WaitQueue writers_;  // waiting for window or for the stream's write turn
  Submission* pending_ = nullptr;
  std::unique_ptr<asio::steady_timer> openTimer_;
  std::unique_ptr<asio::steady_timer> closeTimer_;
  std::unique_ptr<asio::steady_timer> deadlineTimer_;
};

class SessionCore : public Session, public std::enable_shared_from_this<SessionCore> {
 public:
  SessionCore(ConnPtr conn, const MuxConfig& config, bool client);
  ~SessionCore() override;

  void start();

  asio::awaitable<base::Result<ConnPtr>> open() override;
  asio::awaitable<base::Result<ConnPtr>> accept() override;
  asio::awaitable<base::Error> goAway(std::uint32_t code) override;
  void close() override { end(errSessionEnded); }
  asio::awaitable<void> wait() override;
  bool ended() const override { return ended_; }
  base::Error endReason() const override { return endReason_; }
  std::size_t streamCount() const override { return streams_.size(); }

  const MuxConfig& config() const { return config_; }
  const asio::any_io_executor& ex() const { return ex_; }
  ChunkPool& pool() { return pool_; }

  // Sending, for streams and the session's own tasks.
  // Takes a place in the queue, waiting while it is full.
  asio::awaitable<error_code> reserve(Submission& sub);
  void release(Submission& sub);
  // Fills the reserved place; the payload stays borrowed until the frame is written.
  void enqueue(Submission& sub, const FrameHeader& h, std::span<const asio::const_buffer> payload,
               std::size_t offset);
  asio::awaitable<error_code> written(Submission& sub);
  // Stops waiting for a submitted frame; the frame itself stays queued.
  void abandon(Submission& sub, error_code why);
  // A frame nobody waits for: a ping answer, an RST, a FIN or a window update.
  void post(const FrameHeader& h);
  // Submits a frame without payload and waits until it is written.
  asio::awaitable<error_code> send(const FrameHeader& h);

  void forget(std::uint32_t id, const Stream* stream);
  void openSettled();  // an opened stream got its answer or ended
  void end(base::Error reason);

 private:
  static constexpr std::size_t kQueueLimit = 64;
  // One place beyond the limit for the go-away that precedes a protocol-error end.
  static constexpr std::size_t kRing = kQueueLimit + 1;
  static constexpr std::size_t kReadBuffer = 256 * 1024;
  static constexpr std::size_t kWriteBatch = 256 * 1024;
  // Droppable frames that may wait for a place; beyond this they are dropped at once.
  static constexpr std::size_t kOverflowLimit = 4096;

  struct Pending {
    HeaderBytes header;
    Clock::time_point start;
    // Ping answers and RSTs may be lost; a window update, an ACK or a FIN never is, or its
    // stream would wait for it for good.
    bool droppable;
  };

  asio::awaitable<void> readLoop();
  asio::awaitable<void> writeLoop();
  asio::awaitable<void> keepAliveLoop();
  asio::awaitable<error_code> fill();
  // Handles a data or window-update header; the returned stream takes the payload.
  std::shared_ptr<Stream> onStreamFrame(const FrameHeader& h, bool& protocolError);
  void onPing(const FrameHeader& h);
  asio::awaitable<void> failProtocol();

  Entry& slot(std::size_t i) { return ring_[(ringHead_ + i) % kRing]; }
  std::size_t used() const { return ringCount_ + reserved_; }
  void pushEntry(const HeaderBytes& header, Submission* sub, Clock::time_point start);
  void admit();
  void detach(Entry& e);
  void copyOut(Entry& e, std::size_t n);
  void armWatchdog(Clock::time_point at);
  void onWatchdog();
  void resetEntry(Entry& e);

  ConnPtr conn_;
  MuxConfig config_;
  asio::any_io_executor ex_;
  bool ended_ = false;
  base::Error endReason_;
  bool localGoAway_ = false;
  bool remoteGoAway_ = false;
  std::uint32_t nextId_;

  std::unordered_map<std::uint32_t, std::shared_ptr<Stream>> streams_;
  std::deque<std::shared_ptr<Stream>> acceptQueue_;
  std::uint32_t opening_ = 0;  // opened streams awaiting their ACK
  WaitQueue openers_;
  WaitQueue acceptors_;
  WaitQueue endWaiters_;
  ChunkPool pool_;

  // Receiving.
  std::vector<unsigned char> rbuf_;
  std::size_t rbegin_ = 0;
  std::size_t rend_ = 0;

  // Sending.
  std::array<Entry, kRing> ring_;
  std::size_t ringHead_ = 0;
  std::size_t ringCount_ = 0;
  std::size_t reserved_ = 0;
  std::deque<Pending> overflow_;
  WaitQueue spaceWaiters_;  // Submissions waiting for a place
  WaitQueue writtenWaiters_;
  WaitQueue writerIdle_;
  std::unique_ptr<unsigned char[]> staging_;
  std::size_t staged_ = 0;
  asio::steady_timer watchdog_;
  std::optional<Clock::time_point> watchdogAt_;

  // Keep-alive.
  asio::steady_timer keepAliveTimer_;
  std::optional<std::uint32_t> pingOutstanding_;
  bool pingAnswered_ = false;
};

}  // namespace zarnik::proto::mux
