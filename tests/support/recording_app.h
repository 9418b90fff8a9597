// A phone app for tests of the host's app table: it writes every call the host makes into a log
// shared with the test ("bank.poll", "bank.show 280x500", ...) and answers as the test sets it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/phone_app.h"

namespace wendral::testing {

class RecordingApp : public host::PhoneApp {
 public:
  RecordingApp(std::string name, std::vector<std::string>& log)
      : name_(std::move(name)), log_(log) {}

  bool show(const tk::Canvas&, int width, int height) override {
    note("show " + std::to_string(width) + "x" + std::to_string(height));
    return true;
  }
  void hide() override { note("hide"); }
  bool poll() override {
    note("poll");
    return changes;
  }
  bool back() override {
    note("back");
    return handles_back;
  }
  void close() override {
    note("close");
    if (close_fails) throw std::runtime_error(name_ + " would not close");
  }
  void set_identity(const std::optional<api::PlayerIdentity>& identity) override {
    note("identity " + (identity ? identity->steam_id : std::string("none")));
  }
  void on_open(std::string_view page) override { note("open " + std::string(page)); }

  bool changes = false;       // what poll answers
  bool handles_back = false;  // what back answers
  bool close_fails = false;   // close throws

 private:
  void note(const std::string& call) { log_.push_back(name_ + "." + call); }

  std::string name_;
  std::vector<std::string>& log_;
};

}  // namespace wendral::testing
