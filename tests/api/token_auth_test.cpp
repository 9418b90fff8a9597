#include "api/token_auth.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

namespace wendral::api {
namespace {

using platform::CredentialOperation;
using platform::FakeCredentialStore;

const std::string GOOD = std::string(COMMUNITY_TOKEN_PREFIX) + "abc123";
const std::string STAFF = std::string(MAKER_TOKEN_PREFIX) + "xyz789";
const PlayerIdentity IDENTITY{"42", "76561198000000001", std::nullopt, {}, {}};

std::string message_of(const std::optional<std::string>& value, Edition edition) {
  try {
    token_value(value, edition);
  } catch (const IdentityError& error) {
    EXPECT_FALSE(error.retryable());
    return error.what();
  }
  return "";
}

TEST(TokenValue, FormRules) {
  const std::string prefix_message = "Enter a token starting with " +
                                     std::string(MAKER_TOKEN_PREFIX) + " or " +
                                     std::string(COMMUNITY_TOKEN_PREFIX) + ".";
  const std::string staff_message =
      "The staff edition requires an " + std::string(MAKER_TOKEN_PREFIX) + " staff token.";
  const std::string format = "That token format is invalid. Paste your full token.";
  const std::string empty = "Enter your token to sign in.";
  const std::string long_ok = GOOD + std::string(2048 - GOOD.size(), 'a');
  const struct {
    std::optional<std::string> value;
    Edition edition;
    std::string message;  // empty: accepted
  } cases[] = {
      {std::nullopt, Edition::public_edition, empty},
      {" \t\n\u3000", Edition::public_edition, empty},
      {" " + GOOD + " \r\n", Edition::public_edition, ""},
      {long_ok, Edition::public_edition, ""},
      {long_ok + "a", Edition::public_edition, format},
      {GOOD + " x", Edition::public_edition, format},
      {GOOD + "\tx", Edition::public_edition, format},
      {GOOD + "\u00a0x", Edition::public_edition, format},
      {GOOD + "\x7fx", Edition::public_edition, format},
      {GOOD + "\u00e9x", Edition::public_edition, ""},
      {std::string(COMMUNITY_TOKEN_PREFIX), Edition::public_edition, prefix_message},
      {"zzzz_abc", Edition::public_edition, prefix_message},
      {STAFF, Edition::public_edition, ""},
      {STAFF, Edition::staff_edition, ""},
      {GOOD, Edition::staff_edition, staff_message},
      {std::string(MAKER_TOKEN_PREFIX), Edition::staff_edition, prefix_message},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(c.value, c.edition), c.message) << c.value.value_or("<none>");
  }
  EXPECT_EQ(token_value(" " + GOOD + "\n", Edition::public_edition), GOOD);
}

struct Lookup {
  std::vector<std::string> tokens;
  std::function<void()> during;
  IdentityResolver resolver() {
    return [this](const core::Json&, const std::optional<std::string>& token) {
      tokens.push_back(token.value_or("<stored>"));
      if (during) during();
      return IDENTITY;
    };
  }
};

TEST(Authenticate, TypedTokenIsTrimmedLookedUpThenStoredAlone) {
  FakeCredentialStore store;
  // A leftover copy of an older token under the compound target, from an earlier writer.
  store.write({"token@Pandrix", "token", "GRNV_older", "old"});
  store.write({"Pandrix", "token", "GRNV_old", "old"});
  Lookup lookup;
  const PlayerIdentity identity = authenticate(core::Json::object(), Edition::public_edition,
                                               "  " + GOOD + "\n", {}, store, lookup.resolver());
  EXPECT_EQ(identity, IDENTITY);
  EXPECT_EQ(lookup.tokens, std::vector<std::string>{GOOD});
  const auto stored = store.read("Pandrix");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->secret, GOOD);
  EXPECT_EQ(stored->user_name, "token");
  EXPECT_FALSE(store.read("token@Pandrix"));  // no copy of an old token is left behind
  EXPECT_EQ(get_password(store, "Pandrix", "token"), GOOD);
}

TEST(Authenticate, SavedTokenIsProvedButNeverRewritten) {
  FakeCredentialStore store;
  store.write({"Svc", "me", STAFF, "c"});
  Lookup lookup;
  const core::Json config = {{"keyring_service", "Svc"}, {"keyring_username", "me"}};
  EXPECT_EQ(
      authenticate(config, Edition::staff_edition, std::nullopt, {}, store, lookup.resolver()),
      IDENTITY);
  EXPECT_EQ(lookup.tokens, std::vector<std::string>{STAFF});
  EXPECT_EQ(store.calls(CredentialOperation::write), 1u);  // only the test's own write
}

// A valid token the store would not take names the store that keeps it on the running system;
// Windows keeps its own text. The token stored before stays.
TEST(Authenticate, UnsavedTokenNamesTheStoreThatKeepsIt) {
  const struct {
    std::string_view backend;
    std::string text;
  } cases[] = {
      {platform::CREDENTIAL_MANAGER_BACKEND,
       "Your token is valid, but Windows could not save it. Please try again."},
      {platform::SECRET_SERVICE_BACKEND,
       "Your token is valid, but your desktop's Secret Service could not save it. Please try "
       "again."},
      {platform::SESSION_MEMORY_BACKEND,
       "Your token is valid, but it could not be kept in memory for this session. Please try "
       "again."},
  };
  for (const auto& c : cases) {
    Lookup lookup;
    FakeCredentialStore store;
    store.set_backend_name(std::string(c.backend));
    store.write({"Pandrix", "token", "GRNV_before", "c"});
    store.fail_next(CredentialOperation::write);
    try {
      authenticate(core::Json::object(), Edition::public_edition, GOOD, {}, store,
                   lookup.resolver());
      ADD_FAILURE() << c.backend << ": the unsaved token was accepted";
    } catch (const IdentityError& error) {
      EXPECT_EQ(error.what(), c.text) << c.backend;
      EXPECT_TRUE(error.retryable()) << c.backend;
    }
    EXPECT_EQ(get_password(store, "Pandrix", "token"), "GRNV_before") << c.backend;
  }
}

TEST(Authenticate, FailuresAndTheirTexts) {
  Lookup lookup;
  FakeCredentialStore store;
  const auto message =
      [&](const std::optional<std::string>& token) -> std::pair<std::string, bool> {
    try {
      authenticate(core::Json::object(), Edition::public_edition, token, {}, store,
                   lookup.resolver());
    } catch (const IdentityError& error) {
      return {error.what(), error.retryable()};
    }
    return {"", false};
  };
  // Nothing saved: the missing-token text, and nothing sent.
  EXPECT_EQ(message(std::nullopt),
            (std::pair<std::string, bool>{"Enter your token to sign in.", false}));
  EXPECT_TRUE(lookup.tokens.empty());

  store.fail_next(CredentialOperation::read);
  EXPECT_EQ(message(std::nullopt),
            (std::pair<std::string, bool>{
                "Could not read your saved token. Paste it below to sign in.", false}));

  store.write({"Pandrix", "token", "GRNV_before", "c"});
  // A refused lookup passes through unchanged and changes nothing stored.
  const IdentityResolver refusing = [](const core::Json&,
                                       const std::optional<std::string>&) -> PlayerIdentity {
    throw IdentityError("Invalid API key.", false);
  };
  try {
    authenticate(core::Json::object(), Edition::public_edition, std::nullopt, {}, store, refusing);
    FAIL();
  } catch (const IdentityError& error) {
    EXPECT_STREQ(error.what(), "Invalid API key.");
  }
  EXPECT_EQ(get_password(store, "Pandrix", "token"), "GRNV_before");
}

TEST(Authenticate, Cancellation) {
  FakeCredentialStore store;
  Lookup lookup;
  std::stop_source cancelled;
  cancelled.request_stop();
  // A bad form still reports its form error; a good one is cancelled before any lookup.
  EXPECT_THROW(authenticate(core::Json::object(), Edition::public_edition, std::string("bad"),
                            cancelled.get_token(), store, lookup.resolver()),
               IdentityError);
  EXPECT_THROW(authenticate(core::Json::object(), Edition::public_edition, GOOD,
                            cancelled.get_token(), store, lookup.resolver()),
               LoginCancelled);
  EXPECT_TRUE(lookup.tokens.empty());

  // Cancelled while the lookup runs: it completes, then nothing is stored.
  std::stop_source during;
  lookup.during = [&] { during.request_stop(); };
  EXPECT_THROW(authenticate(core::Json::object(), Edition::public_edition, GOOD, during.get_token(),
                            store, lookup.resolver()),
               LoginCancelled);
  EXPECT_EQ(lookup.tokens.size(), 1u);
  EXPECT_FALSE(store.read("Pandrix"));
}

TEST(CredentialReading, FallsThroughToTheCompoundTargetForAnotherUser) {
  FakeCredentialStore store;
  store.write({"Pandrix", "someone-else", "GRNV_theirs", "c"});
  EXPECT_EQ(get_password(store, "Pandrix", "token"), std::nullopt);
  store.write({"token@Pandrix", "token", "GRNV_mine", "c"});
  EXPECT_EQ(get_password(store, "Pandrix", "token"), "GRNV_mine");
  EXPECT_EQ(get_password(store, "Pandrix", ""), "GRNV_theirs");  // no user configured: any user
  EXPECT_EQ(credential_names(core::Json::parse(R"({"keyring_service": "S"})")).user, "token");
}

}  // namespace
}  // namespace wendral::api
