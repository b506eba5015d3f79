// A Hayes-compatible modem behind a UART model of the simulated PC, scripted by a test.
//
// Command mode: every byte from the chip is echoed while echo is on (E1, the default); a line
// that begins with AT (either case) and ends with CR is a command line. Its answer is the one a
// test queued for the next command line, if any, else the model's own: E, V, Q, H, Z, M, L, X,
// &C, &D, S (Sn=v), T, P with their digits give OK; A gives CONNECT <rate> after a RING (else
// NO CARRIER); D gives CONNECT <rate>; O gives CONNECT <rate> while a call is up (else NO
// CARRIER); anything else ERROR. Answers go out as CR LF text CR LF (V1) or as the numeric code
// and CR (V0), nothing with Q1. A CONNECT answer starts the call: DCD rises and bytes from the
// chip become data for the far end.
//
// On line: the escape is S2 ('+') three times with S12 fiftieths of a second (1 s) of silence
// before and after; it answers OK and returns to command mode with the call kept. DTR low for
// longer than 50 ms hangs up (as with &D2; not with ignores_dtr, as with &D0): DCD drops, NO
// CARRIER. The far end hanging up (HayesModelRemoteHangUp) does the same.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/uart_model.h"

struct HayesModelConfig {
  int32_t connect_rate = 2400;
  bool echo = true;
  bool verbose = true;
  // &D0: DTR changes do nothing; only ATH (or the far end) ends a call.
  bool ignores_dtr = false;
  // Neither DTR nor ATH ends a call (a modem that is stuck, or not a modem): ATH only answers OK.
  bool keeps_call = false;
};

struct HayesModel;

// Puts the modem behind the chip (it takes the chip's observer) with DCD low and CTS, DSR high.
HayesModel* HayesModelAttach(UartModel* uart, const HayesModelConfig& config = HayesModelConfig());

// ---- The test's script ----
// The verbal answer to the next command line (formatted as the mode wants: CONNECT 2400 in
// V0 becomes its numeric code when the model knows one, else the text is sent as it is).
void HayesModelAnswerNext(HayesModel* modem, const std::string& text);
// Bytes sent exactly as given as the answer to the next command line.
void HayesModelAnswerNextRaw(HayesModel* modem, const std::string& bytes);
// An incoming call: RING (as a result); an A command then answers it.
void HayesModelRing(HayesModel* modem);
// An unsolicited result or any bytes, sent as given.
void HayesModelSendRaw(HayesModel* modem, const std::string& bytes);
// Data from the far end while a call is up.
void HayesModelSendData(HayesModel* modem, const std::string& bytes);
// The far end hangs up.
void HayesModelRemoteHangUp(HayesModel* modem);

// ---- Inspection ----
// The command lines received (without CR), in order.
const std::vector<std::string>& HayesModelCommands(const HayesModel* modem);
// Data the chip sent to the far end during calls.
std::string HayesModelData(const HayesModel* modem);
bool HayesModelOnLine(const HayesModel* modem);
bool HayesModelInCall(const HayesModel* modem);
// Calls this side ended (H or DTR); the far end's hang-ups do not count.
int HayesModelHangUps(const HayesModel* modem);
int HayesModelEscapes(const HayesModel* modem);
struct HayesModelDtrChange {
  bool on;
  uint64_t time_us;
};
const std::vector<HayesModelDtrChange>& HayesModelDtrChanges(const HayesModel* modem);
