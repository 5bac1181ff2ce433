// The PostgreSQL ODBC driver keeps one allocation of its own for the life of the process, and
// fontconfig (under cairo's text) keeps its font cache for it too; they are the libraries', not
// ours, so the leak checker is told to pass over them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:psqlodbcw.so\nleak:libfontconfig.so\n";
}
