// The server's own answers, byte for byte.
#include <gtest/gtest.h>

#include "devserver/http_util.hpp"

namespace zarnik::devserver {
namespace {

// Takes the answer by value, so a case can build it in place. `set` replaces a field of the same
// name instead of adding a second one.
Answer withFields(Answer a, std::initializer_list<std::pair<bh::field, std::string_view>> fields) {
  for (const auto& [name, value] : fields) a.set(name, value);
  return a;
}

TEST(AnswerTest, OwnAnswersAreWrittenExactly) {
  const std::string plain =
      "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";
  // The lengths include the newline that follows the text: "tunnel topilmadi" has 16 characters
  // and gives 17. With `close` set, "Connection: close" comes as a line of its own, even beside
  // "Connection: Upgrade" in the 426 case. The 101 case starts from a bare `Answer`, so it has
  // neither a content type nor a length.
  const struct {
    Answer answer;
    bool close;
    std::string bytes;
  } cases[] = {
      {plainAnswer(bh::status::not_found, "tunnel topilmadi"), false,
       "HTTP/1.1 404 Not Found\r\n" + plain + "Content-Length: 17\r\n\r\ntunnel topilmadi\n"},
      {plainAnswer(bh::status::bad_request, "bad request"), true,
       "HTTP/1.1 400 Bad Request\r\n" + plain +
           "Content-Length: 12\r\nConnection: close\r\n\r\nbad request\n"},
      {withFields(plainAnswer(bh::status::unauthorized, "Unauthorized"),
                  {{bh::field::www_authenticate, "Basic realm=\"zarnik\""}}),
       false,
       "HTTP/1.1 401 Unauthorized\r\n" + plain +
           "WWW-Authenticate: Basic realm=\"zarnik\"\r\nContent-Length: 13\r\n\r\nUnauthorized\n"},
      {withFields(plainAnswer(bh::status::upgrade_required, "tunnel/1 ulanishi kerak"),
                  {{bh::field::connection, "Upgrade"}, {bh::field::upgrade, "tunnel/1"}}),
       true,
       "HTTP/1.1 426 Upgrade Required\r\n" + plain +
           "Connection: Upgrade\r\nConnection: close\r\nUpgrade: tunnel/1\r\n"
           "Content-Length: 24\r\n\r\ntunnel/1 ulanishi kerak\n"},
      {withFields(Answer{bh::status::switching_protocols, 11},
                  {{bh::field::connection, "Upgrade"}, {bh::field::upgrade, "tunnel/1"}}),
       false,
       "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: tunnel/1\r\n\r\n"},
  };
  // Copies each case, so `answerBytes` gets an answer that is not const although the table is.
  for (auto c : cases) EXPECT_EQ(answerBytes(c.answer, c.close), c.bytes);
}

}  // namespace
}  // namespace zarnik::devserver
