// The bank page's frame: the header, the account and section tabs, the status line, the
// scrolled body each page fills, and the widget kit every page draws with.
#include <algorithm>

#include "bank/bank_app.h"
#include "bank/bank_page_kit.h"
#include "core/colour_contrast.h"
#include "phone/dark_scrollbar.h"
#include "phone/phone_text_size.h"

namespace wendral::bank {

using namespace page_kit;

namespace {

// Builds the bank page inside a canvas and holds the helpers that draw its tabs, labels, buttons,
// cards and entries. show() keeps the present frame while size, page and selection are unchanged;
// otherwise it sets the new size and builds the header, tabs, status line and scrolled body, lets
// content() fill the body, and binds the wheel once the widgets exist. content() chooses the page
// from page_ and the selected rows. The helpers wrap text by width_ and page_, so both have to be
// right before anything is drawn.
constexpr const char* DISABLED_TAB = "#d5ded8";
constexpr const char* WHITE = "#ffffff";
constexpr const char* CARD_BORDER = "#d5e2d9";
constexpr int SCROLL_UNITS_PER_NOTCH = 3;
// What a card's inner width leaves beside a line of wrap_length(): a label's border and padding.
constexpr int LINE_MARGIN = 8;

}  // namespace

void BankApp::update_account_tabs() {
  // Any page other than "squad" counts as personal, so a receipt or a tip also marks the Personal
  // tab.
  const std::string current = page_ == "squad" ? "squad" : "personal";
  for (const auto& [name, tab] : account_tabs_) {
    // An entry can outlast its widget, and asking a destroyed widget for its options is an error
    // in Tk.
    if (!tab.exists()) continue;
    // Both tabs need account_read(); the squad tab also needs the squad page to allow navigation.
    const bool enabled = account_read() && (name == "personal" || squad_->navigation_available());
    std::string state = "disabled";
    std::string background = DISABLED_TAB;
    std::string foreground = INK;
    std::string cursor = "arrow";
    if (enabled) {
      state = "normal";
      cursor = "hand2";
      background = name == current ? GREEN : PLAIN;
      foreground = name == current ? WHITE : INK;
    }
    // The present look is compared first, so repeated calls with nothing new leave the widgets
    // alone.
    if (tab.cget("-state").to_string() != state ||
        tab.cget("-background").to_string() != background ||
        tab.cget("-foreground").to_string() != foreground) {
      tab.configure({"-state", state, "-background", background, "-foreground", foreground,
                     "-disabledforeground", core::disabled_label(background, foreground), "-cursor",
                     cursor});
    }
  }
}

int BankApp::wrap_length() const {
  // A page 360 wide gives lines of 300.
  const int line = width_ - 60;
  // Two columns on the unfolded phone's squad overview: the line less the second column's card
  // frame (2 x 13), the gap between the columns (10) and the margin one column keeps, halved, so
  // that a text in a column's card stays inside it at every text size.
  if (width_ >= 600 && page_ == "squad" && squad_->page() == "overview") {
    // At width 640 the line is 580, and (580 - 26 - 10 - 8) / 2 gives 268 for each column.
    return (line - 26 - 10 - LINE_MARGIN) / 2;
  }
  return line;
}

bool BankApp::show(const tk::Canvas& canvas, int width, int height) {
  std::optional<std::int64_t> selection;
  if (selected_) selection = integer_of(*selected_, "local_id");
  // The selected transfer is part of the key by its local_id, so choosing another one on the same
  // page and at the same size still rebuilds the frame.
  const Key key{width, height, page_, selection};
  // The frame must also still exist: a canvas that was cleared takes its children's widgets out of
  // use, and a matching key alone would then show nothing.
  if (frame_ && frame_->exists() && key_ == key) {
    visible_ = true;
    return true;
  }
  hide();
  visible_ = true;
  canvas_ = canvas;
  key_ = key;
  // Stored before the first widget is made, because label() and button() get their wrap length
  // from width_.
  width_ = width;
  height_ = height;
  tk::Interp& tcl = app_.interp();

  const tk::Widget frame = tk::create_widget(
      tcl, tk::WidgetKind::frame, child_path(tcl, canvas.path(), "bank"), {"-background", BG});
  frame_ = frame;
  window_ = canvas.create_item(tk::ItemKind::window, {0.0, 0.0},
                               {"-window", frame.path(), "-anchor", "nw", "-width", width,
                                "-height", height, "-tags", "phone_bank"});

  const tk::Widget header =
      tk::create_widget(tcl, tk::WidgetKind::frame, child_path(tcl, frame.path(), "header"),
                        {"-background", INK, "-padx", 12, "-pady", 10});
  tk::pack(header, {"-fill", "x"});
  // The smaller title needs both conditions, a page under 400 and the squad page; otherwise it is
  // 17.
  label(header, "Coffra", width < 400 && page_ == "squad" ? 14 : 17, "#b8f3ca", true);
  if (page_ == "squad") label(header, "Shared squad account", 9, "#c9ded1");

  const tk::Widget accounts =
      tk::create_widget(tcl, tk::WidgetKind::frame, child_path(tcl, frame.path(), "accounts"),
                        {"-background", BG, "-padx", 10, "-pady", 8});
  tk::pack(accounts, {"-fill", "x"});
  const std::array<std::pair<std::string, std::string>, 2> account_names = {
      {{"personal", "Personal"}, {"squad", "Squad"}}};
  for (std::size_t column = 0; column < account_names.size(); ++column) {
    const auto& [name, text] = account_names[column];
    // The callback keeps its own copy of the name, since the loop's reference is gone by the time
    // a tab is pressed. The colours given here are only the starting look; update_account_tabs()
    // marks the current account.
    account_tabs_.emplace_back(
        name,
        tab(
            accounts, column, "bank_accounts", "account",
            {"-text", text, "-padx", 5, "-pady", 8, "-font", font(tcl, 10, true), "-background",
             PLAIN, "-foreground", INK, "-activebackground", PRESSED, "-activeforeground", INK,
             "-disabledforeground", core::disabled_label(PLAIN, INK)},
            [this, account = name] { select_account(account); },
            column == 0 ? tk::make_list({0, 3}) : tk::make_list({3, 0})));
  }

  if (page_ != "squad") {
    const tk::Widget sections =
        tk::create_widget(tcl, tk::WidgetKind::frame, child_path(tcl, frame.path(), "sections"),
                          {"-background", BG, "-padx", 10, "-pady", 2});
    tk::pack(sections, {"-fill", "x"});
    // Pages without a tab of their own, such as receipts and tips, mark History. The "confirm"
    // page is a step of a transfer and marks that tab instead.
    std::string active = "history";
    if (page_ == "overview" || page_ == "transfer" || page_ == "history") active = page_;
    if (page_ == "confirm") active = "transfer";
    const std::array<std::pair<std::string, std::string>, 3> section_names = {
        {{"overview", "My account"}, {"transfer", "Transfer"}, {"history", "History"}}};
    for (std::size_t column = 0; column < section_names.size(); ++column) {
      const auto& [name, text] = section_names[column];
      const bool current = name == active;
      personal_tabs_.emplace_back(
          name, tab(
                    sections, column, "coffra_sections", "section",
                    {"-text", text, "-padx", 2, "-pady", 9, "-cursor", "hand2", "-font",
                     font(tcl, width < 300 ? 8 : 11, true), "-background", current ? INK : PLAIN,
                     "-foreground", current ? WHITE : INK, "-activebackground", PRESSED,
                     "-disabledforeground",
                     core::disabled_label(current ? INK : PLAIN, current ? WHITE : INK)},
                    [this, section = name] { select_section(section); }, 1));
    }
  }

  // The label is created without being packed at this point, and its text follows status_. The
  // wrap length takes off the padding on both sides (2 x 12) and does not go below 120.
  status_label_ = tk::create_widget(
      tcl, tk::WidgetKind::label, child_path(tcl, frame.path(), "status"),
      {"-textvariable", status_.name(), "-background", BG, "-foreground", STATUS_INK, "-font",
       font(tcl, 9, false), "-anchor", "w", "-justify", "left", "-wraplength",
       std::max(120, width - 24), "-padx", 12, "-pady", 6});
  // A damaged store's text names its folder.
  status_trace_ = phone::show_keeping_paths_whole(*status_label_, status_);

  const tk::Widget holder = tk::create_widget(
      tcl, tk::WidgetKind::frame, child_path(tcl, frame.path(), "holder"), {"-background", BG});
  content_holder_ = holder;
  tk::pack(holder, {"-fill", "both", "-expand", 1});
  const std::string scroller = child_path(tcl, holder.path(), "scroller");
  // The bar in the page's own colours: a trough of the page and a thumb of its muted ink.
  const phone::ScrolledBody scrolled =
      phone::scrolled_body(holder, scroller, child_path(tcl, scroller, "body"), BG,
                           {"-padx", 10, "-pady", 10}, {.bg = BG, .thumbcolor = MUTED});
  // Set before content() runs, because the pages draw into body_ and wheel() scrolls scroller_.
  scroller_ = scrolled.canvas;
  body_ = scrolled.body;
  const tk::Widget& body = scrolled.body;

  // button() adds to this list, so it is emptied before the page is filled; otherwise it would
  // still hold buttons of the previous build.
  buttons_.clear();
  content();
  std::string back_text = "Back to Coffra";
  if (page_ == "overview" || (page_ == "squad" && squad_->page() == "overview")) {
    back_text = "Home";
  } else if (page_ == "squad") {
    back_text = "Back to squad bank";
  }
  // Added after content(), which places it below whatever the page has drawn.
  button(body, back_text, [this] { back(); });
  // Walks the widgets that exist now, so it has to follow the content and the back button. A
  // widget added later has no wheel binding until bind_wheel() is called for it.
  bind_wheel(frame);
  status();
  // The automatic refresh is started once. The flag is set before the call, so if refresh() leads
  // back into show(), no second one begins.
  if (enabled_ && identity_ && !attempted_) {
    attempted_ = true;
    refresh();
  }
  return true;
}

// Some pages need a selected row. If it is missing, the page's test fails and control runs on to
// the end, so "receipt" without a selection shows the account summary instead of reading an empty
// optional.
void BankApp::content() {
  if (page_ == "squad") return squad_->build(*body_);
  if (page_ == "feature_receipt" || page_ == "feature_support" || page_ == "feature_clear") {
    if (feature_selected_) return feature_receipt();
  }
  if ((page_ == "payment_receipt" || page_ == "payment_review") && payment_selected_)
    return payment_receipt_page();
  if (page_ == "ride_receipt" && ride_selected_) return ride_receipt_page();
  if ((page_ == "tip" || page_ == "tip_confirm") && tip_ride_) return tip_content();
  if (page_ == "support_check") return support_page();
  if (page_ == "confirm") return confirm_page();
  if (page_ == "receipt" && selected_) return receipt_page();
  if (page_ == "transfer") return transfer_form();
  if (page_ == "history") return activity_page();
  account_summary();
}

tk::Widget BankApp::tab(const tk::Widget& row, std::size_t column, const char* uniform,
                        std::string_view name, const tk::Args& look, std::function<void()> command,
                        const tk::Arg& padx) {
  tk::Interp& tcl = app_.interp();
  // Equal weights in one uniform group keep the tabs of a row the same width, whatever the length
  // of their texts.
  tcl.call({"grid", "columnconfigure", row.path(), static_cast<int>(column), "-weight", 1,
            "-uniform", uniform});
  tk::Args options = {"-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0};
  // The caller's look follows the flat defaults, and Tk lets the later of two equal options win,
  // so a tab can override them.
  options.insert(options.end(), look.begin(), look.end());
  const tk::Widget widget = tk::create_widget(tcl, tk::WidgetKind::button,
                                              child_path(tcl, row.path(), name), options);
  widget.set_callback("-command", std::move(command));
  // A text wider than its tab (the folded phone's "My account" at the largest text size) wraps
  // at a blank instead of reaching past it; a pixel or two past is spacing after the outer
  // glyphs, which draws no ink. The row's tabs keep one height.
  widget.bind("<Configure>", [widget](const tk::Event& event) {
    const int wrap = event.width + phone::GLYPH_SPACING;
    // Changing the wrap length can itself cause another <Configure> event. Setting it only when it
    // differs stops the two from triggering each other without end.
    if (widget.cget("-wraplength").to_int() != wrap) widget.configure({"-wraplength", wrap});
  });
  tk::grid(widget,
           {"-row", 0, "-column", static_cast<int>(column), "-sticky", "nsew", "-padx", padx});
  return widget;
}

tk::Widget BankApp::label(const tk::Widget& parent, const std::string& text, int size,
                          const std::string& color, bool bold, const tk::StringVar* variable) {
  tk::Interp& tcl = app_.interp();
  tk::Args options = {"-background", parent.cget("-background"), "-foreground", color, "-font",
                      font(tcl, size, bold), "-anchor", "w", "-justify", "left", "-wraplength",
                      std::max(120, wrap_length())};
  // With a variable the text argument is ignored and the label follows the variable by name, so
  // the variable has to live as long as the label.
  if (variable != nullptr) {
    options.insert(options.end(), {"-textvariable", variable->name()});
  } else {
    options.insert(options.end(), {"-text", text});
  }
  const tk::Widget widget = tk::create_widget(tcl, tk::WidgetKind::label,
                                              child_path(tcl, parent.path(), "label"), options);
  tk::pack(widget, {"-fill", "x", "-pady", 3});
  return widget;
}

tk::Widget BankApp::button(const tk::Widget& parent, const std::string& text,
                           std::function<void()> command, bool primary) {
  tk::Interp& tcl = app_.interp();
  const tk::Widget widget =
      tk::create_widget(tcl, tk::WidgetKind::button, child_path(tcl, parent.path(), "button"),
                        {"-text",
                         text,
                         "-relief",
                         "flat",
                         "-borderwidth",
                         0,
                         "-highlightthickness",
                         0,
                         "-padx",
                         10,
                         "-pady",
                         8,
                         "-font",
                         font(tcl, 10, true),
                         "-cursor",
                         "hand2",
                         "-background",
                         primary ? GREEN : PLAIN,
                         "-foreground",
                         primary ? ON_GREEN : INK,
                         "-activebackground",
                         PRESSED,
                         "-wraplength",
                         // Its text lies inside the padding on either side.
                         std::max(100, wrap_length() - 2 * 10)});
  // The disabled text colour is worked out against the button's own background, so green and plain
  // buttons each need their own.
  widget.configure({"-disabledforeground", primary ? core::disabled_label(GREEN, ON_GREEN)
                                                   : core::disabled_label(PLAIN, INK)});
  widget.set_callback("-command", std::move(command));
  tk::pack(widget, {"-fill", "x", "-pady", 4});
  // Kept so that the buttons of the current page can be reached as a group; show() empties the
  // list before each build.
  buttons_.push_back(widget);
  return widget;
}

tk::Widget BankApp::card(const tk::Widget& parent) {
  tk::Interp& tcl = app_.interp();
  return tk::create_widget(tcl, tk::WidgetKind::frame, child_path(tcl, parent.path(), "card"),
                           {"-background", CARD, "-padx", 12, "-pady", 10, "-highlightthickness",
                            1, "-highlightbackground", CARD_BORDER, "-highlightcolor",
                            CARD_BORDER});
}

tk::Widget BankApp::page_card(const tk::Arg& pady) {
  // Needs body_, which show() sets before it calls content().
  const tk::Widget box = card(*body_);
  tk::pack(box, {"-fill", "x", "-pady", pady});
  return box;
}

tk::Widget BankApp::entry(const tk::Widget& parent, const tk::StringVar& variable) {
  tk::Interp& tcl = app_.interp();
  // The typed text lives in the variable, not in the widget, so it survives a rebuild of the page.
  const tk::Widget widget = tk::create_widget(
      tcl, tk::WidgetKind::entry, child_path(tcl, parent.path(), "entry"),
      {"-textvariable", variable.name(), "-relief", "flat", "-background", "#edf3ef",
       "-foreground", INK, "-insertbackground", INK, "-font", font(tcl, 12, false), "-width", 10,
       "-highlightthickness", 0});
  tk::pack(widget, {"-fill", "x", "-ipady", 9, "-pady", 3});
  return widget;
}

void BankApp::bind_wheel(const tk::Widget& widget) {
  // A widget with a wheel binding of its own (the squad rank menu) keeps it.
  if (app_.interp().call({"bind", widget.path(), "<MouseWheel>"}).to_string().empty())
    widget.bind("<MouseWheel>", [this](const tk::Event& event) { return wheel(event); });
  // Goes down through the children of children, so the wheel works with the pointer over any label
  // or button, not just over the bare body.
  for (const tk::Obj& child : app_.interp().call({"winfo", "children", widget.path()}).to_list())
    bind_wheel(tk::Widget(app_.interp(), child.to_string()));
}

tk::Flow BankApp::wheel(const tk::Event& event) {
  if (visible_ && scroller_ && scroller_->exists()) {
    // Truncated toward zero: a delta under one notch scrolls nothing.
    const int notches = event.delta / 120;
    // A delta of 120 moves the view up by 3 units and -240 moves it down by 6, while 60 gives zero
    // notches and leaves it still.
    if (notches != 0)
      scroller_->call({"yview", "scroll", -notches * SCROLL_UNITS_PER_NOTCH, "units"});
  }
  // Returned even when nothing scrolled, so no later binding of the same widget handles the event
  // as well.
  return tk::Flow::stop;
}

}  // namespace wendral::bank
