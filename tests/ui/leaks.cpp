// Leaks the leak checker should not blame on us: the media framework's FFmpeg back end keeps a
// few small allocations of libavutil (option dictionaries) for the life of the process, and
// fontconfig keeps its configuration of a program that ends normally.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libavutil.so\nleak:libfontconfig.so\n";
}
