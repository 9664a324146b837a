// The family's companion libraries and the platform libraries it is loaded
// after: the callers only open them, so they carry nothing but their name.
extern "C" __attribute__((visibility("default"))) const char* VORN_PLACEHOLDER_FUNCTION(void) {
    return VORN_PLACEHOLDER_NAME;
}
