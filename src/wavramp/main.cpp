// SPDX-License-Identifier: MIT
// The program: its whole run is the driver's (driver.cpp).
#include "driver.h"

int main(int /*argc*/, char** /*argv*/) {
    return wavramp_run();
}
