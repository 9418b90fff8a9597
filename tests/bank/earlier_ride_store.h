// A banking store as the ride payment journal wrote it before its driver rows knew whether a
// payment packet alone had made them: a driver's copy handed over with the ride, two copies made
// from packets for rides the phone had no session of (one since refunded from the bank page),
// and a rider's unsent fare. Dumped with the sqlite3 shell from a store the journal wrote.
#pragma once

namespace wendral::bank::testing {

// Builds a banking store in its earlier layout for account 456: an empty transfer table, four ride
// payments and three ride sessions. The rows differ in what a reader can tell them apart by:
// ride-own has an assigned session naming its payment driver, ride-lost and ride-gone have
// recovery_required sessions with a null one, and ride-rider has no session. The script opens and
// commits its own transaction and uses plain CREATE TABLE, so it needs a store without these
// tables and a connection with no transaction open. The unique indexes come after the rows, which
// must already satisfy them: the one rider fare is unsettled, and its empty rovik_id stays outside
// the reservation index.
inline constexpr const char* EARLIER_RIDE_STORE = R"sql(
PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE bank_transactions (
  local_id INTEGER PRIMARY KEY,
  account_discord_id TEXT NOT NULL,
  account_steam_id TEXT NOT NULL,
  endpoint TEXT NOT NULL,
  operation TEXT NOT NULL,
  idempotency_key TEXT UNIQUE NOT NULL,
  request_body TEXT NOT NULL,
  created_at REAL NOT NULL,
  local_state TEXT NOT NULL,
  server_operation_id TEXT NOT NULL DEFAULT '',
  server_state TEXT NOT NULL DEFAULT '',
  last_http_status INTEGER,
  last_error TEXT NOT NULL DEFAULT '',
  updated_at REAL NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  not_before REAL NOT NULL DEFAULT 0
);
CREATE TABLE rovik_payments (
  local_id INTEGER PRIMARY KEY,
  ride_id TEXT NOT NULL,
  account_discord_id TEXT NOT NULL,
  account_steam_id TEXT NOT NULL,
  role TEXT NOT NULL,
  rider_steam_id TEXT NOT NULL,
  driver_steam_id TEXT NOT NULL,
  amount INTEGER NOT NULL,
  request_body TEXT NOT NULL DEFAULT '',
  request_key TEXT NOT NULL DEFAULT '',
  rovik_id TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL,
  server_state TEXT NOT NULL DEFAULT '',
  final_action TEXT NOT NULL DEFAULT '',
  last_response TEXT NOT NULL DEFAULT '{}',
  last_http INTEGER,
  last_error TEXT NOT NULL DEFAULT '',
  reserve_attempts INTEGER NOT NULL DEFAULT 0,
  final_attempts INTEGER NOT NULL DEFAULT 0,
  lease_until REAL NOT NULL DEFAULT 0,
  not_before REAL NOT NULL DEFAULT 0,
  created_at REAL NOT NULL,
  updated_at REAL NOT NULL,
  UNIQUE(ride_id, account_discord_id, account_steam_id)
);
INSERT INTO rovik_payments VALUES(1,'ride-own','456','76561198000000009','driver','76561198000000001','76561198000000009',100,'','','rv_1','reported_reserved','reported_reserved','','{}',NULL,'',0,0,0.0,0.0,1767000000.0,1767000000.0);
INSERT INTO rovik_payments VALUES(2,'ride-lost','456','76561198000000009','driver','76561198000000001','76561198000000009',100,'','','rv_lost','reported_reserved','reported_reserved','','{}',NULL,'',0,0,0.0,0.0,1767000000.0,1767000000.0);
INSERT INTO rovik_payments VALUES(3,'ride-gone','456','76561198000000009','driver','76561198000000001','76561198000000009',100,'','','rv_gone','refunded','refunded','refund','{"amount": 100, "driver_steam_id": "76561198000000009", "rider_steam_id": "76561198000000001", "rovik_id": "rv_gone", "status": "refunded"}',200,'refunded',0,1,0.0,1767000002.0,1767000000.0,1767000000.0);
INSERT INTO rovik_payments VALUES(4,'ride-rider','456','76561198000000009','rider','76561198000000009','76561198000000001',40,'{"amount": 40, "driver_id": "76561198000000001", "steam_id": "76561198000000009"}','c4026fbf-cf15-4d21-a72a-c693a76967b0','','prepared','','','{}',NULL,'',0,0,0.0,0.0,1767000000.0,1767000000.0);
CREATE TABLE rovik_sessions (
  ride_id TEXT NOT NULL,
  account_discord_id TEXT NOT NULL,
  account_steam_id TEXT NOT NULL,
  snapshot TEXT NOT NULL,
  updated_at REAL NOT NULL,
  PRIMARY KEY(ride_id, account_discord_id, account_steam_id)
);
INSERT INTO rovik_sessions VALUES('ride-own','456','76561198000000009','{"id": "ride-own", "offer": 1, "rider": "52c7b28f266037cb71b50ecac4390b1a", "driver": "a9cd84f7a20a2b4b26084f80750845c7", "fare": {"total": 100}, "destination": "Harbour", "state": "assigned", "trip_started": false, "peer_name": "", "early_end_reason": "", "last_peer": 1767000000.0, "tried": [], "payment": null, "payment_driver": "76561198000000009"}',1767000000.0);
INSERT INTO rovik_sessions VALUES('ride-lost','456','76561198000000009','{"id": "ride-lost", "offer": 1, "rider": "52c7b28f266037cb71b50ecac4390b1a", "driver": "a9cd84f7a20a2b4b26084f80750845c7", "fare": {"total": 100}, "destination": "Harbour", "state": "recovery_required", "trip_started": false, "peer_name": "", "early_end_reason": "", "last_peer": 1767000000.0, "tried": [], "payment": null, "payment_driver": null}',1767000000.0);
INSERT INTO rovik_sessions VALUES('ride-gone','456','76561198000000009','{"id": "ride-gone", "offer": 1, "rider": "52c7b28f266037cb71b50ecac4390b1a", "driver": "a9cd84f7a20a2b4b26084f80750845c7", "fare": {"total": 100}, "destination": "Harbour", "state": "recovery_required", "trip_started": false, "peer_name": "", "early_end_reason": "", "last_peer": 1767000000.0, "tried": [], "payment": null, "payment_driver": null}',1767000000.0);
CREATE UNIQUE INDEX bank_one_unresolved ON bank_transactions(account_discord_id)
  WHERE local_state IN ('prepared', 'submitting', 'unknown', 'pending', 'review_required');
CREATE UNIQUE INDEX rovik_one_rider_payment ON rovik_payments(account_discord_id)
  WHERE role='rider' AND state NOT IN ('settled','refunded','rejected');
CREATE INDEX rovik_account_history ON rovik_payments(account_discord_id, local_id);
CREATE UNIQUE INDEX rovik_one_server_reservation
  ON rovik_payments(account_discord_id, account_steam_id, rovik_id) WHERE rovik_id<>'';
COMMIT;
)sql";

}  // namespace wendral::bank::testing
