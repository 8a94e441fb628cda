#include "capture/observer.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "capture/framing.hpp"

namespace zarnik::capture {

struct HttpObserver::State {
  // Numbers are consecutive from the front; exchanges leave from the front once done and
  // reported, which happens in order because requests and answers both come in order.
  std::deque<ObservedExchange> exchanges;
  std::uint64_t next = 0;  // the number the next exchange gets
  std::vector<HttpPiece> pieces;
  bool following = true;
  bool gaveUp = false;  // stopped on something it could not follow, not on a protocol switch
  // The exchange that takes every request once kMaxOpen wait for their answers.
  std::optional<std::uint64_t> rest;

  // From the visitor.
  std::optional<MessageFraming<true>> request;  // none between requests
  std::uint64_t requestAt = 0;                  // the exchange request bytes go to
  std::uint64_t requestOffset = 0;
  bool waiting = false;  // the last request asked for a switch: its answer decides what follows
  bool sentWhileWaiting = false;

  // From the service.
  std::optional<MessageFraming<false>> response;  // none between answers
  std::uint64_t answering = 0;                    // the exchange the next answer belongs to
  std::uint64_t responseAt = 0;
  std::uint64_t responseOffset = 0;

  // Once bytes are no longer framed, the first head of an exchange they begin is still read.
  std::optional<FirstHead<true>> lateRequest;
  std::optional<FirstHead<false>> lateResponse;

  void startCall() {
    pieces.clear();
    while (!exchanges.empty() && exchanges.front().done()) exchanges.pop_front();
  }

  ObservedExchange* find(std::uint64_t n) {
    if (exchanges.empty() || n < exchanges.front().number) return nullptr;
    const std::uint64_t i = n - exchanges.front().number;
    return i < exchanges.size() ? &exchanges[i] : nullptr;
  }
  ObservedExchange& at(std::uint64_t n) { return *find(n); }

  std::uint64_t begin() {
    exchanges.push_back(ObservedExchange{.number = next});
    return next++;
  }

  std::size_t open() const {
    return static_cast<std::size_t>(
        std::count_if(exchanges.begin(), exchanges.end(), [](const auto& x) { return !x.done(); }));
  }

  void add(std::uint64_t n, std::size_t size) {
    if (!pieces.empty() && pieces.back().exchange == n && !pieces.back().done) {
      pieces.back().size += size;
    } else {
      pieces.push_back(HttpPiece{.exchange = n, .size = size});
    }
  }

  void addRequest(std::size_t size) {
    auto& x = at(requestAt);
    if (!x.requestBegun) {
      x.requestBegun = true;
      x.requestBegin = requestOffset;
    }
    requestOffset += size;
    add(requestAt, size);
  }

  void addResponse(std::size_t size) {
    auto& x = at(responseAt);
    if (!x.responseBegun) {
      x.responseBegun = true;
      x.responseBegin = responseOffset;
    }
    responseOffset += size;
    add(responseAt, size);
  }

  void reportIfDone(std::uint64_t n) {
    if (!at(n).done()) return;
    if (!pieces.empty() && pieces.back().exchange == n) {
      pieces.back().done = true;
    } else {
      pieces.push_back(HttpPiece{.exchange = n, .done = true});
    }
  }

  // From here on each direction stays in its exchange; one that is between messages goes to
  // the last exchange, or to a new one when the last is whole already.
  void stop(bool cannotFollow) {
    following = false;
    gaveUp = cannotFollow;
    const bool requestIdle = !request && !waiting;
    const bool responseIdle = !response;
    if (!requestIdle && !responseIdle) return;
    const ObservedExchange* last = next == 0 ? nullptr : find(next - 1);
    if (!last || last->done()) begin();
    if (requestIdle) requestAt = next - 1;
    if (responseIdle) responseAt = next - 1;
  }

  void requestUnframed(std::string_view bytes) {
    auto& x = at(requestAt);
    if (gaveUp) x.unsplit = true;
    if (!x.requestBegun) lateRequest.emplace();
    if (lateRequest) {
      if (auto head = lateRequest->put(bytes)) x.request = std::move(*head);
    }
    addRequest(bytes.size());
  }

  void responseUnframed(std::string_view bytes) {
    auto& x = at(responseAt);
    if (!x.responseBegun) lateResponse.emplace();
    if (lateResponse) {
      if (auto status = lateResponse->put(bytes)) x.firstStatus = *status;
    }
    addResponse(bytes.size());
  }

  std::size_t requestStep(std::string_view bytes);
  std::size_t responseStep(std::string_view bytes);
  void endAnswer();
};

std::size_t HttpObserver::State::requestStep(std::string_view bytes) {
  if (!following || waiting) {
    if (waiting) sentWhileWaiting = true;
    requestUnframed(bytes);
    return bytes.size();
  }
  if (!request) {
    if (!rest && open() >= kMaxOpen) {
      rest = begin();
      at(*rest).unsplit = true;
    }
    if (!rest) {
      requestAt = begin();
    } else if (at(requestAt = *rest).requestBegun) {
      ++at(*rest).moreRequests;
    }
    request.emplace();
  }
  const std::size_t n = request->put(bytes);
  addRequest(n);
  auto& x = at(requestAt);
  if (request->headDone() && x.request.method.empty()) x.request = request->requestHead();
  if (request->failed()) {
    x.unsplit = true;
    stop(true);
  } else if (request->ended() && rest) {
    request.reset();
  } else if (request->ended()) {
    x.requestEnded = true;
    x.requestEnd = requestOffset;
    // An answer that came already was no switch, or splitting would have stopped.
    waiting = request->asksSwitch() && !x.responseEnded;
    request.reset();
    reportIfDone(requestAt);
  }
  return n;
}

std::size_t HttpObserver::State::responseStep(std::string_view bytes) {
  // The answers to the requests past the bound are not told apart, like those requests.
  const bool toRest = following && !response && rest && answering == *rest;
  if (toRest) responseAt = *rest;
  if (!following || toRest) {
    responseUnframed(bytes);
    return bytes.size();
  }
  if (!response) {
    if (answering >= next) {  // an answer to no request
      responseAt = begin();
      stop(true);
      return 0;
    }
    responseAt = answering;
    response.emplace(at(responseAt).request.method == "HEAD");
  }
  const std::size_t n = response->put(bytes);
  addResponse(n);
  auto& x = at(responseAt);
  const int status = response->status();
  if (response->headDone() && !x.firstStatus) x.firstStatus = status;
  const bool switched = response->headDone() &&
                        (status == 101 || (x.request.method == "CONNECT" && status / 100 == 2));
  if (switched) {
    x.status = status;
    stop(false);
  } else if (response->failed()) {
    stop(true);
  } else if (response->ended()) {
    endAnswer();
  }
  return n;
}

void HttpObserver::State::endAnswer() {
  const int status = response->status();
  response.reset();
  if (status / 100 == 1) return;  // interim: the final answer follows for the same request
  const std::uint64_t n = responseAt;
  auto& x = at(n);
  x.status = status;
  x.responseEnded = true;
  x.responseEnd = responseOffset;
  ++answering;
  if (waiting && requestAt == n) {
    waiting = false;
    // What the visitor sent meanwhile went to this exchange; nothing after it can be split.
    if (sentWhileWaiting) {
      x.unsplit = true;
      stop(true);
    }
  }
  reportIfDone(n);
}

HttpObserver::HttpObserver() : s_(std::make_unique<State>()) {}
HttpObserver::~HttpObserver() = default;
HttpObserver::HttpObserver(HttpObserver&&) noexcept = default;
HttpObserver& HttpObserver::operator=(HttpObserver&&) noexcept = default;

std::span<const HttpPiece> HttpObserver::request(std::string_view bytes) {
  s_->startCall();
  while (!bytes.empty()) bytes.remove_prefix(s_->requestStep(bytes));
  return s_->pieces;
}

std::span<const HttpPiece> HttpObserver::response(std::string_view bytes) {
  s_->startCall();
  while (!bytes.empty()) bytes.remove_prefix(s_->responseStep(bytes));
  return s_->pieces;
}

std::span<const HttpPiece> HttpObserver::responseClosed() {
  s_->startCall();
  if (s_->following && s_->response) {
    s_->response->close();
    if (s_->response->ended()) s_->endAnswer();
  }
  return s_->pieces;
}

const ObservedExchange* HttpObserver::exchange(std::uint64_t number) const {
  return s_->find(number);
}

bool HttpObserver::following() const {
  return s_->following;
}

}  // namespace zarnik::capture
