#pragma once

// How long a test waits for the built program to reach a state before it
// counts as hung: far beyond what any step takes, so a slow machine passes.
inline constexpr int ProgramWaitMs = 30000;
