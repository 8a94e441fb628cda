#pragma once

// Undoing the content codings the inspector reads, on captured bytes that may be cut anywhere.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarnik::inspector {

// The first `keep` decoded bytes, and how many bytes the data decodes to, counted no further
// than `count` (at least `keep`): the work stays bounded however much the data expands.
struct Decompressed {
  std::string bytes;
  std::size_t size = 0;
};

// Both decode as far as the data goes: what came out before a cut or a fault stays. None when
// not even the start of the data can be read.
std::optional<Decompressed> gunzip(std::string_view in, std::size_t keep, std::size_t count);
std::optional<Decompressed> unbrotli(std::string_view in, std::size_t keep, std::size_t count);

}  // namespace zarnik::inspector
