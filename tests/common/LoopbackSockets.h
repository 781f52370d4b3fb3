#pragma once

#include <vector>

// A listener on 127.0.0.1 with listen(0) whose queue is filled by connections
// it never accepts: the kernel then drops further connection attempts, so a
// connect to it can only time out.
class TFullListener {
public:
    TFullListener();
    ~TFullListener();
    TFullListener(const TFullListener&) = delete;
    TFullListener& operator=(const TFullListener&) = delete;

    int Port() const { return m_port; }
    bool Full() const { return m_full; }

private:
    int m_listener = -1;
    int m_port = 0;
    bool m_full = false;
    std::vector<int> m_fillers;
};

// A port on 127.0.0.1 bound but not listening: connecting to it is refused.
class TClosedPort {
public:
    TClosedPort();
    ~TClosedPort();
    TClosedPort(const TClosedPort&) = delete;
    TClosedPort& operator=(const TClosedPort&) = delete;

    int Port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};
