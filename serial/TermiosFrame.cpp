/*
 * Maps the port settings to termios bits and back. Setting starts from raw mode, clears the fields
 * it owns and then ORs in the chosen values, so that nothing of an earlier frame is left; reading
 * decodes the same bits.
 */
#include "TermiosFrame.h"

void SetTermiosFrame(termios& t, const TSerialSettings& settings) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (settings.DataBits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    default:
        t.c_cflag |= CS8;
        break;
    }
    switch (settings.Parity) {
    case TParity::Even:
        t.c_cflag |= PARENB;
        break;
    case TParity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case TParity::Mark:
        // CMSPAR makes the parity bit constant: 1 with PARODD, 0 without.
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case TParity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    case TParity::None:
        break;
    }
    if (settings.StopBits == 2)
        t.c_cflag |= CSTOPB;
    // cfmakeraw clears IXON but not IXOFF or IXANY, which would outlast the earlier settings.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (settings.Flow == TFlow::RtsCts)
        t.c_cflag |= CRTSCTS;
    else if (settings.Flow == TFlow::XonXoff)
        t.c_iflag |= IXON | IXOFF;
    // A blocking read returns once one byte is there, with no timeout.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

void ReadTermiosFrame(const termios& t, TSerialSettings& settings) {
    switch (t.c_cflag & CSIZE) {
    case CS5:
        settings.DataBits = 5;
        break;
    case CS6:
        settings.DataBits = 6;
        break;
    case CS7:
        settings.DataBits = 7;
        break;
    default:
        settings.DataBits = 8;
        break;
    }
    if (!(t.c_cflag & PARENB))
        settings.Parity = TParity::None;
    else if (t.c_cflag & CMSPAR)
        settings.Parity = (t.c_cflag & PARODD) ? TParity::Mark : TParity::Space;
    else
        settings.Parity = (t.c_cflag & PARODD) ? TParity::Odd : TParity::Even;
    settings.StopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    // RTS/CTS wins when both are set, and IXOFF alone reads as no flow control.
    if (t.c_cflag & CRTSCTS)
        settings.Flow = TFlow::RtsCts;
    else if (t.c_iflag & IXON)
        settings.Flow = TFlow::XonXoff;
    else
        settings.Flow = TFlow::None;
}
