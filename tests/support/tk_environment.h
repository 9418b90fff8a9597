// One Tcl/Tk interpreter per test program, shared by every test in it. Tk is initialised once per
// process (it does not take well to a second interpreter), so tests derive from TkTest, which
// hands out the shared interpreter and clears what a test left behind: the root's children,
// pending timers, the background-error hook and the grab.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::testing {

class TkEnvironment : public ::testing::Environment {
 public:
  // The interpreter, created on first use on the test thread.
  static tk::Interp& interp() {
    std::unique_ptr<tk::Interp>& instance = slot();
    if (!instance) instance = std::make_unique<tk::Interp>();
    return *instance;
  }

  // Deletes the interpreter after the last test, before static objects go.
  void TearDown() override { slot().reset(); }

 private:
  static std::unique_ptr<tk::Interp>& slot() {
    static std::unique_ptr<tk::Interp> instance;
    return instance;
  }
};

// Registered once per test program, however many files include this header.
inline ::testing::Environment* const tk_environment_registration =
    ::testing::AddGlobalTestEnvironment(new TkEnvironment);

class TkTest : public ::testing::Test {
 protected:
  TkTest() : interp(TkEnvironment::interp()) {}

  void TearDown() override {
    interp.cancel_all();
    interp.set_background_error_hook(nullptr);
    interp.call({"grab", "release", "."});
    for (const tk::Obj& child : interp.call({"winfo", "children", "."}).to_list()) {
      interp.call({"destroy", child});
    }
    interp.update();
  }

  // Packs and maps `widget`: Tk delivers generated events only to windows that exist on screen.
  const tk::Widget& show(const tk::Widget& widget) {
    tk::pack(widget);
    interp.update();
    return widget;
  }

  tk::Interp& interp;
};

}  // namespace wendral::testing
