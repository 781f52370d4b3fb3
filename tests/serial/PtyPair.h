#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "sys/FileDescriptor.h"

// A pseudo-terminal standing in for a chip: the test holds the far end
// (the master) and the port opens the node of the near end by its name.
struct TPtyPair {
    TFileDescriptor Far;
    std::string Node;

    TPtyPair() {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        Far.Reset(master);
        Node = name;
        ::close(slave);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    bool Valid() const { return Far.Valid(); }

    // Everything the far end can read within waitMs of quiet.
    std::string ReadFar(int waitMs = 200) const { return ReadAll(Far.Get(), waitMs); }

    static std::string ReadAll(int fd, int waitMs) {
        std::string got;
        char buffer[65536];
        while (true) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN))
                return got;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return got;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Writes all of data to the far end, waiting while the pty is full.
    bool WriteFar(const std::string& data) const {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(Far.Get(), data.data() + done, data.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            pollfd p{Far.Get(), POLLOUT, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return false;
        }
        return true;
    }
};
