#pragma once
// Which MariaDB statements may have a page's rows chosen on the server: a plain SELECT with
// neither its own LIMIT, OFFSET or FETCH nor a clause the server reads after a LIMIT (FOR
// UPDATE, LOCK IN SHARE MODE, INTO, PROCEDURE) at its outer level, and one statement only. Such
// a statement is run as PagedStatement: with "LIMIT ?, ?" after it, the rows to pass and the
// rows to send bound as two more parameters, so that no text of a request reaches the SQL.

#include <optional>
#include <string>
#include <string_view>

namespace zolt::MySQL {

// The statement with its page clause; none when the statement does not allow one.
std::optional<std::string> PagedStatement(std::string_view statement);

}  // namespace zolt::MySQL
