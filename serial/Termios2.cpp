/*
 * Sets and reads a port's rate as a plain number through the kernel's termios2 ioctls.
 */
#include "Termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SetCustomRate(int fd, std::uint32_t baud) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    // Both rate fields are emptied first: BOTHER ORed onto a leftover table code could still
    // select a table rate.
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ospeed = baud;
    settings.c_ispeed = baud;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

std::optional<std::uint32_t> ReadRate(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return std::nullopt;
    if ((settings.c_cflag & CBAUD) != BOTHER)
        return std::nullopt;
    return settings.c_ospeed;
}
