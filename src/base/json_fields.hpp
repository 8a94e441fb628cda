#pragma once

// A record's JSON form as one table of keys bound to its members, in the order they are
// written. Both directions read the same table, so the keys written and read cannot drift.
#include <array>
#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace zarnik::base {

inline constexpr bool kOmitEmpty = true;

template <class R>
struct Field {
  // A member held in the record as something else than text, such as a kind.
  struct Text {
    std::string (*get)(const R&);
    void (*set)(R&, std::string);
  };

  std::string_view key;
  std::variant<std::string R::*, int R::*, std::int64_t R::*, bool R::*,
               std::vector<std::string> R::*, Text>
      member;
  bool omitEmpty = false;  // left out while empty, zero or false
};

template <class R, std::size_t N>
using Fields = std::array<Field<R>, N>;

// Adds the record's keys to `o`, in the table's order and with memory from `o`'s storage.
template <class R, std::size_t N>
void encodeFields(const Fields<R, N>& fields, const R& r, boost::json::object& o) {
  for (const Field<R>& f : fields) {
    boost::json::value v = std::visit(
        [&r, &o](const auto& m) {
          if constexpr (std::is_same_v<std::decay_t<decltype(m)>, typename Field<R>::Text>) {
            return boost::json::value(m.get(r), o.storage());
          } else {
            return boost::json::value_from(r.*m, o.storage());
          }
        },
        f.member);
    const bool empty = v.is_string()  ? v.get_string().empty()
                       : v.is_array() ? v.get_array().empty()
                       : v.is_int64() ? v.get_int64() == 0
                                      : v.is_bool() && !v.get_bool();
    if (!(f.omitEmpty && empty)) o.emplace(f.key, std::move(v));
  }
}

// The record read from `o` by the rules of decodeField, each missing key keeping its value in
// `r`; the first wrong value stops.
template <class R, std::size_t N>
Result<R> decodeFields(const Fields<R, N>& fields, const boost::json::object& o, R r = {}) {
  for (const Field<R>& f : fields) {
    Error err = std::visit(
        [&f, &o, &r](const auto& m) -> Error {
          if constexpr (std::is_same_v<std::decay_t<decltype(m)>, typename Field<R>::Text>) {
            auto text = decodeField<std::string>(o, f.key, m.get(r));
            if (!text) return text.error();
            m.set(r, std::move(*text));
          } else {
            auto value = decodeField<std::decay_t<decltype(r.*m)>>(o, f.key, r.*m);
            if (!value) return value.error();
            r.*m = std::move(*value);
          }
          return {};
        },
        f.member);
    if (err) return err;
  }
  return r;
}

// The same from a value, which must be an object.
template <class R, std::size_t N>
Result<R> decodeFields(const Fields<R, N>& fields, const boost::json::value& v, R r = {}) {
  const auto o = asObject(v);
  if (!o) return o.error();
  return decodeFields(fields, **o, std::move(r));
}

}  // namespace zarnik::base
