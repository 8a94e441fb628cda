#pragma once

#include <string>
#include <string_view>

namespace zarnik::base {

// Without ASCII white space (space, tab, CR, LF, VT, FF) at either end.
std::string_view trimSpace(std::string_view s);

// Without Unicode white space (no-break and ideographic spaces included) at either end.
// Invalid UTF-8 is not space.
std::string_view trimUnicodeSpace(std::string_view s);

// The same, and byte-order marks too: for text a person typed or pasted, which may carry them
// from where it was copied.
std::string_view trimPasted(std::string_view s);

// Whether an ASCII control character is in `s`: in a header value a line break would end the
// line early and start a header of its own.
bool hasControl(std::string_view s);

// ASCII letters in lower case; every other byte as it is.
std::string lower(std::string_view s);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

// Whether two secrets are equal, compared without an early exit, so that the time taken tells
// nothing about where they differ.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace zarnik::base
