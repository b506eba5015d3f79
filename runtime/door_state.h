// The door switches: how this run of the door talks to the caller and to the sysop's screen.
//
// One record for the whole run. Its initial values are those a door has before its start-up
// has read the command line and the BBS's files: local mode (no port), no ANSI, carrier watch
// armed (it only bites once a port is open). The start-up code of the door runtime sets the
// switches from the drop file and the command line; the rest of the runtime only reads them,
// except where a flow says otherwise (the password door turns ANSI on).
//
// The direct-video switch is the console library's own `direct_video` (rtl/console.h): the
// local screen code reads that one, so the door keeps no second copy that could disagree.
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"

constexpr int kBbsDirectoryMax = 79;

struct DoorState {
  bool ansi;              // colours and cursor codes go out as ANSI sequences
  bool local_mode;        // nothing is sent to or read from the port
  bool carrier_watch;     // output and key waits test the carrier
  bool time_limit_watch;  // the caller's time limit is enforced
  bool quiet;             // BEL characters do not reach the local screen
  bool monochrome;        // the local screen was in text mode 7 at start
  bool drop_file_read;
  bool config_read;
  uint8_t node;
  ShortString bbs_directory;   // at most kBbsDirectoryMax characters, ends in a backslash
  uint16_t saved_screen_mode;  // as CurrentTextMode() gives it, with kFont8x8 for 43/50 lines
  uint8_t saved_text_attribute;
  int16_t time_limit;  // minutes, counted from the start time
  uint16_t start_hour, start_minute;
};

extern DoorState door;

// Puts every switch back to its value before start-up (tests use it between runs).
void DoorStateReset();
