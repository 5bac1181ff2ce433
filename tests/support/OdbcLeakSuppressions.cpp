// The PostgreSQL ODBC driver keeps one allocation of its own for the life of the process; it
// is the driver's, not ours, so the leak checker is told to pass over it.
extern "C" const char* __lsan_default_suppressions() { return "leak:psqlodbcw.so\n"; }
