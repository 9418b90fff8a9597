// The public edition's stand-in for the staff administration app.
#pragma once

namespace wendral::core {

// No Admin subprocess or feature is available in the public edition.
// Takes the administration app's slot in the public edition: every operation accepts anything, does
// nothing and returns false, so the host never redraws on its account. It never shows a message.
class InactiveAdmin {
 public:
  template <class... Args>
  explicit InactiveAdmin(Args&&...) {}

  const bool enabled = false;
  const bool visible = false;

  template <class... Args>
  bool hide(Args&&...) const {
    return false;
  }
  template <class... Args>
  bool show(Args&&...) const {
    return false;
  }
  template <class... Args>
  bool poll(Args&&...) const {
    return false;
  }
  template <class... Args>
  bool back(Args&&...) const {
    return false;
  }
  template <class... Args>
  bool stop(Args&&...) const {
    return false;
  }
  template <class... Args>
  bool close(Args&&...) const {
    return false;
  }
};

}  // namespace wendral::core
