/*
 * C++ callables are registered as Tcl commands, and these tests follow them through bindings,
 * widget options, timers and variable traces until they are deleted. Command names are read back
 * from Tcl while the owner lives, then looked up again once it is gone. Failures travel two ways:
 * to the caller as TclError when a command is called directly, or to the background error hook
 * when the event loop ran the handler.
 */
#include "tk/interp.h"

#include <gtest/gtest.h>

#include <tcl.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "support/tk_environment.h"
#include "tk/widgets.h"

namespace wendral::tk {
namespace {

using InterpTest = testing::TkTest;

TEST_F(InterpTest, TclErrorCarriesTclsMessage) {
  try {
    interp.call({"expr", "1/0"});
    FAIL() << "no exception";
  } catch (const TclError& error) {
    EXPECT_STREQ(error.what(), "divide by zero");
    // The error info holds more than the message: it also names the command that failed.
    EXPECT_NE(error.error_info().find("expr"), std::string::npos);
  }
  try {
    interp.call({"no_such_command", 1});
    FAIL() << "no exception";
  } catch (const TclError& error) {
    EXPECT_STREQ(error.what(), "invalid command name \"no_such_command\"");
  }
  // The interpreter stays usable and results come back typed.
  EXPECT_EQ(interp.call({"expr", "6*7"}).to_int(), 42);
  EXPECT_DOUBLE_EQ(interp.call({"expr", "1.5*2"}).to_double(), 3.0);
  // Arguments are passed as whole words and not parsed again, so "a b" stays one element.
  EXPECT_EQ(interp.call({"list", "a b", 1, 2.5}).to_string_list(),
            (std::vector<std::string>{"a b", "1", "2.5"}));
  // No interpreter takes part in this conversion, yet its failure has the same exception type.
  EXPECT_THROW(Obj::from_string("x").to_int(), TclError);
}

TEST_F(InterpTest, ExitIsGoneAndOtherThreadsAreRefused) {
  EXPECT_FALSE(interp.command_exists("exit"));
  EXPECT_THROW(interp.call({"exit", 0}), TclError);
  bool refused = false;
  // The words are made here: a thread that makes Tcl objects gets per-thread data from Tcl that
  // only Tcl_FinalizeThread gives back.
  const Args words{"set", "x", 1};
  std::thread other([&] {
    try {
      interp.call(words);
    } catch (const WrongThread&) {
      refused = true;
    }
  });
  // The join comes before the flag is read, so the two threads never touch it at the same time.
  other.join();
  EXPECT_TRUE(refused);
}

TEST_F(InterpTest, CallbackFiresAndIsDeletedWithItsWidget) {
  const Widget frame = show(create_widget(interp, WidgetKind::frame, ".owner"));
  int fired = 0;
  std::string seen_widget;
  frame.bind("<<Ping>>", [&](const Event& event) {
    ++fired;
    seen_widget = event.widget;
  });
  const Widget button = create_widget(interp, WidgetKind::button, ".owner.button");
  int pressed = 0;
  button.set_callback("-command", [&] { ++pressed; });

  // The binding's script is a list whose first word is the command's name. It has to be read now,
  // since the binding goes away with the widget.
  const std::string bound_command =
      interp.call({"bind", ".owner", "<<Ping>>"}).to_list().at(0).to_string();
  const std::string button_command = button.cget("-command").to_string();
  ASSERT_TRUE(interp.command_exists(bound_command));
  ASSERT_TRUE(interp.command_exists(button_command));

  event_generate(frame, "<<Ping>>");
  button.call({"invoke"});
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(seen_widget, ".owner");
  EXPECT_EQ(pressed, 1);

  // Only the parent is destroyed; the button goes with it, and its command must go too.
  frame.destroy();
  EXPECT_FALSE(interp.command_exists(bound_command));
  EXPECT_FALSE(interp.command_exists(button_command));
}

TEST_F(InterpTest, DestroyBindingRunsWithItsWidgetOrAnAncestor) {
  std::vector<std::string> errors;
  // A handler whose command was deleted too early would fail in the background, where only this
  // hook would record it.
  interp.set_background_error_hook(
      [&](const std::string& message, const std::string&) { errors.push_back(message); });
  const Widget alone = create_widget(interp, WidgetKind::frame, ".alone");
  const Widget parent = create_widget(interp, WidgetKind::frame, ".parent");
  const Widget child = create_widget(interp, WidgetKind::frame, ".parent.child");
  std::vector<std::string> destroyed;
  std::vector<std::string> commands;
  // One widget is destroyed directly and the other through its parent, so both ways are covered by
  // the same handler.
  for (const Widget* widget : {&alone, &child}) {
    widget->bind("<Destroy>", [&](const Event& event) { destroyed.push_back(event.widget); });
    commands.push_back(
        interp.call({"bind", widget->path(), "<Destroy>"}).to_list().at(0).to_string());
  }

  alone.destroy();
  parent.destroy();
  interp.update();
  EXPECT_EQ(destroyed, (std::vector<std::string>{".alone", ".parent.child"}));
  EXPECT_EQ(errors, std::vector<std::string>{});
  // The commands must outlast the <Destroy> event that calls them, and be gone after it.
  for (const std::string& command : commands) EXPECT_FALSE(interp.command_exists(command));
}

TEST_F(InterpTest, RebindingReplacesTheHandlerAndItsCommand) {
  const Widget frame = show(create_widget(interp, WidgetKind::frame, ".rebind"));
  std::string calls;
  frame.bind("<<Ping>>", [&] { calls += "a"; });
  const std::string first =
      interp.call({"bind", ".rebind", "<<Ping>>"}).to_list().at(0).to_string();
  // A second bind replaces the first, so one event adds "b" and not "ab". The first handler's
  // command has to go as well, or each rebinding would leave one behind.
  frame.bind("<<Ping>>", [&] { calls += "b"; });
  event_generate(frame, "<<Ping>>");
  EXPECT_EQ(calls, "b");
  EXPECT_FALSE(interp.command_exists(first));

  const Widget button = create_widget(interp, WidgetKind::button, ".rebind.button");
  button.set_callback("-command", [&] { calls += "c"; });
  const std::string first_command = button.cget("-command").to_string();
  button.set_callback("-command", [&] { calls += "d"; });
  button.call({"invoke"});
  EXPECT_EQ(calls, "bd");
  EXPECT_FALSE(interp.command_exists(first_command));
}

TEST_F(InterpTest, CommandHandleDeletesItsCommand) {
  std::string name;
  {
    // The handler gets the words after the command's name, so the call below counts two. The
    // returned number becomes the Tcl result, and the end of this scope deletes the command.
    Command command = interp.command([](const std::vector<Obj>& words) { return words.size(); });
    name = command.name();
    EXPECT_EQ(interp.call({name, "a", "b"}).to_int(), 2);
  }
  EXPECT_FALSE(interp.command_exists(name));
}

TEST_F(InterpTest, StopEndsTheRemainingBindings) {
  const Widget frame = show(create_widget(interp, WidgetKind::frame, ".stopper"));
  // The tags are cut down to these two, so the widget's own binding runs first and nothing but
  // "Later" follows.
  interp.call({"bindtags", ".stopper", make_list({".stopper", "Later"})});
  std::string calls;
  frame.bind("<<Ping>>", [&] {
    calls += "widget ";
    return Flow::stop;
  });
  interp.bind("Later", "<<Ping>>", [&] { calls += "later"; });
  // This event has no binding on the widget itself. It shows that "Later" is reached when nothing
  // stops the event, so the missing "later" is due to Flow::stop.
  interp.bind("Later", "<<Pong>>", [&] { calls += "pong"; });
  event_generate(frame, "<<Ping>>");
  event_generate(frame, "<<Pong>>");
  EXPECT_EQ(calls, "widget pong");
}

TEST_F(InterpTest, HandlerMayDestroyItsOwnWidget) {
  const Widget button = create_widget(interp, WidgetKind::button, ".self_destroying");
  bool ran_to_end = false;
  std::string captured = "kept alive";
  button.set_callback("-command", [&, captured] {
    // Destroying the widget deletes the command that is running at this moment. The callable must
    // stay alive until it returns, or the next line would read a destroyed string.
    interp.call({"destroy", ".self_destroying"});
    ran_to_end = captured == "kept alive";  // the handler's captures outlive the deletion
  });
  button.call({"invoke"});
  EXPECT_TRUE(ran_to_end);
  EXPECT_FALSE(button.exists());
}

TEST_F(InterpTest, CallbackFailuresReachTheBackgroundErrorHook) {
  std::vector<std::string> messages;
  std::string traceback;
  interp.set_background_error_hook([&](const std::string& message, const std::string& trace) {
    messages.push_back(message);
    // Each report overwrites the last, so after both events this holds the trace of the Tcl
    // failure.
    traceback = trace;
  });
  const Widget frame = show(create_widget(interp, WidgetKind::frame, ".failing"));
  frame.bind("<<Cxx>>", [] { throw std::runtime_error("handler broke"); });
  frame.bind("<<Tcl>>", [&] { interp.call({"error", "tcl broke"}); });
  event_generate(frame, "<<Cxx>>");
  event_generate(frame, "<<Tcl>>");
  // Tcl reports background errors from the event loop, so the loop has to run before the messages
  // are compared.
  interp.update();
  EXPECT_EQ(messages, (std::vector<std::string>{"handler broke", "tcl broke"}));
  // The traceback runs from the failing Tcl command out to the binding.
  EXPECT_NE(traceback.find("\"error {tcl broke}\""), std::string::npos) << traceback;
  EXPECT_NE(traceback.find("command bound to event"), std::string::npos) << traceback;

  // Called directly, the failure is the caller's: a TclError with the C++ message.
  Command failing = interp.command([] { throw std::runtime_error("direct"); });
  EXPECT_THROW(
      {
        try {
          interp.call({failing.name()});
        } catch (const TclError& error) {
          EXPECT_STREQ(error.what(), "direct");
          // Rethrown after the message check, since the surrounding EXPECT_THROW must still see
          // the exception.
          throw;
        }
      },
      TclError);
}

TEST_F(InterpTest, TimersRunCancelAndReportFailures) {
  std::string calls;
  std::vector<std::string> errors;
  interp.set_background_error_hook(
      [&](const std::string& message, const std::string&) { errors.push_back(message); });
  interp.after(0, [&] { calls += "due "; });
  const TimerId cancelled = interp.after(0, [&] { calls += "cancelled "; });
  interp.after_idle([&] { calls += "idle "; });
  const TimerId cancelled_idle = interp.after_idle([&] { calls += "cancelled-idle "; });
  interp.after(0, [] { throw std::runtime_error("timer broke"); });
  EXPECT_TRUE(interp.after_cancel(cancelled));
  EXPECT_TRUE(interp.after_cancel(cancelled_idle));
  // An id works once: cancelling it again reports that nothing was pending.
  EXPECT_FALSE(interp.after_cancel(cancelled));
  // Five were armed and two cancelled, which leaves "due", "idle" and the one that throws. Idle
  // callbacks count as timers here.
  EXPECT_EQ(interp.pending_timers(), 3U);
  interp.update();
  EXPECT_NE(calls.find("due "), std::string::npos);
  EXPECT_NE(calls.find("idle "), std::string::npos);
  // This search covers "cancelled-idle" too, as it starts with the same word.
  EXPECT_EQ(calls.find("cancelled"), std::string::npos);
  EXPECT_EQ(errors, std::vector<std::string>{"timer broke"});
  // The timer that threw is no longer pending either; a failure does not keep its entry.
  EXPECT_EQ(interp.pending_timers(), 0U);

  interp.after(0, [&] { calls += "late "; });
  interp.after(60'000, [&] { calls += "later "; });
  interp.after_idle([&] { calls += "late-idle "; });
  // One call clears a timer already due, one a minute away and an idle callback.
  interp.cancel_all();
  EXPECT_EQ(interp.pending_timers(), 0U);
  interp.update();
  // "late" is also the start of "later" and "late-idle", so one search covers all three.
  EXPECT_EQ(calls.find("late"), std::string::npos);
}

TEST_F(InterpTest, ATimerThatReArmsItselfRunsEachTimeAndIsCancelledByItsNewId) {
  int runs = 0;
  TimerId current = 0;
  // Declared before it is assigned, so that the lambda can capture it by reference and arm itself
  // again.
  std::function<void()> tick;
  tick = [&] {
    ++runs;
    // Each run gets a new id, and keeping the newest is what makes the chain possible to cancel;
    // the id from the first call goes stale after one run.
    current = interp.after(0, tick);
  };
  const TimerId first = interp.after(0, tick);
  while (runs < 3) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  // Each run armed a timer of its own: the ones that ran are gone, the newest is pending.
  EXPECT_NE(current, first);
  EXPECT_FALSE(interp.after_cancel(first));
  EXPECT_EQ(interp.pending_timers(), 1U);
  EXPECT_TRUE(interp.after_cancel(current));
  EXPECT_EQ(interp.pending_timers(), 0U);
  const int seen = runs;
  // With its only pending timer cancelled the chain is broken, so running the loop adds no further
  // run.
  interp.update();
  EXPECT_EQ(runs, seen);
  // A timer armed after one ran is an ordinary timer.
  bool later = false;
  interp.after(0, [&] { later = true; });
  while (!later) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  EXPECT_EQ(interp.pending_timers(), 0U);
}

TEST_F(InterpTest, VariableTracesSeeWritesUntilReleased) {
  std::vector<std::string> seen;
  VarTrace trace = interp.trace_writes("traced_value", [&](const Obj& value) {
    // The exception is thrown before the value is recorded, so "bad" never enters the list. It
    // comes back as an error of the Tcl command that wrote the variable.
    if (value.to_string() == "bad") throw std::runtime_error("value refused");
    seen.push_back(value.to_string());
  });
  interp.set_var("traced_value", "one");
  interp.call({"set", "traced_value", "two words"});
  try {
    interp.call({"set", "traced_value", "bad"});
    FAIL() << "no exception";
  } catch (const TclError& error) {
    // Tcl puts its own words around a trace's error, so the message is searched for and not
    // compared whole.
    EXPECT_NE(std::string(error.what()).find("value refused"), std::string::npos);
  }
  // Releasing the handle ends the trace but leaves the variable: "three" is stored below without
  // being seen.
  trace.reset();
  interp.set_var("traced_value", "three");
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two words"}));
  EXPECT_EQ(interp.get_var("traced_value")->to_string(), "three");
  interp.unset_var("traced_value");
  // An unset variable reads as an empty optional and raises no error.
  EXPECT_FALSE(interp.get_var("traced_value").has_value());
}

}  // namespace
}  // namespace wendral::tk
