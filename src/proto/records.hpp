#pragma once

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zarnik::proto {

// What the client asks of the server, first thing on the control stream.
struct Hello {
  std::string Kind;
  std::string Name;
  bool Random = false;  // `Name` is one the server chose earlier in this run: kept if still free
  std::string Domain;
  int Port = 0;
  std::string HostHeader;
  std::string BasicAuth;
};

// The kinds of server messages; `unknown` stands for every type this program does not know,
// which it passes on and otherwise ignores.
enum class MessageType { unknown, ready, error, stopped, replaced, request };

// The type's text on the wire ("unknown" for unknown), and back.
std::string_view typeText(MessageType t);
MessageType messageType(std::string_view text);

// A record from the server on the control stream.
struct Message {
  MessageType Type = MessageType::unknown;
  std::string Name;
  int Port = 0;
  std::string URL;
  std::string Error;
  std::string Method;
  std::string Path;
  int Status = 0;
  std::int64_t Millis = 0;
  std::int64_t Bytes = 0;
};

// What the server says about a token.
struct Account {
  std::string Token;
  std::string Scheme;
  std::string Root;
  std::vector<std::string> Names;
  std::vector<std::string> Domains;
  int PortFrom = 0;
  int PortTo = 0;
  std::string Latest;
};

// Empty values are left out of a Hello and of a Message (except "type"); an Account always
// carries every key.
boost::json::value toJSON(const Hello& h);
boost::json::value toJSON(const Message& m);
boost::json::value toJSON(const Account& a);

base::Error fromJSON(const boost::json::value& v, Hello& h);
base::Error fromJSON(const boost::json::value& v, Message& m);
base::Error fromJSON(const boost::json::value& v, Account& a);

}  // namespace zarnik::proto
