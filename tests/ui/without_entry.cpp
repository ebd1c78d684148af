// A library with the settings UI's file name but not its entry point, as a
// stale or foreign file in the library's folder would be.
extern "C" __attribute__((visibility("default"))) int ordella_ui_set_krb_v0() { return 1; }
