/*
 * Sends a fixed set of colour-coded lines through DoorWriteLn and tallies the traffic. Translated
 * lengths are stored beforehand, so a round only adds them up. Without that preparation they are
 * still zero, and chars_out would count line ends alone.
 */
#include "tests/bench/door_write_load.h"

#include "rtl/shortstring.h"
#include "runtime/console.h"
#include "runtime/door_state.h"

namespace {

const char* const kLines[] = {
    "|14Welcome |07to the |11board|07, caller @X1Fnumber 42@X07!",
    "|10Time left: |1542 |07minutes.   |12Messages: |1517 |07new.",
    "@X4EWarning:@X07 your |13ratio|07 is |09low|07 - upload a |11file|07 or two.",
    "|03----------------------------------------------------------------------",
    "|15Last caller: |14Some Body |07from |11Somewhere|07, |10at 14:05:07",
    "@X1E Conference @X1F 3 @X07 |02General chat and |03other |04things.",
    "|21Blinking|07 text and |44|15white on red|40|07 and back again.",
    "Plain text without any code at all, the way most of a message reads.",
};
constexpr int kLineCount = int(sizeof kLines / sizeof kLines[0]);

uint8_t out_length[kLineCount];

}  // namespace

void PrepareDoorWriteLoad() {
  for (int i = 0; i < kLineCount; ++i) {
    ShortString s = StrFrom(kLines[i]);
    TranslatePipeCodes(s);
    TranslateColourCodes(s);
    out_length[i] = s.len;
  }
}

void WriteDoorWriteRound(DoorWriteCount* count) {
  for (int i = 0; i < kLineCount; ++i) {
    ShortString s = StrFrom(kLines[i]);
    DoorWriteLn(s);
    count->texts += 1;
    count->chars_in += s.len;
    // The 2 is the CR and LF, which chars_in leaves out: the last line, 68 characters without
    // codes, adds 68 in and 70 out.
    count->chars_out += uint32_t(out_length[i]) + 2;
  }
}
