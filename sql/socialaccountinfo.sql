-- The account database: one token record per local user and social type.
-- Values are written as text; an absent refresh token is the empty string.
CREATE TABLE IF NOT EXISTS socialAccountInfo (
    uid           TEXT NOT NULL,
    social_id     TEXT NOT NULL DEFAULT '',
    social_type   TEXT NOT NULL,
    access_token  TEXT NOT NULL DEFAULT '',
    refresh_token TEXT NOT NULL DEFAULT '',
    -- A second insert for a pair fails instead of leaving a stale row behind.
    UNIQUE (uid, social_type)
);
