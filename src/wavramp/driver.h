// SPDX-License-Identifier: MIT
#ifndef WAVRAMP_DRIVER_H
#define WAVRAMP_DRIVER_H

// The program's whole run: loads COW.WAV, writes the ramp, saves DO.WAV.
// Returns the exit status, 0. main() calls it; so does the load fuzz target.
int wavramp_run();

#endif  // WAVRAMP_DRIVER_H
