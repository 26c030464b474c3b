// Sanitizer defaults for the whiteboard test program under clang's
// ThreadSanitizer.
//
// At exit, QGuiApplication closes the X connection, and libxcb destroys a lock
// the sanitizer counts as held. g++'s sanitizer reports it and tests/tsan.supp
// drops the report ("mutex:libxcb.so.1"); clang 14's sanitizer never gets that
// far in this program: its report of the destroyed lock waits for ever on a
// lock of its own (main thread in ReportDestroyLocked, no other thread of the
// program left), so the process hangs until ctest kills it. This program alone
// leaves that one report out; every other ThreadSanitizer check stays on here,
// and the other programs keep the report. TSAN_OPTIONS still overrides this.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(thread_sanitizer)
extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_options() {
  return "report_destroy_locked=0";
}
#endif
#endif
