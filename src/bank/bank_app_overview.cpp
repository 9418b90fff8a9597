// The bank page's overview: the balance card, the account number and the way to the other
// sections.
#include <algorithm>

#include "bank/bank_app.h"
#include "bank/bank_page_kit.h"
#include "phone/phone_text_size.h"

namespace wendral::bank {

using namespace page_kit;

// Draws the overview: the card with the balance and account number, then the action buttons. Both
// values are labels tied to text variables, so new text appears without a redraw, but the balance
// font has to be fitted again by fit_balance(), which reads the same variable and the page width.
void BankApp::account_summary() {
  const tk::Widget box = page_card(tk::make_list({0, 10}));
  label(box, "AVAILABLE COINS", 9, MUTED, true);
  balance_label_ = label(box, "", 30, GREEN, true, &balance_text_);
  fit_balance();
  label(box, "", 10, MUTED, false, &id_text_);
  copy_account_button_ = button(box, "Copy account number", [this] { copy_account(); });
  button(box, "Refresh balance", [this] { refresh(); });
  tk::Interp& tcl = app_.interp();
  const tk::Widget actions = tk::create_widget(
      tcl, tk::WidgetKind::frame, child_path(tcl, body_->path(), "actions"), {"-background", BG});
  tk::pack(actions, {"-fill", "x"});
  button(actions, "Transfer coins", [this] { select_section("transfer"); }, true);
  button(actions, "View history", [this] { select_section("history"); });
  // Rows whose local_state is not final are counted, whatever their direction or age; at zero the
  // line below is left out.
  const auto unresolved = std::count_if(records_.begin(), records_.end(), [](const store::Row& row) {
    return !is_final(text_of(row, "local_state"));
  });
  if (unresolved > 0)
    label(actions, std::to_string(unresolved) + " transfer awaiting a final receipt", 11,
          STATUS_INK, true);
  label(actions, "Transactions use in-game coins.", 9, MUTED);
}

void BankApp::fit_balance() {
  if (!balance_label_ || !balance_label_->exists()) return;
  // A page 300 wide leaves 230 for the text; the floor of 100 keeps a very narrow page from giving
  // a useless limit.
  const int size = fitted_size(balance_text_.get(), std::max(100, width_ - 70));
  balance_size_ = size;
  balance_label_->configure({"-font", font(app_.interp(), size, true)});
}

int BankApp::fitted_size(std::string_view text, int limit) const {
  // Measured as the phone's text size shows it, which scales the label's font later.
  const int percent = app_.settings().phone_text_size;
  int size = 24;
  while (size > 9 && measure_(phone::scaled_font_size(size, percent), text) > limit) --size;
  // At least 9 is returned, even for text that is still wider than the limit at that size.
  return size;
}

void BankApp::copy_account() {
  if (!balance_ || !balance_->account_number || balance_->account_number->empty()) return;
  tk::clipboard_set(app_.interp(), *balance_->account_number);
}

}  // namespace wendral::bank
