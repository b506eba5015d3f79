// Where the serial port joins the door's start and end.
//
// The door runtime decides when the port is opened and closed; how is the port layer's business.
// The port layer puts its two steps in here when it starts. An empty entry means the door was
// built without a port layer: remote mode then opens nothing and sends nothing (the console's
// caller link stays empty too), and the end has no port to close.
#pragma once

struct DoorPortSteps {
  // Opens the port that the caller record names, in remote mode only. Ends the program itself
  // when the port does not open or has no carrier.
  void (*open_door_port)();
  // The end of the program, not in local mode: drains and closes the port if it is open
  // (leaving DTR as it is), clears the carrier-watch switch and lets go of the modem record.
  void (*close_door_port)();
};
extern DoorPortSteps door_port_steps;
