// Walking the fields of a record kind (common/record_traits.h) in each of
// the orders its table gives: on disk, among the ODBC columns, along the
// record line. Each field is handed over as a type, FieldAt<R, I>, so that
// its facts (FieldAt<R, I>::spec.name, .width, .column, .place,
// .password) are constants where it is handled and the handler can tell a
// text field from a number with `if constexpr (FieldAt<R, I>::kText)`.
//
// Every kind's layout is checked here at compile time: each ODBC column
// held by exactly one field, Id the first column, no place of the line held
// twice.
//
// Pure compile-time helpers; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/record_traits.h"

namespace records {

template <class R>
inline constexpr size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(Kind<R>::kFields)>>;

// A field as a type, so that its facts are constants in the code that
// handles it: FieldAt<R, I>::spec is the I-th row of Kind<R>::kFields.
template <class R, size_t I>
struct FieldAt {
  static constexpr const auto& spec = std::get<I>(Kind<R>::kFields);
  using Type = std::remove_reference_t<decltype(std::declval<R&>().*spec.member)>;
  static constexpr bool kText = std::is_array_v<Type>;
};

// Calls fn(FieldAt<R, I>{}) for every field, in on-disk order.
template <class R, class F>
constexpr void ForEachFieldOf(F&& fn) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (fn(FieldAt<R, I>{}), ...);
  }(std::make_index_sequence<kFieldCount<R>>{});
}

namespace detail {
inline constexpr size_t kNone = static_cast<size_t>(-1);

template <class R>
constexpr auto Columns() {
  return std::apply([](const auto&... f) { return std::array<int, sizeof...(f)>{f.column...}; }, Kind<R>::kFields);
}
template <class R>
constexpr auto Places() {
  return std::apply([](const auto&... f) { return std::array<int, sizeof...(f)>{f.place...}; }, Kind<R>::kFields);
}

// For each position 0 .. count-1 the index of the field that holds it
// (kNone for a position no field holds).
template <size_t Count, size_t N>
constexpr std::array<size_t, Count> Order(const std::array<int, N>& positions) {
  std::array<size_t, Count> order{};
  for (size_t at = 0; at < Count; ++at) {
    order[at] = kNone;
    for (size_t i = 0; i < N; ++i)
      if (positions[i] == static_cast<int>(at)) order[at] = i;
  }
  return order;
}

template <size_t N>
constexpr size_t Held(const std::array<int, N>& positions) {
  size_t n = 0;
  for (int p : positions) n += p >= 0;
  return n;
}
template <size_t N>
constexpr size_t End(const std::array<int, N>& positions) {
  int last = -1;
  for (int p : positions) last = p > last ? p : last;
  return static_cast<size_t>(last + 1);
}
template <size_t N>
constexpr bool Distinct(const std::array<int, N>& positions) {
  for (size_t a = 0; a < N; ++a)
    for (size_t b = a + 1; b < N; ++b)
      if (positions[a] >= 0 && positions[a] == positions[b]) return false;
  return true;
}

template <class R>
constexpr auto ColumnOrder() {
  return Order<Held(Columns<R>())>(Columns<R>());
}
template <class R>
constexpr auto PlaceOrder() {
  return Order<End(Places<R>())>(Places<R>());
}

// Columns 0 .. n-1 each held once (Id at 0 for the table kinds); places
// held at most once.
template <class R>
constexpr bool LayoutIsSound() {
  if (!Distinct(Columns<R>()) || !Distinct(Places<R>())) return false;
  for (size_t i : ColumnOrder<R>())
    if (i == kNone) return false;
  if constexpr (requires { Kind<R>::kTable; }) {
    if (std::get<0>(Kind<R>::kFields).column != 0) return false;
  }
  return true;
}
}  // namespace detail

template <class R>
inline constexpr size_t kColumnCount = detail::Held(detail::Columns<R>());

// Calls fn(FieldAt<R, I>{}) for every field with an ODBC column, in column order.
template <class R, class F>
constexpr void ForEachColumnOf(F&& fn) {
  constexpr auto order = detail::ColumnOrder<R>();
  [&]<size_t... C>(std::index_sequence<C...>) {
    (fn(FieldAt<R, order[C]>{}), ...);
  }(std::make_index_sequence<order.size()>{});
}

// Calls fn(FieldAt<R, I>{}) for every place of the record line in order, or
// gap() for a place that no field holds.
template <class R, class F, class G>
constexpr void ForEachPlaceOf(F&& fn, G&& gap) {
  constexpr auto order = detail::PlaceOrder<R>();
  [&]<size_t... P>(std::index_sequence<P...>) {
    (
        [&] {
          if constexpr (order[P] == detail::kNone) {
            gap();
          } else {
            fn(FieldAt<R, order[P]>{});
          }
        }(),
        ...);
  }(std::make_index_sequence<order.size()>{});
}

// The name of R's field `member`.
template <class R, class M>
constexpr const char* FieldName(M member) {
  const char* name = nullptr;
  ForEachFieldOf<R>([&](auto field) {
    using F = decltype(field);
    if constexpr (std::is_same_v<std::remove_cv_t<decltype(F::spec.member)>, M>) {
      if (F::spec.member == member) name = F::spec.name;
    }
  });
  return name;
}

}  // namespace records

// Every layout checked once, where it is written.
static_assert(records::detail::LayoutIsSound<DOMAINSTRUCT>());
static_assert(records::detail::LayoutIsSound<USERSTRUCT>());
static_assert(records::detail::LayoutIsSound<LISTSTRUCT>());
static_assert(records::detail::LayoutIsSound<AUTOSTRUCT>());
static_assert(records::detail::LayoutIsSound<EXECSTRUCT>());
static_assert(records::detail::LayoutIsSound<ACCOUNTSTRUCT>());
static_assert(records::detail::LayoutIsSound<ROUTESTRUCT>());
static_assert(records::detail::LayoutIsSound<LISTMEMBER>());
static_assert(records::detail::LayoutIsSound<LISTFILE>());
