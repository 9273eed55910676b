/* Version text of the SDK build; keeps the shared library non-empty. */
__attribute__((visibility("default"))) const char *wexo_version(void)
{
    return "wexo 0.1.0";
}
