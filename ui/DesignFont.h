#pragma once

class QWidget;

// Registers the design face from the font folder (its scalable stand-in
// follows when a window first needs it); a missing file leaves the
// system's substitute.
void RegisterDesignFonts();

// The family that draws the design font (8 point) sharply at a device pixel
// ratio: the bitmap "MS Sans Serif" where its own pixel size is the one the
// screen needs, a scalable face of similar metrics elsewhere.
const char* DesignFontFamily(double devicePixelRatio);

// Gives the program's menus, tooltips and message boxes the design font
// for the primary screen, in place of the desktop's default face.
void UseDesignFontForPopups();

// Gives the window the family for its screen now and whenever it moves to
// a screen with another pixel ratio.
void UseDesignFont(QWidget* window);
