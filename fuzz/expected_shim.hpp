// A minimal std::expected for the fuzzing build only. clang++ with libstdc++ 12 hides
// <expected> (its concepts level is below what the header asks), so the fuzz build
// force-includes this header; the product build with g++ never sees it.
#pragma once

#include <expected>

#ifndef __cpp_lib_expected
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Holds an error value; the converting constructors of expected take it and put the error in index
// 1 of the variant.
template <typename E>
class unexpected {
 public:
  constexpr explicit unexpected(const E& e) : error_(e) {}
  constexpr explicit unexpected(E&& e) : error_(std::move(e)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};
// The guide deduces E from the argument by value, so unexpected(std::string("x")) is
// unexpected<std::string> and unexpected("x") decays to unexpected<const char*>.
template <typename E>
unexpected(E) -> unexpected<E>;

struct unexpect_t {
  // The explicit default constructor stops a plain `{}` from converting to unexpect_t, so only the
  // named `unexpect` tag picks the error-building constructor.
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <typename T, typename E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  // A default expected holds a value-initialised T, which needs T to be default constructible.
  constexpr expected() : v_(std::in_place_index<0>) {}
  // Not chosen when U decays to expected itself or to unexpected<E>, so copies and errors reach
  // their own constructors instead.
  template <typename U = T,
            typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                        !std::is_same_v<std::decay_t<U>, expected> &&
                                        !std::is_same_v<std::decay_t<U>, unexpected<E>>>>
  constexpr expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <typename G>
  constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <typename G>
  constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u.error())) {}
  template <typename... A>
  constexpr explicit expected(unexpect_t, A&&... a)
      : v_(std::in_place_index<1>, std::forward<A>(a)...) {}

  // Index 0 is the value and index 1 the error.
  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // These accessors go through std::get, so reading the alternative that is not held throws
  // std::bad_variant_access.
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }
  constexpr T& value() & { return std::get<0>(v_); }
  constexpr const T& value() const& { return std::get<0>(v_); }
  constexpr T&& value() && { return std::get<0>(std::move(v_)); }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  template <typename U>
  constexpr T value_or(U&& u) const& {
    // Returns a copy of the held value, else u converted to T.
    return has_value() ? **this : static_cast<T>(std::forward<U>(u));
  }

 private:
  std::variant<T, E> v_;
};

// With no value to store, only an optional error is kept, and an empty optional means success.
template <typename E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() = default;
  template <typename G>
  constexpr expected(const unexpected<G>& u) : e_(std::in_place, u.error()) {}
  template <typename G>
  constexpr expected(unexpected<G>&& u) : e_(std::in_place, std::move(u.error())) {}
  template <typename... A>
  constexpr explicit expected(unexpect_t, A&&... a) : e_(std::in_place, std::forward<A>(a)...) {}

  constexpr bool has_value() const noexcept { return !e_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void operator*() const noexcept {}
  constexpr void value() const {}
  // Dereferences the optional, so call it only when has_value() is false.
  constexpr E& error() & { return *e_; }
  constexpr const E& error() const& { return *e_; }

 private:
  std::optional<E> e_;
};

}  // namespace std
#endif
