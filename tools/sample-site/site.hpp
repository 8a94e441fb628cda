#pragma once

// The sample site: a small local web site for the demo and the page tests, to publish through a
// tunnel. "/" is a page with a style sheet, a script and an image of its own; "/ws" is a
// WebSocket echo; every other path answers with a JSON echo of the request.
#include <boost/asio/ip/tcp.hpp>

namespace zarnik::sample_site {

// Serves every connection of `listener` on its executor until the listener's context stops.
void serve(boost::asio::ip::tcp::acceptor listener);

}  // namespace zarnik::sample_site
