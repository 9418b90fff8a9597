// Tcl values held from C++: the reference-counted handle, the typed argument that builds one,
// and the exception a failed Tcl call becomes.
#pragma once

#include <tcl.h>

#include <concepts>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wendral::tk {

// A Tcl command failed; what() is Tcl's own message, error_info() its traceback.
class TclError : public std::runtime_error {
 public:
  explicit TclError(const std::string& message, std::string error_info = {})
      : std::runtime_error(message), error_info_(std::move(error_info)) {}
  const std::string& error_info() const noexcept { return error_info_; }

 private:
  std::string error_info_;
};

// Owns one reference to a Tcl_Obj. The only place the binding counts references.
class Obj {
 public:
  Obj() noexcept = default;
  // Takes a new reference to `object` (which may be freshly made with a zero count).
  explicit Obj(Tcl_Obj* object) noexcept;
  Obj(const Obj& other) noexcept;
  Obj(Obj&& other) noexcept;
  Obj& operator=(const Obj& other) noexcept;
  Obj& operator=(Obj&& other) noexcept;
  ~Obj();

  static Obj from_string(std::string_view text);
  static Obj from_int(long long value);
  static Obj from_double(double value);
  static Obj from_list(const std::vector<Obj>& items);

  Tcl_Obj* get() const noexcept { return object_; }
  bool is_null() const noexcept { return object_ == nullptr; }

  // Conversions; a value of the wrong form throws TclError. A null handle reads as "".
  std::string to_string() const;
  long long to_int() const;
  double to_double() const;
  bool to_bool() const;
  std::vector<Obj> to_list() const;
  std::vector<std::string> to_string_list() const;
  std::vector<double> to_double_list() const;

 private:
  Tcl_Obj* object_ = nullptr;
};

// One word of a Tcl command, made from a typed C++ value. It always becomes a separate Tcl_Obj,
// so its text is never parsed as Tcl.
class Arg {
 public:
  Arg(const char* text) : obj_(Obj::from_string(text)) {}
  Arg(std::string_view text) : obj_(Obj::from_string(text)) {}
  Arg(const std::string& text) : obj_(Obj::from_string(text)) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Arg(T value)
      : obj_(Obj::from_int(static_cast<long long>(value))) {}
  template <std::floating_point T>
  Arg(T value) : obj_(Obj::from_double(static_cast<double>(value))) {}
  Arg(Obj value) : obj_(std::move(value)) {}
  // Lists of numbers (coordinates) and of texts become one Tcl list word.
  Arg(const std::vector<double>& values);
  Arg(const std::vector<std::string>& values);

  const Obj& obj() const noexcept { return obj_; }

 private:
  Obj obj_;
};

using Args = std::vector<Arg>;

// A Tcl list built from typed words, for options whose value is a list.
Obj make_list(std::initializer_list<Arg> items);
Obj make_list(const Args& items);

// `head` followed by `tail`: a command's fixed words and then caller-given options.
Args concat(std::initializer_list<Arg> head, const Args& tail);

}  // namespace wendral::tk
