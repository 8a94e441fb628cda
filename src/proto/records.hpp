#pragma once

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zarnik::proto {

// What the client asks of the server, first thing on the control stream.
struct Hello {
  std::string kind;
  std::string name;
  bool random = false;  // `Name` is one the server chose earlier in this run: kept if still free
  std::string domain;
  int port = 0;
  std::string hostHeader;
  std::string basicAuth;
};

// The kinds of server messages; `unknown` stands for every type this program does not know,
// which it passes on and otherwise ignores.
enum class MessageType { unknown, ready, error, stopped, replaced, request };

// The type's text on the wire ("unknown" for unknown), and back.
std::string_view typeText(MessageType t);
MessageType messageType(std::string_view text);

// A record from the server on the control stream.
struct Message {
  MessageType type = MessageType::unknown;
  std::string name;
  int port = 0;
  std::string url;
  std::string error;
  std::string method;
  std::string path;
  int status = 0;
  std::int64_t millis = 0;
  std::int64_t bytes = 0;
};

// What the server says about a token.
struct Account {
  std::string token;
  std::string scheme;
  std::string root;
  std::vector<std::string> names;
  std::vector<std::string> domains;
  int portFrom = 0;
  int portTo = 0;
  std::string latest;
};

// Empty values are left out of a Hello and of a Message (except "type"); an Account always
// carries every key.
boost::json::value toJSON(const Hello& h);
boost::json::value toJSON(const Message& m);
boost::json::value toJSON(const Account& a);

base::Result<Hello> helloFromJSON(const boost::json::value& v);
base::Result<Message> messageFromJSON(const boost::json::value& v);
base::Result<Account> accountFromJSON(const boost::json::value& v);

}  // namespace zarnik::proto
