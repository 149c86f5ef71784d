/* A plug-in library without an entry point, for the loader's tests. */
int noentry_value(void) { return 1; }
