// A banking store as the feature journal wrote it before rows could be archived or kept their
// route: the first fourteen columns, an index over every kind that counts archived rows too, and
// one unresolved request.
#pragma once

namespace wendral::bank::testing {

inline constexpr const char* EARLIER_FEATURE_STORE = R"sql(
CREATE TABLE wendral_operations (id TEXT PRIMARY KEY, discord_id TEXT NOT NULL, steam_id TEXT NOT NULL,
  kind TEXT NOT NULL, resource TEXT NOT NULL, body TEXT NOT NULL, state TEXT NOT NULL,
  receipt TEXT NOT NULL DEFAULT '{}', message TEXT NOT NULL DEFAULT '', http INTEGER,
  attempts INTEGER NOT NULL DEFAULT 0, created_at REAL NOT NULL, updated_at REAL NOT NULL,
  not_before REAL NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX wendral_one_pending ON wendral_operations(discord_id)
  WHERE state IN ('prepared','submitting','unknown','pending','review_required');
INSERT INTO wendral_operations (id, discord_id, steam_id, kind, resource, body, state, created_at, updated_at)
  VALUES ('old-1', '123', '76561198000000001', 'sos_accept', 's9', '{}', 'unknown', 1, 1);
)sql";

}  // namespace wendral::bank::testing
