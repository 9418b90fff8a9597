// A global Tcl string variable owned from C++: widgets show it through -textvariable, C++ reads and
// writes it, and it is unset when the owner goes. Tk thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tk/interp.h"

namespace wendral::tk {

class StringVar {
 public:
  // A fresh variable named "<prefix><n>" holding `initial`.
  StringVar(Interp& interp, std::string_view initial, std::string_view prefix = "wendral_var");
  ~StringVar();
  StringVar(const StringVar&) = delete;
  StringVar& operator=(const StringVar&) = delete;

  // For -textvariable options.
  const std::string& name() const { return name_; }
  // The current text; "" when something unset the variable.
  std::string get() const;
  // Writes the text; write traces run.
  void set(std::string_view text) const;

 private:
  Interp* interp_;
  std::weak_ptr<const bool> alive_;
  std::string name_;
};

}  // namespace wendral::tk
