/*
 * Runs a TLS client over a TCP socket with SChannel, which works on memory buffers and leaves the
 * socket to this code. Incoming bytes gather in raw_, are decrypted a record at a time into plain_
 * and are handed out from there by readSome. Outgoing bytes are cut into records in out_ and sent
 * with one write. tlsConn at the end ties it together: it sets the deadline, runs the handshake,
 * which also checks the certificate, and gives out the connection only when both succeed.
 */
#define SECURITY_WIN32
#include <windows.h>

#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <vector>

#include "base/await.hpp"
#include "base/format.hpp"
#include "base/win32.hpp"
#include "proto/conn_deadline.hpp"
#include "proto/tls_conn.hpp"

namespace zarnik::proto {

namespace {

using asio::ip::tcp;

// Room for one whole record, which SChannel decrypts only when all of it has arrived; a
// handshake message that needs more is refused.
constexpr std::size_t kRecordRoom = 64 * 1024;

// The system allocates the text, so it is released with LocalFree once `out` holds a copy. System
// messages end in a full stop and a line break, which would spoil a longer message: "Access is
// denied.\r\n" becomes "Access is denied". A code with no text gives "error" and the number.
std::string systemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out =
      n != 0 ? base::win::narrow(std::wstring_view(text, n)) : base::format("error %d", {code});
  if (text != nullptr) LocalFree(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

// A long and an int are both 32 bits wide on Windows, so the cast keeps the status, negative
// values included.
std::error_code securityCode(long status) {
  return {static_cast<int>(status), std::system_category()};
}

// handshake must succeed before readSome or write is used: it creates ctx_, and only at its end
// fills sizes_, from which write takes the size of a record. Reads share raw_ and plain_, and
// writes share out_, so at most one read and one write may be under way at a time.
class SchannelConn : public Conn {
 public:
  explicit SchannelConn(tcp::socket socket) : socket_(std::move(socket)), raw_(kRecordRoom) {
    // Without the option small writes may be delayed but still arrive, so a failure to set it does
    // not matter.
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
  }

  ~SchannelConn() override {
    // The flags tell which handles were really obtained, since a handshake can fail before either
    // exists. The context goes before the credentials it was made from.
    if (haveCtx_) DeleteSecurityContext(&ctx_);
    if (haveCred_) FreeCredentialsHandle(&cred_);
  }
  // A copy would hold the same handles, and both destructors would release them.
  SchannelConn(const SchannelConn&) = delete;
  SchannelConn& operator=(const SchannelConn&) = delete;

  // The handshake and the check of the certificate; the error is the whole message.
  asio::awaitable<base::Error> handshake(const std::string& host) {
    const std::wstring target = base::win::widen(host);
    SCHANNEL_CRED sc{};
    sc.dwVersion = SCHANNEL_CRED_VERSION;
    sc.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // The certificate is checked below, against the system's roots and the host name.
    sc.dwFlags =
        SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION | SCH_USE_STRONG_CRYPTO;
    SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &sc, nullptr, nullptr, &cred_, nullptr);
    if (status != SEC_E_OK) co_return failure(host, status);
    haveCred_ = true;
    // Each round gives SChannel what raw_ holds, sends the token it produces, then finishes, goes
    // round again with leftover bytes, or reads more. The first round has neither context nor
    // input and produces the client's opening message.
    while (true) {
      // The second buffer is for SChannel to fill in: it turns into SECBUFFER_EXTRA when the input
      // held more than was used.
      SecBuffer in[2] = {{static_cast<unsigned long>(rawLen_), SECBUFFER_TOKEN, raw_.data()},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
      unsigned long attrs = 0;
      status = InitializeSecurityContextW(
          &cred_, haveCtx_ ? &ctx_ : nullptr, const_cast<wchar_t*>(target.c_str()), kRequest, 0, 0,
          haveCtx_ ? &inDesc : nullptr, 0, &ctx_, &outDesc, &attrs, nullptr);
      // From the first accepted call on, ctx_ is a live handle: later rounds must pass it back in,
      // and the destructor must delete it.
      if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) haveCtx_ = true;
      if (out[0].pvBuffer != nullptr) {
        // The token is copied and SChannel's buffer released before the wait, so no early return
        // or cancelled write can leak it.
        const std::string token(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
        FreeContextBuffer(out[0].pvBuffer);
        if (!token.empty()) {
          auto [ec, n] = co_await deadline_.limit(
              asio::async_write(socket_, asio::buffer(token), base::kTuple));
          if (ec) co_return ioFailure(host, ec);
        }
      }
      if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
        // Not done for an incomplete message: nothing was used then, and the bytes must stay for
        // the next try. After SEC_E_OK the leftover may already be application data, which
        // readSome finds in raw_.
        keepExtra(in[1]);
        if (status == SEC_E_OK) break;
        if (rawLen_ != 0) continue;
      } else if (status != SEC_E_INCOMPLETE_MESSAGE) {
        co_return failure(host, status);
      }
      if (error_code ec = co_await readRaw()) co_return ioFailure(host, ec);
    }
    // SChannel was told to leave the certificate to the caller, so SEC_E_OK above says nothing
    // about who the peer is; success may be reported only after this check.
    if (base::Error err = verify(host, target)) co_return err;
    status = QueryContextAttributesW(&ctx_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) co_return failure(host, status);
    co_return base::Error{};
  }

  asio::awaitable<IoResult> readSome(asio::mutable_buffer buf) override {
    while (true) {
      // Tested before anything else, so a passed deadline stops a read even when decrypted bytes
      // are waiting.
      if (deadline_.passed()) co_return IoResult{asio::error::timed_out, 0};
      // Decrypted bytes are used up before the next record is touched, because decrypt overwrites
      // plain_. A record of 10000 bytes read through a 4096-byte buffer comes out as 4096, 4096
      // and 1808. A record without data leaves plain_ empty and the loop goes on.
      if (plainAt_ < plain_.size()) {
        const std::size_t n = std::min(buf.size(), plain_.size() - plainAt_);
        std::memcpy(buf.data(), plain_.data() + plainAt_, n);
        plainAt_ += n;
        co_return IoResult{error_code{}, n};
      }
      if (ended_) co_return IoResult{asio::error::eof, 0};
      if (rawLen_ != 0) {
        const SECURITY_STATUS status = decrypt();
        if (status == SEC_E_OK) continue;
        if (status == SEC_I_CONTEXT_EXPIRED) {
          ended_ = true;  // the peer's close_notify
          continue;
        }
        // An incomplete record is no error; it falls through to read more bytes behind those
        // already held.
        if (status != SEC_E_INCOMPLETE_MESSAGE) co_return IoResult{securityCode(status), 0};
      }
      const error_code ec = co_await readRaw();
      if (ec == asio::error::eof && rawLen_ == 0) {
        ended_ = true;  // closed between records, without a close_notify
        continue;
      }
      if (ec) co_return IoResult{ec, 0};
    }
  }

  asio::awaitable<IoResult> write(std::span<const asio::const_buffer> bufs) override {
    if (deadline_.passed()) co_return IoResult{asio::error::timed_out, 0};
    out_.clear();
    std::size_t total = 0;
    for (const auto& b : bufs) {
      const char* data = static_cast<const char*>(b.data());
      for (std::size_t at = 0; at < b.size();) {
        // A record holds at most cbMaximumMessage bytes. If that is 16384, a buffer of 40000 bytes
        // becomes records of 16384, 16384 and 7232. Empty buffers produce no record.
        const std::size_t n = std::min<std::size_t>(b.size() - at, sizes_.cbMaximumMessage);
        if (const SECURITY_STATUS status = encrypt(data + at, n); status != SEC_E_OK) {
          co_return IoResult{securityCode(status), total};
        }
        at += n;
      }
      total += b.size();
    }
    auto [ec, n] =
        co_await deadline_.limit(asio::async_write(socket_, asio::buffer(out_), base::kTuple));
    co_return IoResult{ec, ec ? 0 : total};
  }

  bool closeWrite() override { return false; }  // TLS cannot end one direction and keep the other

  void close() override {
    error_code ignored;
    socket_.close(ignored);
  }

  void setDeadline(Deadline when) override { deadline_.set(when); }

  asio::any_io_executor executor() override { return socket_.get_executor(); }

 private:
  // ISC_REQ_ALLOCATE_MEMORY makes SChannel allocate the tokens itself, which is why handshake
  // starts with a null output buffer and calls FreeContextBuffer.
  static constexpr unsigned long kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                            ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                            ISC_REQ_STREAM;

  base::Error failure(const std::string& host, SECURITY_STATUS status) const {
    return base::Error::fromCode(securityCode(status),
                                 base::format("tls %s: %s", {host, systemMessage(status)}));
  }

  base::Error ioFailure(const std::string& host, error_code ec) const {
    return base::Error::fromCode(ec, base::format("tls %s: %s", {host, ec.message()}));
  }

  // The peer's certificate against the system's roots, for a server of this name.
  base::Error verify(const std::string& host, const std::wstring& target) {
    PCCERT_CONTEXT cert = nullptr;
    if (QueryContextAttributesW(&ctx_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK) {
      return verifyFailure(host, static_cast<unsigned long>(SEC_E_CERT_UNKNOWN));
    }
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    unsigned long result = 0;
    // The certificate's own store holds the others the peer sent, so intermediate certificates can
    // be found there when the chain is built.
    if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr,
                                 &chain)) {
      result = GetLastError();
    } else {
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      ssl.pwszServerName = const_cast<wchar_t*>(target.c_str());
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS status{};
      status.cbSize = sizeof status;
      // The return value tells only whether the check could be run; the verdict on the chain and
      // the name is in status.dwError, where 0 means accepted.
      if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
        result = GetLastError();
      } else {
        result = status.dwError;
      }
      CertFreeCertificateChain(chain);
    }
    CertFreeCertificateContext(cert);
    return result == 0 ? base::Error{} : verifyFailure(host, result);
  }

  // Worded as OpenSSL words it on Linux, so that the page explains it the same way.
  static base::Error verifyFailure(const std::string& host, unsigned long code) {
    return base::Error::fromCode(
        securityCode(static_cast<long>(code)),
        base::format("tls %s: certificate verify failed (%s)", {host, systemMessage(code)}));
  }

  // Keeps the bytes SChannel did not use (they begin the next message) at the front of raw_.
  void keepExtra(const SecBuffer& extra) {
    // SChannel gives the count of unused bytes, which are the last ones in raw_. With rawLen_ at
    // 300 and 40 left over, bytes 260 to 299 move to the front and rawLen_ becomes 40. The two
    // ranges may overlap, hence memmove.
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0) {
      std::memmove(raw_.data(), raw_.data() + rawLen_ - extra.cbBuffer, extra.cbBuffer);
      rawLen_ = extra.cbBuffer;
    } else {
      rawLen_ = 0;
    }
  }

  asio::awaitable<error_code> readRaw() {
    // With no room left the read would have an empty buffer and finish at once with 0 bytes, and
    // the callers would loop without end.
    if (rawLen_ == raw_.size()) co_return asio::error::message_size;
    auto [ec, n] = co_await deadline_.limit(socket_.async_read_some(
        asio::buffer(raw_.data() + rawLen_, raw_.size() - rawLen_), base::kTuple));
    rawLen_ += n;
    co_return ec;
  }

  // Decrypts the first record of raw_ into plain_.
  SECURITY_STATUS decrypt() {
    // DecryptMessage works in place and needs four buffers: it relabels them as header, data,
    // trailer and extra, in the space of raw_ itself.
    SecBuffer bufs[4] = {{static_cast<unsigned long>(rawLen_), SECBUFFER_DATA, raw_.data()},
                         {0, SECBUFFER_EMPTY, nullptr},
                         {0, SECBUFFER_EMPTY, nullptr},
                         {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
    const SECURITY_STATUS status = DecryptMessage(&ctx_, &desc, 0, nullptr);
    // For other statuses, an incomplete record among them, raw_ and rawLen_ stay as they are, so
    // the caller can add bytes and try again.
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED) return status;
    plain_.clear();
    plainAt_ = 0;
    const SecBuffer* extra = nullptr;
    for (const SecBuffer& b : bufs) {
      if (b.BufferType == SECBUFFER_DATA)
        plain_.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      if (b.BufferType == SECBUFFER_EXTRA) extra = &b;
    }
    // Only now may the leftover move to the front: the decrypted bytes lie in raw_ too, and moving
    // earlier would overwrite them before plain_ had its copy.
    if (extra != nullptr) {
      keepExtra(*extra);
    } else {
      rawLen_ = 0;
    }
    return status;
  }

  // Appends one record holding `n` bytes to out_.
  SECURITY_STATUS encrypt(const char* data, std::size_t n) {
    const std::size_t at = out_.size();
    out_.resize(at + sizes_.cbHeader + n + sizes_.cbTrailer);
    // Taken after the resize, which may move the storage.
    char* p = out_.data() + at;
    std::memcpy(p + sizes_.cbHeader, data, n);
    SecBuffer bufs[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, p},
                         {static_cast<unsigned long>(n), SECBUFFER_DATA, p + sizes_.cbHeader},
                         {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, p + sizes_.cbHeader + n},
                         {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
    const SECURITY_STATUS status = EncryptMessage(&ctx_, 0, &desc, 0);
    // The trailer's reserve is an upper limit, and EncryptMessage writes back the length it used.
    // With a header of 5, 100 bytes of data and 16 of 36 trailer bytes used, the record shrinks
    // from 141 to 121 bytes, so the next one follows without a gap.
    out_.resize(at + bufs[0].cbBuffer + bufs[1].cbBuffer + bufs[2].cbBuffer);
    return status;
  }

  tcp::socket socket_;
  ConnDeadline deadline_;
  CredHandle cred_{};
  CtxtHandle ctx_{};
  bool haveCred_ = false;
  bool haveCtx_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::vector<char> raw_;  // bytes from the socket not yet decrypted
  std::size_t rawLen_ = 0;
  std::string plain_;  // the last record's bytes, from plainAt_ on not yet read
  std::size_t plainAt_ = 0;
  std::vector<char> out_;  // the records of one write
  bool ended_ = false;
};

}  // namespace

asio::awaitable<base::Result<ConnPtr>> tlsConn(
    tcp::socket socket, const std::string& host, std::chrono::steady_clock::time_point deadline) {
  auto conn = std::make_shared<SchannelConn>(std::move(socket));
  conn->setDeadline(deadline);
  if (base::Error err = co_await conn->handshake(host)) {
    conn->close();
    co_return err;
  }
  // The caller's deadline covers the handshake alone; the connection is handed over without one.
  conn->setDeadline(std::nullopt);
  co_return ConnPtr(conn);
}

}  // namespace zarnik::proto
