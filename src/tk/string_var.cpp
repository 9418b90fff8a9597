#include "tk/string_var.h"

namespace wendral::tk {

StringVar::StringVar(Interp& interp, std::string_view initial, std::string_view prefix)
    : interp_(&interp), alive_(interp.lifetime()), name_(interp.unique_name(prefix)) {
  interp.set_var(name_, initial);
}

StringVar::~StringVar() {
  if (!alive_.expired()) interp_->unset_var(name_);
}

std::string StringVar::get() const {
  const std::optional<Obj> value = interp_->get_var(name_);
  return value ? value->to_string() : std::string();
}

void StringVar::set(std::string_view text) const { interp_->set_var(name_, text); }

}  // namespace wendral::tk
