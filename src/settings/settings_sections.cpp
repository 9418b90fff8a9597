// The pieces both settings views are built from: the one button style, the titled section, and
// the text size, units, help and admin sections.
#include "core/colour_contrast.h"
#include "phone/phone_text_size.h"
#include "phone/toggle_switch.h"
#include "settings/settings_dialog.h"
#include "tk/fonts.h"

namespace wendral::settings {

// Builds the styled widgets and the ready-made groups that the settings views are put together
// from. The frame, label, button and switch helpers take a unique path from child_path and the
// shared palette, and section combines them into a packed, titled group whose inner frame the
// callers fill. The text size, units, help and admin groups all start from section and connect
// their controls to model variables and change methods. Labels that must follow the window's width
// are handed to wrap_on_configure after they are made.
std::string OverlaySettings::child_path(const tk::Widget& parent, std::string_view name) {
  // The main window's path is a single dot, so it is replaced by nothing: a label there starts
  // from ".label" and not "..label", while one in ".a" starts from ".a.label".
  return interp_.unique_name((parent.path() == "." ? "" : parent.path()) + "." + std::string(name));
}

// Tk reads a positive size as points and a negative one as pixels, so font(10) follows the
// display's scaling and font(-12) is 12 pixels high.
tk::Obj OverlaySettings::font(int size, bool bold) {
  return tk::font_value(interp_, {.family = "Segoe UI", .size = size, .bold = bold});
}

tk::Widget OverlaySettings::frame(const tk::Widget& parent, std::string_view background) {
  return tk::create_widget(interp_, tk::WidgetKind::frame, child_path(parent, "frame"),
                           {"-bg", background});
}

tk::Widget OverlaySettings::label(const tk::Widget& parent, const tk::Args& options) {
  // The default background comes first and Tk applies options in order, so a caller that passes
  // its own -bg overrides it.
  return tk::create_widget(interp_, tk::WidgetKind::label, child_path(parent, "label"),
                           tk::concat({"-bg", COLORS.background}, options));
}

tk::Widget OverlaySettings::button(const tk::Widget& parent, std::string_view text,
                                   std::function<void()> command, bool primary) {
  tk::Widget made = tk::create_widget(interp_, tk::WidgetKind::button, child_path(parent, "button"),
                                      {"-text",
                                       text,
                                       "-font",
                                       font(10),
                                       "-relief",
                                       "flat",
                                       "-borderwidth",
                                       0,
                                       "-cursor",
                                       "hand2",
                                       "-padx",
                                       12,
                                       "-pady",
                                       7,
                                       "-highlightthickness",
                                       0,
                                       "-foreground",
                                       primary ? COLORS.background : COLORS.text,
                                       "-background",
                                       primary ? COLORS.accent : COLORS.panel,
                                       "-activeforeground",
                                       primary ? COLORS.background : COLORS.text,
                                       "-activebackground",
                                       primary ? "#75d8f7" : "#253b4d"});
  // The disabled label colour is worked out from the same face and label colours the button was
  // given above: accent with background for a primary button, panel with text otherwise. A change
  // to either pair has to be made in both places.
  made.configure(
      {"-disabledforeground", primary ? core::disabled_label(COLORS.accent, COLORS.background)
                                      : core::disabled_label(COLORS.panel, COLORS.text)});
  // The command is a C++ function with no value to put in the option list, so it is attached once
  // the widget exists. It is moved, so command is empty afterwards.
  made.set_callback("-command", std::move(command));
  return made;
}

// Add a titled group; future settings can add controls to its body.
tk::Widget OverlaySettings::section(const tk::Widget& parent, std::string_view title) {
  const tk::Widget group = frame(parent, COLORS.background);
  tk::pack(group, {"-fill", "x", "-pady", tk::make_list({14, 0})});
  tk::pack(
      label(group, {"-text", title, "-font", font(10, true), "-anchor", "w", "-fg", COLORS.text}),
      {"-fill", "x"});
  // Callers get this inner frame and not the outer group, so whatever they pack stays below the
  // title. Both frames are already packed, and an empty body still leaves the title showing.
  const tk::Widget body = frame(group, COLORS.background);
  tk::pack(body, {"-fill", "x", "-pady", tk::make_list({7, 0})});
  return body;
}

// The switch is owned by switches_ and the caller gets a reference, from which it packs the
// canvas. Each switch is held through a unique_ptr, so the reference stays good when the vector
// grows, but not after its entry is removed.
phone::ToggleSwitch& OverlaySettings::toggle_switch(const tk::Widget& parent, std::string_view text,
                                                    const tk::StringVar& variable,
                                                    std::function<void()> command,
                                                    std::optional<int> font_size) {
  phone::ToggleSwitchOptions options;
  options.text = std::string(text);
  // The switch is tied to the variable by its Tk name, so the variable has to stay alive as long
  // as the switch uses it.
  options.variable = variable.name();
  options.command = std::move(command);
  options.bg = std::string(COLORS.background);
  // Without a size, the font that ToggleSwitchOptions starts with is kept.
  if (font_size) options.font = {.family = "Segoe UI", .size = *font_size};
  switches_.push_back(
      std::make_unique<phone::ToggleSwitch>(interp_, child_path(parent, "switch"), options));
  return *switches_.back();
}

void OverlaySettings::wrap_on_configure(const tk::Widget& watched, std::vector<tk::Widget> labels,
                                        int margin) {
  // The handler is added to those already on the widget, so other <Configure> handlers keep
  // working. It holds its own copies of the label handles, since it runs long after this call has
  // returned.
  watched.interp().bind_add(
      watched.path(), "<Configure>", [labels = std::move(labels), margin](const tk::Event& event) {
        for (const tk::Widget& each : labels) {
          // Inside the label's own border and padding, so that no line reaches past its edge.
          if (each.exists()) {
            // With a width of 300, no margin and an inset of 4, lines wrap at 296 pixels. A width
            // of 60 would give 56 and is raised to 80; the floor matters because Tk stops wrapping
            // altogether at zero or less.
            each.configure(
                {"-wraplength", std::max(80, event.width - margin - tk::text_inset(each))});
          }
        }
      });
}

void OverlaySettings::text_size_controls(const tk::Widget& parent) {
  const tk::Widget body = section(parent, "Phone text size");
  const tk::Widget row = frame(body, COLORS.background);
  tk::pack(row, {"-fill", "x"});
  tk::pack(label(row, {"-textvariable", text_size_label_.name(), "-fg", COLORS.accent, "-font",
                       font(-12)}),
           {"-side", "left"});
  tk::pack(button(
               row, "Reset", [this] { change_text_size(100); }, false),
           {"-side", "right"});
  // The scale writes text_size_ itself through -variable, in steps of 5 between the phone's
  // limits. Its own number is hidden because the label above shows text_size_label_ instead.
  const tk::Widget scale =
      tk::create_widget(interp_, tk::WidgetKind::scale, child_path(body, "scale"),
                        {"-from",
                         phone::MIN_PERCENT,
                         "-to",
                         phone::MAX_PERCENT,
                         "-orient",
                         "horizontal",
                         "-resolution",
                         5,
                         "-variable",
                         text_size_.name(),
                         "-showvalue",
                         0,
                         "-background",
                         COLORS.background,
                         "-foreground",
                         COLORS.text,
                         "-troughcolor",
                         COLORS.panel,
                         "-activebackground",
                         COLORS.accent,
                         "-highlightthickness",
                         0,
                         "-borderwidth",
                         1,
                         "-sliderrelief",
                         "raised",
                         "-sliderlength",
                         22});
  // Tk appends the new value to the command as a word, so change_text_size gets a JSON string
  // here, the number 100 from the Reset button, and null if no word arrives. It has to cope with
  // all three.
  scale.set_callback("-command", [this](const std::vector<tk::Obj>& words) {
    change_text_size(words.empty() ? core::Json() : core::Json(words.front().to_string()));
  });
  tk::pack(scale, {"-fill", "x"});
  tk::pack(label(body, {"-text", "Preview your phone text", "-fg", COLORS.text, "-font", font(-12),
                        "-wraplength", 160}),
           {"-anchor", "w"});
}

void OverlaySettings::unit_controls(const tk::Widget& parent) {
  const tk::Widget body = section(parent, "Units");
  // The pairs hold pointers so that the switches are tied to the model's own variables and not to
  // copies.
  for (const auto& [text, variable] : {std::pair<std::string_view, const tk::StringVar*>{
                                           "Miles instead of kilometres", &use_miles_},
                                       {"Celsius instead of Fahrenheit", &use_celsius_}}) {
    // Both switches run the same command without saying which one moved, so change_units has to
    // work from the current values of the two variables.
    tk::pack(toggle_switch(
                 body, text, *variable, [this] { change_units(); }, -12)
                 .canvas(),
             {"-fill", "x", "-pady", 4});
  }
}

void OverlaySettings::help_section(const tk::Widget& parent) {
  const tk::Widget body = section(parent, "Help & display mode");
  const tk::Widget note = label(
      body,
      {"-text",
       "Use SCUM in Borderless Windowed or Windowed. Exclusive Fullscreen can hide the phone.",
       "-fg", COLORS.muted, "-font", font(-11), "-anchor", "w", "-justify", "left", "-wraplength",
       180});
  tk::pack(note, {"-fill", "x", "-pady", tk::make_list({0, 6})});
  // The label watches itself. It is filled across its parent, so its width comes from there and
  // not from its text; a new wrap length changes only the height, and the next event gives the
  // same result. The 180 above holds until the first event.
  wrap_on_configure(note, {note}, 0);
  tk::pack(button(
               body, "How to use", [this] { app_.show_usage_guide(); }, false),
           {"-fill", "x"});
}

void OverlaySettings::admin_section(const tk::Widget& parent) {
  // Asked once, while the section is drawn: without staff access neither the title nor the switch
  // is created, and a later change shows only when the view is built again.
  if (!app_.staff_enabled()) return;
  const tk::Widget body = section(parent, "Admin access");
  tk::pack(toggle_switch(
               body, "Ignore in-game login & phone power", admin_override_,
               [this] { change_admin_override(); }, -12)
               .canvas(),
           {"-fill", "x"});
  const tk::Widget note =
      label(body, {"-text",
                   "Use apps while offline or without a powered phone. Admin permissions still "
                   "apply.",
                   "-fg", COLORS.muted, "-font", font(-10), "-wraplength", 180, "-justify", "left",
                   "-anchor", "w"});
  tk::pack(note, {"-fill", "x", "-pady", tk::make_list({4, 0})});
  wrap_on_configure(note, {note}, 0);
}

}  // namespace wendral::settings
