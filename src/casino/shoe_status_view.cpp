/*
 * Draws six deck bars on a canvas beside a text label and keeps both in step with the frame's
 * width and the last shoe given. Resizes reach layout through the Configure binding, and
 * update_shoe stores the shoe before calling the same method, so the label is rebuilt from shoe_
 * either way.
 */
#include "casino/shoe_status_view.h"

#include <algorithm>

#include "casino/blackjack_shoe.h"
#include "casino/casino_draw.h"

namespace wendral::casino {

ShoeStatus::ShoeStatus(const tk::Widget& parent, std::string_view bg, std::string_view fg,
                       std::string_view accent)
    : frame_(tk::create_widget(parent.interp(), tk::WidgetKind::frame, parent.path() + ".shoe",
                               {"-bg", bg})),
      accent_(accent),
      graphic_(tk::Canvas::create(parent.interp(), parent.path() + ".shoe.graphic",
                                  {"-width", 56, "-height", 22, "-bg", bg,
                                   "-highlightthickness", 0})),
      label_(tk::create_widget(parent.interp(), tk::WidgetKind::label, parent.path() + ".shoe.label",
                               {"-bg", bg, "-fg", fg, "-font",
                                casino_font(parent.interp(), 10, false), "-anchor", "w",
                                "-justify", "left", "-wraplength", 130})) {
  tk::pack(graphic_, {"-side", "left", "-padx", std::vector<double>{0, 6}});
  tk::pack(label_, {"-side", "left", "-fill", "x", "-expand", 1});
  frame_.bind("<Configure>", [this] { layout(); });
}

void ShoeStatus::layout() {
  tk::Interp& interp = frame_.interp();
  const int width = static_cast<int>(tk::winfo(interp, "width", frame_.path()).to_int());
  const bool wide = width >= 400;
  // Tk reports an empty manager name for an unpacked widget, so this tells whether the bars are
  // showing and avoids packing them again on each resize.
  const bool managed = !tk::winfo(interp, "manager", graphic_.path()).to_string().empty();
  if (wide && !managed) {
    // Without -before, the returning bars would be packed after the label and lose their place on
    // its left.
    tk::pack(graphic_, {"-side", "left", "-padx", std::vector<double>{0, 6}, "-before",
                        label_.path()});
  } else if (!wide && managed) {
    interp.call({"pack", "forget", graphic_.path()});
  }
  label_.configure({"-text", blackjack_shoe::shoe_label(shoe_, !wide), "-wraplength",
                    wide ? std::max(80, width - 64) : std::max(80, width)});
}

void ShoeStatus::update_shoe(const core::Json& shoe) {
  shoe_ = shoe;
  layout();
  const double decks = blackjack_shoe::approximate_decks(shoe);
  // The label is already refreshed by now; only the bars depend on the deck count, so an equal
  // count skips the redraw.
  if (deck_key_ == decks) return;
  deck_key_ = decks;
  graphic_.delete_items("all");
  for (int i = 0; i < 6; ++i) {
    const double x = 1 + 9 * i;
    graphic_.create_item(tk::ItemKind::rectangle, {x, 3, x + 7, 19},
                         {"-outline", "#63776d", "-fill", "#172821"});
    // With 2.5 decks, bars 0 and 1 fill completely, bar 2 gets 0.5 and starts at y = 11, and the
    // rest stay empty.
    const double fraction = std::max(0.0, std::min(1.0, decks - i));
    if (fraction > 0) {
      graphic_.create_item(tk::ItemKind::rectangle, {x + 1, 18 - 14 * fraction, x + 6, 18},
                           {"-fill", accent_, "-outline", ""});
    }
  }
}

}  // namespace wendral::casino
