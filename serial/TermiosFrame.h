#pragma once

#include <termios.h>

#include "SerialSettings.h"

// The termios of the settings and back: raw mode, the frame and the flow
// control; the rate is set and read apart (it may need termios2). Apart
// from the port so that the bits can be checked on their own: a
// pseudo-terminal keeps CS8 without parity whatever it is told.
void SetTermiosFrame(termios& t, const TSerialSettings& settings);
// The frame and flow control of t; the rate is left as in settings.
void ReadTermiosFrame(const termios& t, TSerialSettings& settings);
