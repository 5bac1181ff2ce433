-- The garage's appointment book on PostgreSQL: psql -d garage -f schema.PostgreSQL.sql
CREATE TABLE appointments (
  id SERIAL PRIMARY KEY,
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
  SELECT to_char(DATE '2027-01-03' + i, 'YYYY-MM-DD'), 'Client n°' || i,
         'client' || i || '@exemple.fr', 'Renault Clio', 'Vidange et filtre', 89
  FROM generate_series(1, 36) AS i;
