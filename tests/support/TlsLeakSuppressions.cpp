// Under a loaded parallel run the leak checker now and then reports, at the exit of a messenger
// test, a few OpenSSL allocations (its per-thread error queue and state) whose stacks end in
// libcrypto, without any frame of ours; they are passed over so that only leaks the checker
// can place stay fatal.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
