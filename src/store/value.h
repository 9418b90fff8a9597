// One SQLite value: what a statement binds and what a column holds. Text is UTF-8, bytes are a
// blob; the two never convert into each other.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/errors.h"

namespace wendral::store {

using Blob = std::vector<unsigned char>;

enum class ValueType { null, integer, real, text, blob };

class Value {
 public:
  Value() noexcept = default;  // NULL
  Value(std::nullptr_t) noexcept {}
  Value(std::nullopt_t) noexcept {}
  // Integers and bool (stored as 0 or 1). Characters are refused: 'a' is not meant as 97.
  template <std::integral T>
  requires(!std::is_same_v<T, char> && !std::is_same_v<T, char8_t> &&
           !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
           !std::is_same_v<T, wchar_t>) Value(T value)
      : data_(checked_integer(value)) {}
  template <std::floating_point T>
  Value(T value) noexcept : data_(static_cast<double>(value)) {}
  Value(std::string text) noexcept : data_(std::move(text)) {}
  Value(std::string_view text) : data_(std::string(text)) {}
  Value(const char* text) : data_(std::string(text)) {}
  Value(Blob bytes) noexcept : data_(std::move(bytes)) {}
  template <typename T>
  Value(const std::optional<T>& value) : Value() {
    if (value) *this = Value(*value);
  }

  ValueType type() const noexcept { return static_cast<ValueType>(data_.index()); }
  bool is_null() const noexcept { return type() == ValueType::null; }

  // Typed reads; each throws StoredTypeError for a value of another type (NULL included).
  // real() also takes an integer, since SQLite stores whole numbers of a REAL column that way.
  std::int64_t integer() const;
  double real() const;
  const std::string& text() const;
  const Blob& blob() const;

  // as<T>() is the typed read for T = std::int64_t, double, std::string, Blob, or
  // std::optional of one of them (NULL gives none).
  template <typename T>
  T as() const {
    if constexpr (is_optional<T>::value) {
      if (is_null()) return std::nullopt;
      return as<typename T::value_type>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return integer();
    } else if constexpr (std::is_same_v<T, double>) {
      return real();
    } else if constexpr (std::is_same_v<T, std::string>) {
      return text();
    } else if constexpr (std::is_same_v<T, Blob>) {
      return blob();
    } else {
      static_assert(sizeof(T) == 0, "Value::as reads int64_t, double, string, Blob or optional");
    }
  }

  // The value's type for messages ("NULL", "an integer", "text"); never its content, which may be
  // private.
  std::string type_name() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  template <typename T>
  struct is_optional : std::false_type {};
  template <typename T>
  struct is_optional<std::optional<T>> : std::true_type {};

  template <typename T>
  static std::int64_t checked_integer(T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<std::uint64_t>(INT64_MAX))
        throw core::ValueError("An integer above 9223372036854775807 cannot be stored");
    }
    return static_cast<std::int64_t>(value);
  }

  std::variant<std::monostate, std::int64_t, double, std::string, Blob> data_;
};

}  // namespace wendral::store
