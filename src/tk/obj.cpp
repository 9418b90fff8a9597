#include "tk/obj.h"

#include <utility>

namespace wendral::tk {

Obj::Obj(Tcl_Obj* object) noexcept : object_(object) {
  if (object_ != nullptr) Tcl_IncrRefCount(object_);
}

Obj::Obj(const Obj& other) noexcept : Obj(other.object_) {}

Obj::Obj(Obj&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

Obj& Obj::operator=(const Obj& other) noexcept {
  Obj copy(other);
  std::swap(object_, copy.object_);
  return *this;
}

Obj& Obj::operator=(Obj&& other) noexcept {
  Obj moved(std::move(other));
  std::swap(object_, moved.object_);
  return *this;
}

Obj::~Obj() {
  if (object_ != nullptr) Tcl_DecrRefCount(object_);
}

Obj Obj::from_string(std::string_view text) {
  return Obj(Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
}

Obj Obj::from_int(long long value) { return Obj(Tcl_NewWideIntObj(value)); }

Obj Obj::from_double(double value) { return Obj(Tcl_NewDoubleObj(value)); }

Obj Obj::from_list(const std::vector<Obj>& items) {
  Obj list(Tcl_NewListObj(0, nullptr));
  for (const Obj& item : items) {
    Tcl_ListObjAppendElement(nullptr, list.get(), item.is_null() ? Tcl_NewObj() : item.get());
  }
  return list;
}

std::string Obj::to_string() const {
  if (object_ == nullptr) return {};
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(object_, &length);
  return std::string(bytes, static_cast<std::size_t>(length));
}

namespace {

[[noreturn]] void throw_bad_form(const Obj& value, const char* expected) {
  throw TclError("expected " + std::string(expected) + " but got \"" + value.to_string() + "\"");
}

}  // namespace

long long Obj::to_int() const {
  Tcl_WideInt value = 0;
  if (object_ == nullptr || Tcl_GetWideIntFromObj(nullptr, object_, &value) != TCL_OK) {
    throw_bad_form(*this, "integer");
  }
  return value;
}

double Obj::to_double() const {
  double value = 0;
  if (object_ == nullptr || Tcl_GetDoubleFromObj(nullptr, object_, &value) != TCL_OK) {
    throw_bad_form(*this, "floating-point number");
  }
  return value;
}

bool Obj::to_bool() const {
  int value = 0;
  if (object_ == nullptr || Tcl_GetBooleanFromObj(nullptr, object_, &value) != TCL_OK) {
    throw_bad_form(*this, "boolean");
  }
  return value != 0;
}

std::vector<Obj> Obj::to_list() const {
  if (object_ == nullptr) return {};
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, object_, &count, &items) != TCL_OK) {
    throw_bad_form(*this, "list");
  }
  std::vector<Obj> result;
  result.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) result.emplace_back(items[i]);
  return result;
}

std::vector<std::string> Obj::to_string_list() const {
  std::vector<std::string> result;
  for (const Obj& item : to_list()) result.push_back(item.to_string());
  return result;
}

std::vector<double> Obj::to_double_list() const {
  std::vector<double> result;
  for (const Obj& item : to_list()) result.push_back(item.to_double());
  return result;
}

Arg::Arg(const std::vector<double>& values) {
  std::vector<Obj> items;
  items.reserve(values.size());
  for (double value : values) items.push_back(Obj::from_double(value));
  obj_ = Obj::from_list(items);
}

Arg::Arg(const std::vector<std::string>& values) {
  std::vector<Obj> items;
  items.reserve(values.size());
  for (const std::string& value : values) items.push_back(Obj::from_string(value));
  obj_ = Obj::from_list(items);
}

Obj make_list(std::initializer_list<Arg> items) { return make_list(Args(items)); }

Obj make_list(const Args& items) {
  std::vector<Obj> objects;
  objects.reserve(items.size());
  for (const Arg& item : items) objects.push_back(item.obj());
  return Obj::from_list(objects);
}

Args concat(std::initializer_list<Arg> head, const Args& tail) {
  Args words(head);
  words.insert(words.end(), tail.begin(), tail.end());
  return words;
}

}  // namespace wendral::tk
