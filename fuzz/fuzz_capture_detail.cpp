// Arbitrary captured bytes through the request list's summary, the exchange detail (with the
// messages of an upgraded one), the archive export and the head search.
// Input: request bytes, a 0xFF 0x00 separator, response bytes; the first byte picks options.
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "inspector/detail.hpp"
#include "inspector/captured_message.hpp"
#include "inspector/har.hpp"
#include "inspector/search.hpp"
#include "inspector/request_list.hpp"
#include "base/json.hpp"
#include "capture/recorder.hpp"

using namespace zarnik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view request = input;
  std::string_view response;
  if (const auto sep = input.find(std::string_view("\xff\x00", 2)); sep != std::string_view::npos) {
    request = input.substr(0, sep);
    response = input.substr(sep + 2);
  }

  inspector::RequestList list;
  auto x = std::make_shared<capture::Exchange>();
  capture::ExchangeRecorder record(x);
  record.request(request);
  // Sizes beyond what was kept, as for a capture cut short.
  if (options & 1) record.request("tail");
  record.response(response);
  if (options & 2) record.response("tail");
  if (options & 4) x->finish();
  const auto id = list.add("t", "127.0.0.1:1", x, false);

  for (const auto& s : list.summaries()) base::encodeAPI(toJSON(s));
  if (auto r = list.get(id)) base::encodeAPI(toJSON((*r)->detail()));
  inspector::har(list.records(), [](const std::string&) { return std::string("https://x.test/"); });
  inspector::search(list.records(), request.substr(0, 8));

  // The body code on its own, with each kind of coding.
  static constexpr std::string_view kEncodings[] = {"", "gzip", "identity", "br"};
  const auto shown = inspector::body(response, kEncodings[(options >> 3) & 3], request, options & 32);
  base::encodeAPI(boost::json::value(shown.body));
  inspector::trimRune(input);
  inspector::mediaType(request);
  inspector::displayPath(options & 64 ? "CONNECT" : "GET", request);
  return 0;
}
