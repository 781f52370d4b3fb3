#pragma once

class QWidget;

// The window's size as laid out is its outer size, frame and title bar
// included. Where the window manager reports a frame, the window is sized
// once so that the frame comes to that size; without a frame the client
// keeps it. The client never gets smaller than that first client size, so
// every control stays in reach. The window goes back to where it was placed
// when it was handed here if the window manager moved the larger first frame.
void UseOuterDesignSize(QWidget* window);
