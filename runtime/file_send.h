// The sysop's two file keys: Alt+T shows a text file to the caller, Alt+Z sends a file to the
// caller by ZMODEM. Both ask for the file's name on an entry line in the status bar's rows;
// while a file is sent the local screen shows a transfer window that the transfer's status
// callback keeps up to date. The caller sees only the text file or the transfer itself.
//
// The window's two time fields, which have labels but no value of their own in the window's
// layout, are filled like this:
// - Estimated-Time: how long the whole file takes, from the start of the data: at the throughput
//   measured so far, or at the line's nominal rate (baud / 10 characters a second) until there is
//   one.
// - Remaining-Time: how long the bytes still to go take at the same rate.
// Both read "mmm:ss" like Elapsed-Time; "  -:--" while no rate is known (a port without a baud
// rate).
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"
#include "transfer/transfer.h"

// The entry line of both prompts.
constexpr int kFileEntryMax = 76;
extern const char kSendFileTitle[];
extern const char kTypeFileTitle[];
extern const char kTransferTitle[];

// The prompts, as the hot-key table calls them.
void SendFilePrompt();
void TypeFilePrompt();

// Reads the entry line below `title` in the bar rows (raw local keys; the call watch does not
// run and the caller's keys are not read), then gives the rows back to the bar. Empty after
// Escape.
ShortString ReadFileEntry(const char* title);

// Sends one file to the caller (name cut to 79 characters). False at once in local mode, false
// when the sender cannot be set up on the door's port, otherwise whether the send ended with
// status 0.
bool SendFile(const ShortString& name);

// The port's abort check during a send: Escape on the local keyboard (other waiting keys are
// read and dropped), or the carrier gone while the carrier is watched.
bool SendAbortCheck();

// The transfer window as the status callback of a send.
void TransferWindowCallback(TransferRecord* transfer, bool starting, bool ending);

// What the window shows between updates (persisting from one send to the next).
struct TransferWindowState {
  uint32_t last_transferred;
  double throughput;  // characters a second
};
extern TransferWindowState transfer_window;

// "mmm:ss" of a number of seconds (minutes right-aligned in three columns).
ShortString WindowTimeText(int32_t seconds);

// The unit's start-up step: the Alt+T and Alt+Z slots of the hot-key table.
void FileSendStart();
