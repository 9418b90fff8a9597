// A banking store as the ride payment journal wrote it while it found a ride by its ride ID alone,
// on the phone of the driver 76561197960265730 (Discord 1002): a stranger (...731) offered a ride
// under the ID of a real ride of the rider ...729, its reservation packet became that ride's row,
// and the real offer of that ID then replaced the saved session; beside it a copy that a packet
// made for a ride the phone never had, and a finished trip with its row and its trip receipt.
// Dumped with the sqlite3 shell from a store the journal wrote.
#pragma once

namespace wendral::bank::testing {

// The tables are filled before the unique indexes exist, so an edited row that breaks one fails
// only at its CREATE UNIQUE INDEX, near the end of the script. The packet_ride column decides
// which indexes a payment falls under: rows 1 and 3 leave it empty and are unique by ride and
// account, while row 2 holds its ride as JSON and is unique by ride, account and rider together.
// The money agrees throughout: the 250 in each payment equals base 50 plus mileage 200 in the
// packet, both snapshots and the receipt. The text must not contain the closing delimiter.
inline constexpr const char* TODAY_RIDE_STORE = R"sql(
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
  packet_ride TEXT NOT NULL DEFAULT ''
);
INSERT INTO rovik_payments VALUES(1,'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa','1002','76561197960265730','driver','76561197960265731','76561197960265730',250,'','','rv_fake','reported_reserved','reported_reserved','','{}',NULL,'',0,0,0.0,0.0,1767000001.0,1767000001.0,'');
INSERT INTO rovik_payments VALUES(2,'dddddddddddddddddddddddddddddddd','1002','76561197960265730','driver','76561197960265729','76561197960265730',250,'','','rv_lost','reported_reserved','reported_reserved','','{}',NULL,'',0,0,0.0,0.0,1767000006.0,1767000006.0,'{"id":"dddddddddddddddddddddddddddddddd","offer":"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee","rider":"65d763a614b1b92e0903e5aba1a90b7a","driver":"5cae51137584a1459d333c67ee363314","rider_name":"rider","destination":"Harbour","pickup":{"x":1000.0,"y":1000.0},"target":{"x":1000.0,"y":9000.0},"distance_m":8046.72,"offroad_m":0.0,"expires":1767000020.0,"cargo":false,"fare":{"base":50,"mileage":200,"cargo":0,"tip":0,"total":250},"passengers":1,"payment_required":true}');
INSERT INTO rovik_payments VALUES(3,'ffffffffffffffffffffffffffffffff','1002','76561197960265730','driver','76561197960265729','76561197960265730',250,'','','rv_done','reported_reserved','reported_reserved','','{}',NULL,'',0,0,0.0,0.0,1767000007.0,1767000007.0,'');
CREATE TABLE rovik_sessions (
  ride_id TEXT NOT NULL,
  account_discord_id TEXT NOT NULL,
  account_steam_id TEXT NOT NULL,
  snapshot TEXT NOT NULL,
  updated_at REAL NOT NULL,
  PRIMARY KEY(ride_id, account_discord_id, account_steam_id)
);
INSERT INTO rovik_sessions VALUES('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa','1002','76561197960265730','{"id": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "offer": "cccccccccccccccccccccccccccccccc", "rider": "65d763a614b1b92e0903e5aba1a90b7a", "driver": "5cae51137584a1459d333c67ee363314", "rider_name": "rider", "destination": "Harbour", "pickup": {"x": 1000.0, "y": 1000.0}, "target": {"x": 1000.0, "y": 9000.0}, "distance_m": 8046.72, "offroad_m": 0.0, "expires": 1767000020.0, "cargo": false, "fare": {"base": 50, "mileage": 200, "cargo": 0, "tip": 0, "total": 250}, "passengers": 1, "payment_required": true, "state": "cancelled", "trip_started": false, "peer_name": "", "early_end_reason": "", "last_peer": 1767000005.0, "tried": [], "payment": null, "payment_driver": null}',1767000005.0);
INSERT INTO rovik_sessions VALUES('ffffffffffffffffffffffffffffffff','1002','76561197960265730','{"id": "ffffffffffffffffffffffffffffffff", "offer": "fffffffffffffffffffffffffffffff1", "rider": "65d763a614b1b92e0903e5aba1a90b7a", "driver": "5cae51137584a1459d333c67ee363314", "rider_name": "rider", "destination": "Harbour", "pickup": {"x": 1000.0, "y": 1000.0}, "target": {"x": 1000.0, "y": 9000.0}, "distance_m": 8046.72, "offroad_m": 0.0, "expires": 1767000020.0, "cargo": false, "fare": {"base": 50, "mileage": 200, "cargo": 0, "tip": 0, "total": 250}, "passengers": 1, "payment_required": true, "state": "completed", "trip_started": true, "peer_name": "", "early_end_reason": "", "last_peer": 1767000007.0, "tried": [], "payment": null, "payment_driver": null}',1767000007.0);
CREATE TABLE rovik_receipts (ride_id TEXT NOT NULL, account_discord_id TEXT NOT NULL, account_steam_id TEXT NOT NULL, role TEXT NOT NULL, outcome TEXT NOT NULL, peer_name TEXT NOT NULL, destination TEXT NOT NULL, fare TEXT NOT NULL, reason TEXT NOT NULL, created_at REAL NOT NULL, updated_at REAL NOT NULL, payment_state TEXT NOT NULL DEFAULT 'awaiting_settlement', PRIMARY KEY(ride_id,account_discord_id,account_steam_id));
INSERT INTO rovik_receipts VALUES('ffffffffffffffffffffffffffffffff','1002','76561197960265730','driver','completed','rider','Harbour','{"base": 50, "cargo": 0, "mileage": 200, "tip": 0, "total": 250}','',1767000007.0,1767000007.0,'awaiting_settlement');
CREATE UNIQUE INDEX bank_one_unresolved ON bank_transactions(account_discord_id)
  WHERE local_state IN ('prepared', 'submitting', 'unknown', 'pending', 'review_required');
CREATE UNIQUE INDEX rovik_one_rider_payment ON rovik_payments(account_discord_id)
  WHERE role='rider' AND state NOT IN ('settled','refunded','rejected');
CREATE INDEX rovik_account_history ON rovik_payments(account_discord_id, local_id);
CREATE UNIQUE INDEX rovik_one_ride_payment
  ON rovik_payments(ride_id, account_discord_id, account_steam_id) WHERE packet_ride='';
CREATE UNIQUE INDEX rovik_one_server_reservation
  ON rovik_payments(account_discord_id, account_steam_id, rovik_id)
  WHERE rovik_id<>'' AND packet_ride='';
CREATE UNIQUE INDEX rovik_one_packet_ride
  ON rovik_payments(ride_id, account_discord_id, account_steam_id, rider_steam_id)
  WHERE packet_ride<>'';
CREATE UNIQUE INDEX rovik_one_packet_reservation
  ON rovik_payments(account_discord_id, account_steam_id, rider_steam_id, rovik_id)
  WHERE packet_ride<>'';
COMMIT;
)sql";

}  // namespace wendral::bank::testing
