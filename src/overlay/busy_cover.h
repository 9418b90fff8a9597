// A full-screen card over a widget (the phone canvas, the settings popup) while a request the
// user must not interrupt runs, the servers restart, or a failed request needs attention. It
// blocks input to what lies under it, keeps the keyboard focus inside, animates a spinner (or an
// attention mark) and offers at most one button that leaves it. It never cancels or retries.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/clock.h"
#include "tk/widgets.h"

namespace wendral::overlay {

struct CoverOptions {
  std::function<void()> on_leave;  // the button's action; no button when empty
  std::string leave_text = "Home";
  bool attention = false;
  std::string hint;  // replaces the automatic hint when not empty
};

// The percentage the phone's text is shown at on the cover's parent (100 when not given).
using TextPercent = std::function<int()>;

class BusyCover {
 public:
  BusyCover(tk::Interp& interp, tk::Widget parent, const core::Clock& clock = core::system_clock(),
            TextPercent text_percent = {});
  ~BusyCover();
  BusyCover(const BusyCover&) = delete;
  BusyCover& operator=(const BusyCover&) = delete;

  bool visible() const;
  // Shows or updates the cover; safe on every tick: the waiting clock restarts only when the
  // (app name, title, attention) triple changes.
  void show(std::string_view app_name, std::string_view title, std::string_view detail,
            CoverOptions options = {});
  void hide();

  // What the cover shows now (for tests and callers that check it).
  // "app", "heading", "detail", "hint", "leave"; the detail as shown, its paths cut after their
  // separators where the line cannot hold them
  std::string text_of(std::string_view part) const;
  bool leave_shown() const;
  const std::string& frame_path() const { return frame_; }
  int card_width() const;

 private:
  void build();
  void resize();
  // The detail in the largest of its sizes that lets the card fit the parent's height.
  void fit_detail(int parent_height);
  int text_percent() const;
  void animate();
  void show_hint();
  tk::Flow tab();
  std::string path(std::string_view part) const { return frame_ + ".card." + std::string(part); }

  tk::Interp& interp_;
  tk::Widget parent_;
  const core::Clock& clock_;
  std::string frame_;  // empty while hidden
  std::optional<tk::TimerId> job_;
  std::optional<std::tuple<std::string, std::string, bool>> mode_;
  std::optional<std::string> focus_before_;
  double started_ = 0;
  std::string custom_hint_;
  std::string detail_text_;
  std::function<void()> on_leave_;
  TextPercent text_percent_;
  // What the detail was last fitted for: its text, the parent's height, the text size and the
  // height the card's other parts take.
  std::optional<std::tuple<std::string, int, int, int, int>> fitted_;
  int heading_size_ = 0;  // the heading's designed size last set
};

}  // namespace wendral::overlay
