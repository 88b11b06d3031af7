CREATE TABLE IF NOT EXISTS preferences (key text PRIMARY KEY, value text NOT NULL);
