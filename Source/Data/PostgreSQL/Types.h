#pragma once
// PostgreSQL types as the data-access layer's type words: by a result column's type OID, and
// by the information schema's type name and character length. Pure functions.

#include <libpq-fe.h>

#include <string>
#include <string_view>

namespace zolt::PostgreSQL {

// The type word of a result column of the given type OID; VARCHAR for an unknown OID.
std::string_view TypeWordOfOid(Oid type);

// The type word of an information-schema data_type with its character_maximum_length
// (empty when there is none); VARCHAR for an unknown name.
std::string TypeWordOfName(std::string_view dataType, std::string_view length);

}  // namespace zolt::PostgreSQL
