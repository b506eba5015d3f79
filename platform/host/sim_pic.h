// The 8259A pair of the simulated AT: request lines, the registers a program reaches through
// ports 20h/21h and A0h/A1h, and the acknowledge cycle that the core runs when it delivers an
// interrupt. The slave hangs on the master's IR2.
#pragma once

#include <stdint.h>

// Puts both controllers in the state the BIOS leaves them in and claims their ports.
void PicReset();
// Line changes from devices (0-15).
void PicSetLine(int irq, bool high);
void PicPulse(int irq);
// True when a request would be granted now (the core still checks the interrupt flag).
bool PicHasRequest();
// The acknowledge cycle: takes the highest granted request, marks it in service (unless the
// controller works with automatic end-of-interrupt) and returns its vector; -1 when none.
int PicAcknowledge();
// The BIOS defaults' non-specific end-of-interrupt: for IRQ 8-15 to the slave, then the master.
void PicEndOfInterrupt(int irq);
// Set whenever the controllers' state changed in a way that may grant a request.
bool PicTakeChanged();
