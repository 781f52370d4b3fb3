#pragma once

// Makes a top-level window that is a plain widget (no dialog, no main-window
// class) an accessible window named by its title, as a screen reader
// expects; Qt announces such a widget as a filler.
void RegisterWindowAccessibility();
