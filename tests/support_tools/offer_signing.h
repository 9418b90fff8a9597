// A test signer for support-repair offers: a fresh Ed25519 key pair whose public half the tests
// hand to verify, and packets built and signed the way the support service does.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "support/repair_protocol.h"

namespace wendral::support::testing {

inline const std::string OWNER = "76561198000000001";
inline const std::string INSTALLATION = "0123456789abcdef0123456789abcdef";
// Like INSTALLATION, this is 32 lowercase hexadecimal digits. The client refuses an installation
// id written in upper case.
inline const std::string OFFER_ID = "fedcba9876543210fedcba9876543210";
// A fixed clock keeps the offer's times the same in each run.
inline constexpr double NOW = 1'800'000'000.0;

// Each instance makes its own key, so a packet verifies only against the public_hex of the signer
// that made it. The owned key also makes the class impossible to copy.
class OfferSigner {
 public:
  OfferSigner() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* raw = nullptr;
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &raw);
    EVP_PKEY_CTX_free(context);
    // From here the smart pointer owns the key, and raw must not be freed separately.
    key_.reset(raw);
    unsigned char bytes[32];
    std::size_t length = sizeof bytes;
    EVP_PKEY_get_raw_public_key(key_.get(), bytes, &length);
    static constexpr char DIGITS[] = "0123456789abcdef";
    // The high half of each byte comes first, so 0x3f gives "3f" and the 32 bytes give 64
    // characters.
    for (unsigned char b : bytes) {
      public_hex_ += DIGITS[b >> 4];
      public_hex_ += DIGITS[b & 0xf];
    }
  }

  const std::string& public_hex() const { return public_hex_; }

  // Base64 of the Ed25519 signature of `message`.
  std::string sign(const std::string& message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The digest argument has to be null for Ed25519, which does its own hashing. For the same
    // reason the message is signed in a single call instead of in pieces.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_.get());
    std::size_t length = 64;
    std::vector<unsigned char> signature(64);
    EVP_DigestSign(context, signature.data(), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(context);
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // NUL. For 64 bytes that is 4 * 22 + 1 = 89, of which n counts 88.
    std::vector<unsigned char> text(4 * ((length + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(text.data(), signature.data(), static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(text.data()), static_cast<std::size_t>(n));
  }

  // The signature covers the canonical text of the offer, so changing any value in the packet's
  // offer afterwards invalidates it.
  core::Json packet(const core::Json& offer) const {
    return core::Json{{"offer", offer}, {"signature", sign(canonical(offer))}};
  }

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
  std::string public_hex_;
};

// The offer was issued 60 seconds before NOW and expires 3,600 seconds after it. NOW is a double,
// and the casts make both times JSON integers.
inline core::Json offer(std::string action = "connections",
                        core::Json parameters = core::Json::object(), std::string id = OFFER_ID) {
  return core::Json{{"id", id},
                    {"owner", OWNER},
                    {"installation", INSTALLATION},
                    {"action", action},
                    {"issued", static_cast<std::int64_t>(NOW) - 60},
                    {"expires", static_cast<std::int64_t>(NOW) + 3600},
                    {"min_version", "1.5.0"},
                    {"parameters", parameters}};
}

// The reply the service confirmed for a spin of 5 lines at 10 on the machine "loot".
inline core::Json spin_receipt() {
  // The figures depend on each other: 5 lines at 10 make the stake of 50, 10 times 125 pays 1,250,
  // and 1,250 less 50 leaves a profit of 1,200. Change them together, since a receipt that does
  // not add up is refused.
  core::Json spin = {
      {"machine_id", "loot"},
      {"paytable_version", 3},
      {"spin_id", std::string(32, 'a')},
      {"grid",
       {{"ammo", "battery", "scatter", "fuel", "gold"},
        {"gold", "gold", "gold", "gold", "gold"},
        {"medkit", "scatter", "phone", "ammo", "scatter"}}},
      {"reels", {"gold", "gold", "gold", "gold", "gold"}},
      {"wins",
       {{{"line_id", "middle"}, {"symbol", "gold"}, {"multiplier", 125}, {"payout", 1250}}}},
      {"amount", 10},
      {"lines", 5},
      {"stake", 50},
      {"charged", 50},
      {"base_payout", 1250},
      {"multiplier", 125},
      {"free_spin", false},
      {"jackpot_payout", 0},
      {"payout", 1250},
      {"profit", 1200},
      {"bonus_awarded", 7},
      {"bonus_remaining", 7}};
  core::Json bonus = {{"bonus_id", "0123456789abcdef0123456789abcdef"},
                      {"remaining", 7},
                      {"amount", 10},
                      {"lines", 5}};
  return {{"test_mode", false}, {"balance", 5000}, {"spin", spin}, {"bonus", bonus}};
}

// A casino_receipt offer for the saved spin `key` of that machine, carrying `receipt`.
inline core::Json spin_offer(const std::string& key, core::Json receipt = spin_receipt(),
                             std::string machine = "loot") {
  // The machine goes into both the parameter and the fingerprinted path, but the receipt keeps its
  // own machine_id. Passing another machine therefore gives an offer that no longer matches the
  // saved spin.
  return offer("casino_receipt",
               {{"machine", machine},
                {"fingerprint", fingerprint("slots/" + machine + "/spins",
                                            core::Json{{"amount", 10}, {"lines", 5}})},
                {"request_id", key},
                {"receipt", std::move(receipt)}});
}

}  // namespace wendral::support::testing
