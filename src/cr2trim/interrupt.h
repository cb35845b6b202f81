// An interrupt while the target is written (SIGINT, SIGTERM or SIGHUP; on Windows
// Ctrl-C, Ctrl-Break or closing the console) removes the unfinished target, then ends
// the process as the interrupt would have ended it without this: by the signal, or on
// Windows with STATUS_CONTROL_C_EXIT. No truncated file is left looking repaired.
#pragma once

#include "files.h"

// Holds interrupts back from here until guard_target: call it before opening the
// target, so that none comes between the opening and the guard.
void hold_interrupts();

// From here, an interrupt removes the file that w remembers (nothing when w is
// nullptr: a device or FIFO is never removed). w must live until release_target.
void guard_target(const written_file *w);

// The target is whole, or removed: an interrupt acts as it always does.
void release_target();
