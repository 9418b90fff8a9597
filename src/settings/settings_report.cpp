// The problem report page (and the repairs page) that takes the place of a settings body's
// groups until its back button, and the description shared by every open report form.
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "settings/settings_dialog.h"

namespace wendral::settings {

namespace {

// Swaps the packed children of a settings body for a report or repairs page and later puts them
// back. Opening records each child's pack options and the canvas position in report_pages_, keyed
// by body path; closing takes the record out, destroys the page and replays the options.
// back_report finds the body that belongs to the requested view and closes it the same way. The
// report forms share one description variable: report_edited writes an editor's text into it, and
// sync_report_editors copies it into editors that differ.
std::string editor_text(const tk::Widget& editor) {
  // A Tk text widget keeps a newline after its last character; "end-1c" stops before it, so an
  // empty editor gives an empty string.
  return editor.call({"get", "1.0", "end-1c"}).to_string();
}

bool is_canvas(tk::Interp& interp, const std::string& path) {
  // The order matters: winfo parent gives an empty path for the main window, and winfo class
  // raises an error for a window that does not exist.
  return !path.empty() && tk::window_exists(interp, path) &&
         tk::winfo(interp, "class", path).to_string() == "Canvas";
}

std::string master_of(tk::Interp& interp, const tk::Widget& widget) {
  return tk::winfo(interp, "parent", widget.path()).to_string();
}

// Every widget below `widget` except text editors scrolls `scroller` one unit per wheel event.
void bind_page_wheel(tk::Interp& interp, const std::string& widget, const tk::Canvas& scroller) {
  if (tk::winfo(interp, "class", widget).to_string() != "Text") {
    interp.bind(widget, "<MouseWheel>", [scroller](const tk::Event& event) {
      // Only the sign of the delta counts: 120 and 240 both scroll up one unit, -120 scrolls down
      // one.
      scroller.call({"yview", "scroll", event.delta > 0 ? -1 : 1, "units"});
      return tk::Flow::stop;
    });
  }
  // Binds just the widgets that exist now, so a page has to be filled before this runs. Children
  // of a text editor are still visited.
  for (const std::string& child : tk::winfo(interp, "children", widget).to_string_list()) {
    bind_page_wheel(interp, child, scroller);
  }
}

}  // namespace

void OverlaySettings::open_report_page(const tk::Widget& parent, bool repairs) {
  // An open page stays, even when the other kind is asked for. A second one would record the first
  // page as if it were one of the body's own children.
  for (const auto& [body, page] : report_pages_) {
    if (body == parent.path()) return;
  }
  ReportPage record{tk::Widget(interp_, ""), {}, 0.0};
  // pack slaves lists the children in packing order, and saved keeps that order, which decides how
  // they stack when they are packed again.
  for (const std::string& child :
       interp_.call({"pack", "slaves", parent.path()}).to_string_list()) {
    tk::Args options;
    // pack info answers with a flat list of options and values, such as -fill x -pady 4, which
    // pack accepts again unchanged.
    for (const tk::Obj& word : interp_.call({"pack", "info", child}).to_list()) {
      options.emplace_back(word);
    }
    record.saved.emplace_back(child, std::move(options));
  }
  const std::string master = master_of(interp_, parent);
  std::optional<tk::Canvas> scroller;
  if (is_canvas(interp_, master)) {
    scroller = tk::Canvas(interp_, master);
    // yview gives the top and bottom of the visible part as fractions. With 0.25 and 0.75 the
    // saved position is 0.25.
    const std::vector<double> view = scroller->call({"yview"}).to_double_list();
    record.position = view.empty() ? 0.0 : view.front();
  }
  // Forgetting unmaps the children without destroying them, so they keep their contents. It also
  // drops their pack options, which is why those were read first.
  for (const auto& [child, options] : record.saved) interp_.call({"pack", "forget", child});
  record.page = frame(parent, COLORS.background);
  tk::pack(record.page, {"-fill", "both", "-expand", 1});
  // The handle is copied before the record is moved into the list, because record.page must not be
  // used after the move.
  const tk::Widget page = record.page;
  report_pages_.emplace_back(parent.path(), std::move(record));
  // The button outlives this call, so its callback holds the path by value and makes a new handle
  // from it instead of keeping the parent reference.
  const std::string body_path = parent.path();
  tk::pack(button(
               page, "\u2039 Back to Settings",
               [this, body_path] { close_report_page(tk::Widget(interp_, body_path)); }, false),
           {"-anchor", "w", "-pady", tk::make_list({0, 8})});
  if (repairs) {
    const tk::Widget content = frame(page, COLORS.background);
    tk::pack(content, {"-fill", "both", "-expand", 1});
    support_repairs_->show(content);
  } else {
    report_form(page);
  }
  if (!scroller) return;
  bind_page_wheel(interp_, page.path(), *scroller);
  // Pending layout work runs before the move, so the canvas goes to the top with the new page in
  // place of the groups.
  interp_.update_idletasks();
  scroller->call({"yview", "moveto", 0});
}

bool OverlaySettings::close_report_page(const tk::Widget& parent) {
  const auto it = std::find_if(report_pages_.begin(), report_pages_.end(),
                               [&](const auto& entry) { return entry.first == parent.path(); });
  if (it == report_pages_.end()) return false;
  // The record leaves the list before any widget is destroyed, so a second call during the
  // teardown finds no entry and returns false.
  ReportPage record = std::move(it->second);
  report_pages_.erase(it);
  if (record.page.exists()) record.page.destroy();
  for (const auto& [child, options] : record.saved) {
    // A group may have been destroyed while the page covered it; packing a missing window would
    // raise an error and leave the later ones unpacked.
    if (!tk::window_exists(interp_, child)) continue;
    interp_.call(tk::concat({"pack", child}, options));
  }
  const std::string master = parent.exists() ? master_of(interp_, parent) : std::string();
  if (is_canvas(interp_, master)) {
    // The saved fraction refers to the height of the restored groups, so their layout has to be
    // worked out before the canvas moves.
    interp_.update_idletasks();
    tk::Canvas(interp_, master).call({"yview", "moveto", record.position});
  }
  return true;
}

bool OverlaySettings::back_report(bool in_phone) {
  // Works on a copy of the paths, because both the erase below and close_report_page remove
  // entries from report_pages_.
  std::vector<std::string> bodies;
  for (const auto& [body, page] : report_pages_) bodies.push_back(body);
  for (const std::string& body : bodies) {
    if (!tk::window_exists(interp_, body)) {
      std::erase_if(report_pages_, [&](const auto& entry) { return entry.first == body; });
      continue;
    }
    bool matches = false;
    if (in_phone) {
      // The in-phone body sits directly in the inline scroller's canvas, while a popup body is
      // recognised by its toplevel, however deeply it is nested.
      matches = inline_scroller_ &&
                master_of(interp_, tk::Widget(interp_, body)) == inline_scroller_->path();
    } else {
      matches = popup_ && tk::winfo(interp_, "toplevel", body).to_string() == popup_->path();
    }
    if (matches) return close_report_page(tk::Widget(interp_, body));
  }
  return false;
}

void OverlaySettings::report_form(const tk::Widget& parent) {
  const tk::Widget group = section(parent, "Report a problem");
  const tk::Widget status = label(group, {"-textvariable", log_status_.name(), "-fg", COLORS.muted,
                                          "-font", font(9), "-anchor", "w", "-justify", "left"});
  tk::pack(status, {"-fill", "x", "-pady", tk::make_list({0, 6})});
  tk::pack(label(group, {"-text", "What happened?", "-fg", COLORS.text, "-anchor", "w"}),
           {"-fill", "x"});
  // A width of 1 keeps the editor's own request small, so the horizontal fill decides its width
  // instead of the widget's 80 column default.
  const tk::Widget editor = tk::create_widget(
      interp_, tk::WidgetKind::text, child_path(group, "editor"),
      {"-height", 4, "-width", 1, "-wrap", "word", "-undo", 1, "-bg", COLORS.background, "-fg",
       COLORS.text, "-insertbackground", COLORS.text, "-font", font(10)});
  editor.call({"insert", "1.0", report_description_.get()});
  // Inserting the shared text sets the modified flag. It is cleared before the binding is added,
  // so the first fill does not count as an edit.
  editor.call({"edit", "modified", 0});
  editor.bind("<<Modified>>", [this, editor] { report_edited(editor); });
  tk::pack(editor, {"-fill", "x", "-pady", 4});
  report_editors_.push_back(editor);
  tk::pack(
      label(group, {"-textvariable", report_count_.name(), "-fg", COLORS.muted, "-anchor", "e"}),
      {"-fill", "x"});
  const tk::Widget warning = label(
      group, {"-text",
              "Sending this report includes diagnostic logs with API replies, player data and "
              "transaction details. Credentials are redacted.",
              "-fg", COLORS.muted, "-font", font(9), "-justify", "left", "-anchor", "w"});
  tk::pack(warning, {"-fill", "x", "-pady", tk::make_list({8, 4})});
  const tk::Widget send = button(
      group, "Send report and logs", [this] { send_logs(); }, false);
  tk::pack(send, {"-fill", "x", "-pady", tk::make_list({5, 0})});
  wrap_on_configure(group, {status, warning}, 0);
  log_buttons_.push_back(send);
  set_log_busy(log_busy_);
}

void OverlaySettings::report_edited(const tk::Widget& editor) {
  if (!editor.exists() || !editor.call({"edit", "modified"}).to_bool()) return;
  // Clearing the flag raises <<Modified>> again; the check above ends that round.
  editor.call({"edit", "modified", 0});
  report_description_.set(editor_text(editor));
}

void OverlaySettings::sync_report_editors() {
  const std::string text = report_description_.get();
  // Counts code points of the untrimmed text, not bytes: an accented letter of two UTF-8 bytes
  // adds one, and a trailing space adds one too.
  report_count_.set(core::group_digits(static_cast<std::int64_t>(core::code_point_length(text))) +
                    " / " + core::group_digits(static_cast<std::int64_t>(MAX_DESCRIPTION)));
  // Editors of closed pages are dropped first, since reading the text of a destroyed widget would
  // fail.
  std::erase_if(report_editors_, [](const tk::Widget& editor) { return !editor.exists(); });
  for (const tk::Widget& editor : report_editors_) {
    // The editor being typed in already holds the text, and keeps its cursor and undo history.
    if (editor_text(editor) == text) continue;
    // A disabled text widget ignores insert and delete, so it is made normal for the replacement
    // and then given back the state it had.
    const std::string state = editor.cget("-state").to_string();
    editor.configure({"-state", "normal"});
    editor.call({"delete", "1.0", "end"});
    editor.call({"insert", "1.0", text});
    // Without this, report_edited would take the copied text for typing and write it back to the
    // shared description.
    editor.call({"edit", "modified", 0});
    editor.configure({"-state", state});
  }
}

}  // namespace wendral::settings
