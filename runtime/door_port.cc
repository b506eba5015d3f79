/*
 * Defines the shared table of port steps, both entries empty at first.
 */
#include "runtime/door_port.h"

DoorPortSteps door_port_steps = {};
