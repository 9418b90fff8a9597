/*
 * Marks one pending spin in the account's casino journal as done and stores the receipt from a
 * support offer as its response. repair_spin first compares the saved row with the offer, then
 * copies the whole journal to a backup, and only then updates the row in a transaction. The update
 * repeats the key conditions, since the row could change after it was read. A failed check throws
 * before anything in the journal is altered.
 */
#include "support/repair_actions.h"

#include <chrono>
#include <limits>

#include "casino/slot_receipts.h"
#include "core/uuid.h"
#include "core/wendral_storage.h"
#include "store/backup.h"
#include "store/transaction.h"
#include "support/repair_protocol.h"

namespace wendral::support {

using core::Json;

std::string repair_spin(const api::PlayerIdentity& identity, const core::Json& offer,
                        const casino::Actions* actions,
                        const std::optional<std::filesystem::path>& backup_root) {
  const Json& params = offer.at("parameters");
  const casino::Actions default_actions;
  const casino::Actions& journal = actions ? *actions : default_actions;
  // An empty path counts as not given, so the backup then goes to the profile's repairs folder.
  const std::filesystem::path backup_folder =
      backup_root && !backup_root->empty() ? *backup_root
                                           : core::wendral_storage::profile_directory() / "repairs";
  const std::string request_id = params.at("request_id").get<std::string>();
  const std::string machine = params.at("machine").get<std::string>();

  store::Connection db = journal.connect(identity);
  const auto row = db.query_row("SELECT * FROM actions WHERE key = ? AND owner = ?",
                                {request_id, identity.steam_id});
  if (!row) throw RepairError("The saved spin was not found for this account.");

  const std::string route = "slots/" + machine + "/spins";
  std::string body_text;
  Json body;
  try {
    // Both forms are kept: the parsed body feeds the fingerprint and receipt checks, and the raw
    // text is compared exactly in the UPDATE.
    body_text = row->get<std::string>("body");
    body = parse_offer_json(body_text);
  } catch (const std::exception&) {
    throw RepairError("The saved spin could not be read.");
  }

  // This always throws, so code after a call to it may rely on the check having passed.
  const auto mismatch = [] { throw RepairError("The saved request does not match this repair."); };
  // The column type is tested before conversion, so a null or a number in route counts as a
  // mismatch.
  const store::Value& saved_route = (*row)["route"];
  if (saved_route.type() != store::ValueType::text || saved_route.as<std::string>() != route) {
    mismatch();
  }
  std::string print;
  try {
    print = fingerprint(route, body);
  } catch (const std::exception&) {
    mismatch();
  }
  if (print != params.at("fingerprint").get<std::string>()) mismatch();
  const store::Value& api_version = (*row)["api_version"];
  if (api_version.type() != store::ValueType::integer || api_version.as<std::int64_t>() != 3) {
    mismatch();
  }

  if (!casino::slot_receipts::valid(params.at("receipt"), body, machine)) {
    throw RepairError("The completed receipt could not be verified.");
  }
  const store::Value& state = (*row)["state"];
  const std::string state_text =
      state.type() == store::ValueType::text ? state.as<std::string>() : std::string();
  // Reached only after the checks above, so repeating a matching offer reports success without a
  // second backup or write.
  if (state_text == "done") return std::string(SPIN_ALREADY_REPAIRED);
  if (state_text != "pending")
    throw RepairError("The saved spin changed. Ask support to check it.");

  std::filesystem::create_directories(backup_folder);
  // The random part gives each attempt its own file, so a retry of the same offer does not write
  // over an earlier backup.
  const std::filesystem::path backup_path =
      backup_folder / ("casino-" + offer.at("id").get<std::string>() + "-" +
                       core::uuid4().substr(0, 8) + ".sqlite3");
  {
    // The inner scope closes the backup connection before the journal is changed. If the copy
    // throws, the spin is still pending.
    store::Connection backup(backup_path);
    store::BackupOptions all_at_once;
    all_at_once.pages_per_step = std::numeric_limits<int>::max();
    store::copy_database(db, backup, all_at_once);
  }

  const std::string response = core::to_json_text(params.at("receipt"));
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  store::Transaction transaction(db);
  // Another process may have touched the row since it was read. The WHERE clause then matches
  // nothing, changed is 0, and the throw below skips the commit.
  const std::int64_t changed = db.execute(
      "UPDATE actions SET state = 'done', response = ?, updated = ? WHERE key = ? AND owner = ? "
      "AND state = 'pending' AND route = ? AND body = ? AND api_version = 3",
      {response, now, row->get<std::string>("key"), identity.steam_id, route, body_text});
  if (changed != 1) {
    throw RepairError("The saved spin changed while repairing. Nothing was cleared.");
  }
  transaction.commit();
  return std::string(SPIN_REPAIRED);
}

}  // namespace wendral::support
