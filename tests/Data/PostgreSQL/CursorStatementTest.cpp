/*
 * Pins down which statements are read through a cursor, by pairing statement texts with the answer
 * expected from ReadsThroughCursor. Only text and a chunk size of 1000 go in, so no server is
 * needed.
 */
#include "Source/Data/PostgreSQL/CursorStatement.h"

#include <gtest/gtest.h>

namespace zolt::PostgreSQL {
namespace {

TEST(CursorStatement, OnlyAPlainSelectOrValuesBeyondAChunkIsReadThroughACursor) {
  // A word counts only outside strings, comments, quoted names and parentheses: FOR UPDATE inside
  // a subquery still gives true. A literal LIMIT of 1000 fits one chunk and gives false, 1001
  // gives true, and LIMIT $1 or ALL sets no known bound. A lone count(*) gives one row and needs
  // no cursor, but GROUP BY, UNION, OVER or a set-returning function beside it can give more.
  const struct {
    const char* statement;
    bool cursor;
  } cases[] = {
      {"SELECT id, make FROM cars ORDER BY id", true},
      {"  select * from cars where make = 'FOR UPDATE' -- for update\n", true},
      {"(SELECT 1) UNION ALL (SELECT 2)", true},
      {"VALUES (1), (2)", true},
      {"SELECT substring(make FOR 2) FROM cars WHERE id IN (SELECT id FROM t FOR UPDATE)", true},
      {"SELECT \"for\" FROM cars /* into */", true},
      {"SELECT id FROM cars FOR UPDATE", false},
      {"SELECT id FROM cars ORDER BY id FOR SHARE", false},
      {"SELECT id INTO copy FROM cars", false},
      {"WITH d AS (DELETE FROM cars RETURNING id) SELECT id FROM d", false},
      {"INSERT INTO cars VALUES (1) RETURNING id", false},
      {"SELECT 1; SELECT 2", false},
      {"SHOW search_path", false},
      {"EXPLAIN SELECT 1", false},
      {"SELECT id FROM cars ORDER BY id LIMIT 50", false},
      {"SELECT id FROM cars ORDER BY id LIMIT /* page */ 1000 OFFSET 90000", false},
      {"SELECT id FROM cars ORDER BY id LIMIT 1001", true},
      {"SELECT id FROM cars LIMIT $1", true},
      {"SELECT id FROM cars LIMIT ALL", true},
      {"SELECT id FROM (SELECT id FROM cars LIMIT 5) c, cars d", true},
      {"SELECT id FROM cars WHERE make = 'LIMIT 5'", true},
      {"SELECT COUNT(*) AS RECORDCOUNT FROM cars WHERE make = :make", false},
      {"select count(distinct make) \"n\" from cars", false},
      {"SELECT count(*) FROM cars GROUP BY make", true},
      {"SELECT count(*) FROM cars UNION ALL SELECT count(*) FROM t", true},
      {"SELECT count(*), generate_series(1, 3) FROM cars", true},
      {"SELECT count(*) OVER () FROM cars", true},
      {"SELECT countess FROM cars", true},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadsThroughCursor(c.statement, 1000), c.cursor) << c.statement;
}

}  // namespace
}  // namespace zolt::PostgreSQL
