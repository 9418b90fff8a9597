#include "casino/shoe_status_view.h"

#include "casino/blackjack_shoe.h"
#include "casino/casino_draw.h"

namespace wendral::casino {

ShoeStatus::ShoeStatus(const tk::Widget& parent, std::string_view bg, std::string_view fg,
                       std::string_view accent)
    : frame_(tk::create_widget(parent.interp(), tk::WidgetKind::frame, parent.path() + ".shoe",
                               {"-bg", bg})),
      meter_(tk::Canvas::create(parent.interp(), parent.path() + ".shoe.meter",
                                {"-width", 56, "-height", 22, "-bg", bg, "-highlightthickness", 0})),
      label_(tk::create_widget(parent.interp(), tk::WidgetKind::label, parent.path() + ".shoe.text",
                               {"-bg", bg, "-fg", fg, "-font",
                                casino_font(parent.interp(), 10, false)})),
      accent_(accent),
      fg_(fg) {
  tk::pack(meter_, {"-side", "left", "-padx", std::vector<double>{4, 6}});
  tk::pack(label_, {"-side", "left"});
}

void ShoeStatus::update_shoe(const core::Json& shoe) {
  const std::string label = blackjack_shoe::shoe_label(shoe, true);
  const double decks = blackjack_shoe::approximate_decks(shoe);
  const std::string key = label + "|" + std::to_string(decks);
  if (key == shown_) return;
  shown_ = key;
  label_.configure({"-text", label});
  meter_.delete_items("all");
  // Six deck slots; the filled part shows the decks left in half-deck steps.
  meter_.create_item(tk::ItemKind::rectangle, {1, 5, 55, 17}, {"-outline", fg_, "-width", 1});
  const double filled = 53.0 * decks / 6.0;
  if (filled > 0) {
    meter_.create_item(tk::ItemKind::rectangle, {2, 6, 2 + filled, 17},
                       {"-fill", accent_, "-outline", ""});
  }
}

}  // namespace wendral::casino
