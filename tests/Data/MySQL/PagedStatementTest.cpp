/*
 * Runs a table of SQL texts through PagedStatement, which returns the statement with a page clause
 * appended, or no value when it must not be paged.
 */
#include "Source/Data/MySQL/PagedStatement.h"

#include <gtest/gtest.h>

namespace zolt::MySQL {
namespace {

TEST(PagedStatement, OnlyAPlainSelectWithoutItsOwnBoundsTakesAPageClause) {
  const struct {
    const char* statement;
    bool paged;
  } cases[] = {
      {"SELECT id, label FROM cars ORDER BY id", true},
      {"select * from cars where label = 'Prix : 9 990 € LIMIT 5' -- for update", true},
      {"SELECT `for`, \"into\" FROM cars # limit 3", true},
      {"SELECT id FROM cars WHERE label = 'l\\'été' /* limit */ ORDER BY id", true},
      {"SELECT id FROM (SELECT id FROM cars LIMIT 5) c UNION SELECT id FROM t", true},
      {"SELECT substring(label FROM 2 FOR 3) FROM cars", true},
      {"SELECT id FROM cars WHERE id IN (SELECT id FROM t FOR UPDATE)", true},
      {"SELECT id FROM cars ORDER BY id LIMIT 50", false},
      {"SELECT id FROM cars ORDER BY id LIMIT 90000, 51", false},
      {"SELECT id FROM cars ORDER BY id OFFSET 10 ROWS FETCH FIRST 5 ROWS ONLY", false},
      {"SELECT id FROM cars FOR UPDATE", false},
      {"SELECT id FROM cars LOCK IN SHARE MODE", false},
      {"SELECT id INTO @id FROM cars", false},
      {"SELECT id FROM cars PROCEDURE ANALYSE()", false},
      {"SELECT 1; SELECT 2", false},
      {"SELECT id FROM cars /*!50000 LIMIT 5 */", false},
      {"SELECT id FROM cars WHERE label = 'open", false},
      {"SELECT id FROM cars /* open", false},
      {"(SELECT 1) UNION (SELECT 2)", false},
      {"INSERT INTO cars SELECT * FROM t", false},
      {"SHOW TABLES", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> paged = PagedStatement(c.statement);
    EXPECT_EQ(paged.has_value(), c.paged) << c.statement;
    // The line break matters: two accepted cases end in a -- or # comment, which would swallow a
    // clause added on the same line.
    if (paged) EXPECT_EQ(*paged, std::string(c.statement) + "\nLIMIT ?, ?");
  }
}

}  // namespace
}  // namespace zolt::MySQL
