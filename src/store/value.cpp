#include "store/value.h"

#include "store/store_error.h"

namespace wendral::store {
namespace {

[[noreturn]] void wrong_type(const Value& value, const char* wanted) {
  throw StoredTypeError(std::string("Expected ") + wanted + " but the store holds " +
                        value.type_name());
}

}  // namespace

std::int64_t Value::integer() const {
  if (const auto* v = std::get_if<std::int64_t>(&data_)) return *v;
  wrong_type(*this, "an integer");
}

double Value::real() const {
  if (const auto* v = std::get_if<double>(&data_)) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*v);
  wrong_type(*this, "a number");
}

const std::string& Value::text() const {
  if (const auto* v = std::get_if<std::string>(&data_)) return *v;
  wrong_type(*this, "text");
}

const Blob& Value::blob() const {
  if (const auto* v = std::get_if<Blob>(&data_)) return *v;
  wrong_type(*this, "a blob");
}

std::string Value::type_name() const {
  switch (type()) {
    case ValueType::null:
      return "NULL";
    case ValueType::integer:
      return "an integer";
    case ValueType::real:
      return "a real number";
    case ValueType::text:
      return "text";
    case ValueType::blob:
      return "a blob";
  }
  return "a value";
}

}  // namespace wendral::store
