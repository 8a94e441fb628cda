#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inspector/request_list.hpp"

namespace zarnik::inspector {

// A tunnel's public address while it is online; empty otherwise.
using PublicURL = std::function<std::string(const std::string& tunnel)>;

// The records, oldest first, as an HTTP Archive 1.2 document. Bodies come with their
// Content-Encoding undone, as text or else in base64; a side the capture cut is marked
// "truncated", an entry still running "running", a replay "_replay".
std::string har(const std::vector<std::shared_ptr<Record>>& rows, const PublicURL& publicURL);

}  // namespace zarnik::inspector
