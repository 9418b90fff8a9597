#include "host/web_pages.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tk/thread_waker.h"
#include "tk/widgets.h"

namespace wendral::host {
namespace {

// Answers for one Tk frame. Its bindings hold `alive_` weakly, so that one that outlives the page
// does nothing.
class FrameSite final : public platform::WebFrameSite {
 public:
  FrameSite(tk::Interp& interp, std::string frame) : interp_(interp), frame_(std::move(frame)) {}

  std::uint64_t native_window() override {
    return std::stoull(tk::winfo(interp_, "id", frame_).to_string(), nullptr, 16);
  }
  int width() override { return static_cast<int>(tk::winfo(interp_, "width", frame_).to_int()); }
  int height() override {
    return static_cast<int>(tk::winfo(interp_, "height", frame_).to_int());
  }

  void on_resize(std::function<void()> changed) override {
    const std::weak_ptr<bool> alive = alive_;
    interp_.bind_add(frame_, "<Configure>", [alive, changed = std::move(changed)] {
      if (!alive.expired()) changed();
    });
  }

  void on_destroy(std::function<void()> gone) override {
    const std::weak_ptr<bool> alive = alive_;
    interp_.bind_add(frame_, "<Destroy>", [alive, gone = std::move(gone)] {
      if (!alive.expired()) gone();
    });
  }

  std::uint64_t after(int delay_ms, std::function<void()> fn) override {
    return interp_.after(delay_ms, std::move(fn));
  }
  void cancel(std::uint64_t timer) override { interp_.after_cancel(timer); }

  std::function<void()> waker(std::function<void()> wake) override {
    wakers_.push_back(std::make_unique<tk::ThreadWaker>(interp_, std::move(wake)));
    return wakers_.back()->function();
  }

 private:
  tk::Interp& interp_;
  std::string frame_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<std::unique_ptr<tk::ThreadWaker>> wakers_;
};

}  // namespace

std::shared_ptr<platform::WebFrameSite> frame_site(tk::Interp& interp, std::string frame) {
  return std::make_shared<FrameSite>(interp, std::move(frame));
}

platform::WebPageFactory web_page_factory(tk::Interp& interp, platform::WebEngineSettings settings) {
  return [&interp, settings = std::move(settings)](platform::WebPageOptions options) {
    options.site = frame_site(interp, options.frame);
    options.engine = settings;
    return platform::create_web_page(std::move(options));
  };
}

}  // namespace wendral::host
