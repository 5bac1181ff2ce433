-- The garage's appointment book on SQLite: sqlite3 garage.db < schema.sql
CREATE TABLE appointments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  day VARCHAR(10) NOT NULL,
  customer VARCHAR(80) NOT NULL,
  email VARCHAR(120) NOT NULL,
  vehicle VARCHAR(80) NOT NULL,
  service VARCHAR(80) NOT NULL,
  price INTEGER NOT NULL
);
CREATE TABLE services (name VARCHAR(80) PRIMARY KEY, price INTEGER NOT NULL);
INSERT INTO services (name, price) VALUES
  ('Vidange et filtre', 89), ('Révision complète', 249), ('Contrôle des freins', 59);
-- 36 appointments, one a day from the 4th of January 2027.
INSERT INTO appointments (day, customer, email, vehicle, service, price)
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 36)
  SELECT date('2027-01-03', '+' || i || ' days'), 'Client n°' || i, 'client' || i || '@exemple.fr',
         'Renault Clio', 'Vidange et filtre', 89
  FROM n;
