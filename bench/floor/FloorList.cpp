// The floor of tagmark-cli list and check: one usb and one tty enumeration
// reading what the list shows (with --proc, one pass over every process's
// open descriptors, as check needs), its count printed.
#include <cstdio>
#include <cstring>

#include "chips/FloorListing.h"

int main(int argc, char** argv) {
    const bool proc = argc >= 2 && std::strcmp(argv[1], "--proc") == 0;
    std::printf("%zu\n", bench::FloorListing() + (proc ? bench::FloorProcPass() : 0));
    return 0;
}
