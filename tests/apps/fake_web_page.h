// A scripted page engine for the browser and radio tests: it records what it was asked and lets
// the test answer script evaluations, report events and become ready.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/web_view.h"

namespace wendral::apps::test {

// One script serves the test, the factory and each page made from it, so the counts add up over
// successive pages and outlive them. The flags are read at the moment of each call, so a test can
// change them while a page is open.
struct PageScript {
  std::vector<platform::WebPageOptions> created;
  std::vector<std::string> loads;
  int reloads = 0;
  int backs = 0;
  int follows = 0;
  int keyboard_releases = 0;
  int destroys = 0;
  bool ready = false;
  bool failed = false;
  bool history = false;
  bool refuse_creation = false;  // the factory throws as the Linux engine does
  struct Evaluation {
    std::string script;
    std::function<void(const std::string&)> on_result;
    std::function<void(const std::string&)> on_error;
  };
  // Evaluations wait here with their callbacks; nothing answers until the test calls one.
  std::vector<Evaluation> evaluations;
};

class FakeWebPage final : public platform::WebPage {
 public:
  explicit FakeWebPage(std::shared_ptr<PageScript> script) : script_(std::move(script)) {}
  bool ready() const override { return script_->ready; }
  bool creation_failed() const override { return script_->failed; }
  void load(std::string_view url) override { script_->loads.emplace_back(url); }
  void reload() override { ++script_->reloads; }
  bool can_go_back() const override { return script_->history; }
  void go_back() override { ++script_->backs; }
  void evaluate(std::string_view text, std::function<void(const std::string&)> on_result,
                std::function<void(const std::string&)> on_error) override {
    script_->evaluations.push_back({std::string(text), std::move(on_result), std::move(on_error)});
  }
  void follow_frame() override { ++script_->follows; }
  void release_keyboard() override { ++script_->keyboard_releases; }
  // Counts explicit calls only; deleting the page object does not add to it.
  void destroy() override { ++script_->destroys; }

 private:
  std::shared_ptr<PageScript> script_;
};

// A refusal throws before anything is recorded, so `created` lists successful creations only. A
// new page also clears `failed`; otherwise the replacement for a broken page would report itself
// broken at once.
inline platform::WebPageFactory fake_pages(const std::shared_ptr<PageScript>& script) {
  return [script](platform::WebPageOptions options) -> std::unique_ptr<platform::WebPage> {
    if (script->refuse_creation) throw platform::PlatformUnavailable("no engine");
    script->created.push_back(std::move(options));
    script->failed = false;
    return std::make_unique<FakeWebPage>(script);
  };
}

}  // namespace wendral::apps::test
