#pragma once

// The site's plain HTTP answers, made from a whole request.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>
#include <string_view>

namespace zarnik::sample_site {

namespace bh = boost::beast::http;

struct Target {
  std::string path;   // percent-decoded
  std::string query;  // raw, without "?"
};

Target splitTarget(std::string_view target);

// The page or one of its files; under /echo and /api the JSON echo: method, path
// (percent-decoded), raw query, every header by name and the body; else 404.
bh::response<bh::string_body> answer(const bh::request<bh::string_body>& req);

}  // namespace zarnik::sample_site
