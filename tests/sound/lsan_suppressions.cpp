// libvorbisfile keeps the list of stream serial numbers it collected when an
// open fails while reading the headers, and never frees it (8 bytes or so per
// refused file). The engine cannot free it for the library; the leak checker
// is told so that it keeps watching everything else. On some damaged headers
// it also drops the stream's half-read setup, allocated by libvorbis on its
// behalf, whose stack may stop inside libvorbis: that library is named too.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\nleak:libvorbis.so\n"; }
