-- The example dealer's database on PostgreSQL, as schema.sql is on SQLite: load it, then
-- vehicles.sql, into the database the data source names (psql -f schema.PostgreSQL.sql -f
-- vehicles.sql).
CREATE TABLE vehicles (
  id INTEGER PRIMARY KEY,
  make VARCHAR(40) NOT NULL,
  model VARCHAR(40) NOT NULL,
  year INTEGER NOT NULL,
  mileage INTEGER NOT NULL,
  price INTEGER NOT NULL,
  fuel VARCHAR(20) NOT NULL,
  colour VARCHAR(20) NOT NULL,
  listed VARCHAR(10) NOT NULL
);
CREATE TABLE notes (
  id SERIAL PRIMARY KEY,
  vehicle_id INTEGER NOT NULL REFERENCES vehicles (id),
  author VARCHAR(60) NOT NULL,
  body VARCHAR(2000) NOT NULL,
  created VARCHAR(19) NOT NULL DEFAULT (to_char(now(), 'YYYY-MM-DD HH24:MI:SS'))
);
CREATE INDEX notes_vehicle ON notes (vehicle_id);
-- The site's id counters, each with the last value handed out: the NextId action moves them
-- for every process of a site at once.
CREATE TABLE counters (
  name VARCHAR(40) PRIMARY KEY,
  value BIGINT NOT NULL
);
INSERT INTO counters (name, value) VALUES ('GENERAL', 1000);
