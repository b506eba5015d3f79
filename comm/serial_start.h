// The serial layer's start-up steps in the order the layer needs them: the comm utilities, the
// port dispatch defaults (with the end-of-program close), the FOSSIL driver, the UART driver
// (last of the two, so that it is the active one), the timers and the port interface.
#pragma once

void SerialStart();
