// A shared object without CreateBonDriver: what a host finds when pointed at the
// wrong library.
extern "C" __attribute__((visibility("default"))) int NotABonDriver() { return 42; }
