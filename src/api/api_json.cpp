#include "api/api_json.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/errors.h"

namespace wendral::api {
namespace {

// What each null token of the rewritten text stood for, in text order.
enum class NullToken { null, nan, infinity, negative_infinity };

struct Rewritten {
  std::string text;
  std::vector<NullToken> nulls;
  bool any_literal = false;
};

bool starts_with_at(std::string_view text, std::size_t at, std::string_view word) {
  return text.substr(at, word.size()) == word;
}

// Replaces the non-finite literals outside strings by null and remembers which null was which.
// The JSON parser then decides whether the text is well-formed.
Rewritten rewrite_literals(std::string_view text) {
  Rewritten out;
  out.text.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      out.text.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.text.push_back(text[i + 1]);
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (starts_with_at(text, i, "null")) {
      out.nulls.push_back(NullToken::null);
      out.text += "null";
      i += 4;
      continue;
    } else if (starts_with_at(text, i, "NaN")) {
      out.nulls.push_back(NullToken::nan);
      out.text += "null";
      out.any_literal = true;
      i += 3;
      continue;
    } else if (starts_with_at(text, i, "Infinity")) {
      out.nulls.push_back(NullToken::infinity);
      out.text += "null";
      out.any_literal = true;
      i += 8;
      continue;
    } else if (starts_with_at(text, i, "-Infinity")) {
      out.nulls.push_back(NullToken::negative_infinity);
      out.text += "null";
      out.any_literal = true;
      i += 9;
      continue;
    }
    out.text.push_back(c);
    ++i;
  }
  return out;
}

// Builds the document like nlohmann's own DOM parser, but turns the nulls that stood for
// non-finite literals back into numbers.
class NonFiniteSax : public nlohmann::detail::json_sax_dom_parser<core::Json> {
 public:
  NonFiniteSax(core::Json& root, const std::vector<NullToken>& nulls)
      : json_sax_dom_parser(root, true), nulls_(nulls) {}

  bool null() {
    const NullToken token = next_ < nulls_.size() ? nulls_[next_] : NullToken::null;
    ++next_;
    switch (token) {
      case NullToken::nan:
        return number_float(std::numeric_limits<double>::quiet_NaN(), "NaN");
      case NullToken::infinity:
        return number_float(std::numeric_limits<double>::infinity(), "Infinity");
      case NullToken::negative_infinity:
        return number_float(-std::numeric_limits<double>::infinity(), "-Infinity");
      case NullToken::null:
        break;
    }
    return json_sax_dom_parser::null();
  }

 private:
  const std::vector<NullToken>& nulls_;
  std::size_t next_ = 0;
};

}  // namespace

core::Json parse_api_json(std::string_view text, NonFiniteLiterals literals) {
  Rewritten rewritten = rewrite_literals(text);
  try {
    if (!rewritten.any_literal || literals == NonFiniteLiterals::null) {
      return core::Json::parse(rewritten.text);
    }
    core::Json root;
    NonFiniteSax sax(root, rewritten.nulls);
    core::Json::sax_parse(rewritten.text, &sax);
    return root;
  } catch (const nlohmann::json::exception& error) {
    throw core::ValueError(std::string("Invalid JSON: ") + error.what());
  }
}

}  // namespace wendral::api

namespace wendral::api {

bool json_truthy(const core::Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer() || value.is_number_unsigned())
    return value.get<std::int64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

}  // namespace wendral::api
