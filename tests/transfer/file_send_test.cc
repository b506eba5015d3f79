// The sysop's file keys on the simulated PC: the entry line in the bar rows, the text file shown,
// and a send to the real rz with the transfer window on the local screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "comm/port.h"
#include "comm/serial_start.h"
#include "platform/host/sim.h"
#include "platform/host/uart_model.h"
#include "rtl/console.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/file_send.h"
#include "runtime/hot_keys.h"
#include "runtime/local_screen.h"
#include "runtime/remote_port.h"
#include "runtime/status_bar.h"
#include "tests/comm/uart_fixture.h"
#include "tests/rtl/program_runner.h"
#include "tests/runtime/door_fixture.h"
#include "tests/transfer/rz_link.h"
#include "tests/transfer/send_fixture.h"
#include "transfer/transfer.h"
#include "transfer/zmodem.h"

namespace {

constexpr uint16_t kF1 = 0x3B00;
constexpr uint16_t kEnterKey = 0x1C0D;

std::string Row(int row) {  // 1-based screen row
  return SimScreenRow(row - 1);
}

std::string Bytes(const ShortString& s) {
  return std::string(s.chars, s.len);
}

// The door on a line of its own: the runtime and the file keys started, the bar on page 1, and,
// unless `local`, the caller's port open on a UART with the carrier up.
struct DoorLine {
  TempDosRoot root;
  UartModel* model = nullptr;

  SimRunResult Run(bool local, const std::function<void()>& body) {
    return RunInDoor(root.Config(), [&] {
      SerialStart();
      TransferStart();
      FileSendStart();
      door.local_mode = local;
      if (!local) {
        UartModelConfig mc;
        mc.peer_honours_rts = true;
        model = UartModelAttach(mc);
        UartModelSetDcd(model, true);
        UartModelSetDsr(model, true);
        UartModelSetCts(model, true);
        FoundState found;
        found.fifo = true;
        LeaveChipAs(mc.base, found);
        OpenPortKeep(&door_port, 0, 5000, 5000);
        EnableHardwareFlow(door_port, 4000, 500, kFlowDropRts | kFlowHoldOnCts);
        door.carrier_watch = true;
      }
      ShowBarPage(1);
      body();
      if (door_port != nullptr) ClosePort(&door_port);
    });
  }
};

// A bar line as the screen shows it: the "^" marks write nothing, the row ends at column 80.
std::string Shown(const ShortString& line) {
  std::string s;
  for (char c : Bytes(line)) {
    if (c != '^') s.push_back(c);
  }
  s.resize(80, ' ');
  return s;
}
std::string Title(const char* title) {
  ShortString s = StrFrom(" ");
  StrAppend(s, CenterText(StrFrom(title), 80, char(196)));
  return Shown(s);
}

TEST(FileSend, HotKeySlotsAreFilled) {
  DoorLine line;
  line.Run(true, [] {
    EXPECT_EQ(sysop_key_slots.send_file, SendFilePrompt);
    EXPECT_EQ(sysop_key_slots.type_file, TypeFilePrompt);
  });
}

TEST(FileSend, EntryLineRules) {
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;  // before Enter (or Escape in the list)
    std::string entry;
  };
  std::vector<uint16_t> many;
  for (int i = 0; i < 80; ++i) many.push_back(uint16_t(0x1E00 | ('a' + i % 26)));
  std::string first76;
  for (int i = 0; i < 76; ++i) first76.push_back(char('a' + i % 26));
  const Case cases[] = {
      {"plain", {0x1E61, 0x3062, 0x2E63}, "abc"},
      {"backspace", {0x1E61, 0x3062, 0x0E08, 0x0E08, 0x0E08, 0x2064}, "d"},
      {"F1 gives ;", {0x1E61, kF1}, "a;"},
      {"77th ignored", many, first76},
      {"escape empties", {0x1E61, 0x011B}, ""},
      {"154 taken, 155 and 31 not", {0x009A, 0x009B, 0x001F}, "\x9a"},
  };
  for (const Case& c : cases) {
    DoorLine line;
    ShortString entry;
    std::string before, after;
    line.Run(true, [&] {
      before = Row(1) + Row(2);
      for (uint16_t k : c.keys) SimPushKey(k);
      SimPushKey(kEnterKey);
      entry = ReadFileEntry(kSendFileTitle);
      after = Row(1) + Row(2);
    });
    EXPECT_EQ(Bytes(entry), c.entry) << c.what;
    EXPECT_EQ(after, before) << c.what << ": the bar page is back";
  }
}

// The sysop may take his time over a file name: the entry gives the time away while it waits.
int idle_releases = 0;
bool CountIdleRelease(void*, uint8_t vector, Registers* regs) {
  if (vector == 0x15 && regs->ax == 0x1000) ++idle_releases;
  return false;
}
void PushEnter(void*) {
  SimPushKey(kEnterKey);
}

TEST(FileSend, TheEntryGivesIdleTimeAwayWhileItWaits) {
  DoorLine line;
  line.Run(true, [&] {
    idle_releases = 0;
    SimRegisterService(0x15, CountIdleRelease, nullptr);
    SimScheduleAt(SimNowMicros() + 200000, PushEnter, nullptr);
    ReadFileEntry(kSendFileTitle);
    EXPECT_GT(idle_releases, 10);
  });
}

TEST(FileSend, PromptDrawnInTheBarRows) {
  DoorLine line;
  std::string row1, row2, row1_before, row1_after;
  int cursor_column = 0, cursor_row = 0;
  int entry_attr = -1;
  line.Run(true, [&] {
    row1_before = Row(1);
    SimTypeText("abc");
    // Looks at the rows when the three keys are in and the entry waits for more.
    static std::function<void()> look;
    look = [&] {
      row1 = Row(1);
      row2 = Row(2);
      cursor_column = SimCursorColumn() + 1;
      cursor_row = SimCursorRow() + 1;
      entry_attr = SimScreenCell(1, 2).attr;
      SimPushKey(0x011B);
    };
    SimScheduleAt(
        SimNowMicros() + 200000, [](void*) { look(); }, nullptr);
    ShortString entry = ReadFileEntry(kTypeFileTitle);
    EXPECT_EQ(entry.len, 0);
    row1_after = Row(1);
  });
  EXPECT_EQ(row1, Title(kTypeFileTitle));
  EXPECT_EQ(row2, " [abc" + std::string(73, char(250)) + "] ");
  EXPECT_EQ(cursor_column, 6);
  EXPECT_EQ(cursor_row, 2);
  // The entry in the highlight colour on the bar's background.
  EXPECT_EQ(entry_attr,
            ((bar_settings.background & 7) << 4) | (bar_settings.highlight_colour & 15));
  EXPECT_EQ(row1_after, row1_before);
}

TEST(FileSend, TypeFileShowsTheFile) {
  DoorLine line;
  line.root.WriteFile("NEWS.TXT", "Line one of the news\r\nLine two\r\n");
  std::string screen;
  line.Run(true, [&] {
    SimTypeText("NEWS.TXT\r");
    TypeFilePrompt();
    screen = ScreenText();
    // A file that is not there shows nothing.
    SimTypeText("NONE.TXT\r");
    TypeFilePrompt();
  });
  EXPECT_NE(screen.find("Line one of the news"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Line two"), std::string::npos);
  EXPECT_EQ(ScreenText().find("NONE"), std::string::npos);
}

TEST(FileSend, LocalModeSendsNothing) {
  DoorLine line;
  line.root.WriteFile("A.BIN", "abc");
  line.Run(true, [&] {
    EXPECT_FALSE(SendFile(StrFrom("A.BIN")));
    SimTypeText("A.BIN\r");
    SendFilePrompt();
  });
}

// ---- The window ----
struct Snapshot {
  std::vector<std::string> rows;  // screen rows 3-12
  std::vector<std::vector<uint8_t>> attrs;
};
Snapshot Snap() {
  Snapshot s;
  for (int r = 3; r <= 12; ++r) {
    s.rows.push_back(Row(r));
    std::vector<uint8_t> a;
    for (int c = 0; c < 80; ++c) a.push_back(SimScreenCell(r - 1, c).attr);
    s.attrs.push_back(a);
  }
  return s;
}
// A field of the window (text-window column and row, the window starting on screen row 3).
std::string Field(const Snapshot& s, int column, int row, int width) {
  return s.rows[size_t(row - 1)].substr(size_t(column - 1), size_t(width));
}
long Number(const std::string& field) {
  return std::stol(field);
}

// The window's layout and every field of an update at its column, with a drop of Transferred
// redrawing the empty progress bar.
TEST(FileSend, WindowFieldsAndProgressBar) {
  DoorLine line;
  Snapshot drawn, update1, update2, empty;
  std::string before;
  line.Run(false, [&] {
    before = Row(5);
    TransferRecord* t = nullptr;
    InitTransfer(&t, door_port, 0);
    ASSERT_NE(t, nullptr);
    t->file_name = StrFrom("C:\\FILES\\ARCHIVE.ZIP");
    t->file_size = 100000;
    t->block_length = 1024;
    TransferWindowCallback(t, true, false);
    drawn = Snap();
    t->bytes_sent = 60000;
    t->starting_offset = 10000;
    t->elapsed_ticks = 1183;  // 65 s
    t->total_errors = 3;
    TransferWindowCallback(t, false, false);
    update1 = Snap();
    t->bytes_sent = 25000;  // restarted further back after an error
    TransferWindowCallback(t, false, false);
    update2 = Snap();
    // A file of 0 bytes: the bar stays empty.
    t->file_size = 0;
    t->bytes_sent = 0;
    TransferWindowCallback(t, false, false);
    empty = Snap();
    TransferWindowCallback(t, false, true);
    DoneTransfer(&t);
  });
  // Layout.
  EXPECT_EQ(drawn.rows[0].substr(0, 80), " " + std::string(64, char(196)) + "[DownLoading]- ");
  EXPECT_EQ(drawn.rows[1].substr(0, 11), " FileName-:");
  EXPECT_EQ(drawn.rows[3].substr(0, 17), " Estimated-Time\xC4:");
  EXPECT_EQ(drawn.rows[4].substr(24, 12), "Transferred-");
  EXPECT_EQ(drawn.rows[6], " \xDA" + std::string(76, char(196)) + "\xBF ");
  EXPECT_EQ(drawn.rows[7], " \xB3 " + std::string(74, char(177)) + " \xB3 ");
  EXPECT_EQ(drawn.rows[9].substr(0, 21), " \xC4\xC4\xC4\xC4\xC4\xC4\xC4[Torvan V2.66");
  // "Torvan" in the highlight colour, the rest of the last row in the text colour.
  EXPECT_EQ(drawn.attrs[9][10] & 15, bar_settings.highlight_colour & 15);
  EXPECT_EQ(drawn.attrs[9][2] & 15, bar_settings.text_colour & 15);
  // Fields (done = 60000: nothing waits in the port).
  EXPECT_EQ(Field(update1, 12, 2, 13), " ARCHIVE.ZIP ");
  EXPECT_EQ(Field(update1, 38, 4, 8), "  100000");
  EXPECT_EQ(Field(update1, 38, 5, 8), "   60000");
  EXPECT_EQ(Field(update1, 38, 6, 8), "   40000");
  EXPECT_EQ(Field(update1, 18, 5, 6), "  1:05");
  double cps = 50000 / (1183 / 18.2);
  EXPECT_EQ(Number(Field(update1, 69, 4, 5)), long(cps));
  EXPECT_EQ(Number(Field(update1, 69, 5, 5)), long(cps * 1000 / 115200 + 0.5));
  EXPECT_EQ(Number(Field(update1, 69, 6, 5)), 3);
  // Estimated and remaining time at the measured rate.
  EXPECT_EQ(Field(update1, 18, 4, 6), Bytes(WindowTimeText(int32_t(90000 / cps + 0.5))));
  EXPECT_EQ(Field(update1, 18, 6, 6), Bytes(WindowTimeText(int32_t(40000 / cps + 0.5))));
  // 60 % of 74 cells filled; after the drop the bar is redrawn empty, then 25 %.
  auto blocks = [](const Snapshot& s) {
    return std::count(s.rows[7].begin(), s.rows[7].end(), char(219));
  };
  EXPECT_EQ(blocks(update1), 44);
  EXPECT_EQ(blocks(update2), 18);
  EXPECT_EQ(update2.rows[7].substr(3 + 18, 5), std::string(5, char(177)));
  EXPECT_EQ(blocks(empty), 0);
  EXPECT_EQ(Field(empty, 38, 4, 8), "       0");
  // The screen is back at the end.
  EXPECT_EQ(Row(5), before);
}

// A whole send to rz: the window with sane values mid-transfer, removed at the end, the file
// intact; and Escape in the middle of another cancels it.
TEST(FileSend, SendToRzWithTheWindowAndEscape) {
  DoorLine line;
  std::filesystem::create_directory(line.root.path() + "/rx");
  std::string bytes = PatternBytes(120000, 31);
  line.root.WriteFile("BIG.BIN", bytes);
  Snapshot middle;
  std::string row5_before, row5_after;
  bool sent = false, second = true;
  std::string messages;
  int rz_second = 0;
  line.Run(false, [&] {
    row5_before = Row(5);
    RzLink link;
    RzLinkStart(&link, line.model, line.root.path() + "/rx");
    static Snapshot* into;
    into = &middle;
    // About half-way (120000 bytes at 11520 a second).
    SimScheduleAt(
        SimNowMicros() + 5000000, [](void*) { *into = Snap(); }, nullptr);
    sent = SendFile(StrFrom("BIG.BIN"));
    SimClearDosOutput();
    EXPECT_EQ(RzLinkFinish(&link, 20000000), 0) << RzLinkMessages(&link);
    EXPECT_TRUE(ReadHostFile(line.root.path() + "/rx/big.bin") == bytes);
    row5_after = Row(5);
    // Escape during a second send.
    std::filesystem::remove(line.root.path() + "/rx/big.bin");
    RzLink link2;
    RzLinkStart(&link2, line.model, line.root.path() + "/rx");
    SimPushKeyAt(SimNowMicros() + 3000000, 0x011B);
    second = SendFile(StrFrom("BIG.BIN"));
    rz_second = RzLinkFinish(&link2, 20000000);
    messages = RzLinkMessages(&link2);
  });
  EXPECT_TRUE(sent);
  ASSERT_EQ(middle.rows.size(), 10u);
  EXPECT_NE(middle.rows[0].find("[DownLoading]"), std::string::npos);
  EXPECT_EQ(Field(middle, 12, 2, 9), " BIG.BIN ");
  long size = Number(Field(middle, 38, 4, 8));
  long done = Number(Field(middle, 38, 5, 8));
  long left = Number(Field(middle, 38, 6, 8));
  EXPECT_EQ(size, 120000);
  EXPECT_GT(done, 20000);
  EXPECT_LT(done, 110000);
  EXPECT_EQ(done + left, size);
  long cps = Number(Field(middle, 69, 4, 5));
  EXPECT_GT(cps, 9000);
  EXPECT_LE(cps, 11520);
  EXPECT_EQ(row5_after, row5_before);
  EXPECT_FALSE(second);
  EXPECT_NE(rz_second, 0);
  EXPECT_NE(messages.find("anceled"), std::string::npos) << messages;
}

// The caller's next line as the door reads it (up to Enter, at most 64 keys).
std::string ReadCallerLine() {
  std::string typed;
  for (int i = 0; i < 64; ++i) {
    uint8_t key = DoorReadKey();
    if (key == 13) break;
    typed.push_back(char(key));
  }
  return typed;
}

// Every way a send can end, with the password prompt after it: nothing the receiver sent during
// or after the session reaches the prompt, and the password the caller types is taken whole.
TEST(FileSend, ThePromptAfterEveryEndingTakesThePasswordWhole) {
  struct Ending {
    const char* what;
    std::string name;  // what SendFile is given
    std::vector<std::string> rz_args;
    LineFault fault;
    uint64_t escape_after_us;  // 0: none
    bool sent;
  };
  const Ending endings[] = {
      {"sent", "FILE.BIN", {"-b", "-y"}, LineFault::kNone, 0, true},
      {"skipped", "FILE.BIN", {"-b"}, LineFault::kNone, 0, true},
      {"file gone", "GONE.BIN", {"-b", "-y"}, LineFault::kNone, 0, false},
      {"file made a directory", "SUBDIR", {"-b", "-y"}, LineFault::kNone, 0, false},
      {"Escape", "FILE.BIN", {"-b", "-y"}, LineFault::kNone, 2000000, false},
      {"receiver cancelled", "FILE.BIN", {"-b", "-y"}, LineFault::kCancel, 0, false},
      {"receiver silent", "FILE.BIN", {"-b", "-y"}, LineFault::kSilence, 0, false},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.what);
    DoorLine line;
    std::filesystem::create_directory(line.root.path() + "/rx");
    std::filesystem::create_directory(line.root.path() + "/SUBDIR");
    line.root.WriteFile("FILE.BIN", PatternBytes(60000, 43));
    // What the receiver has already (kept when it may not overwrite).
    WriteHostFile(line.root.path() + "/rx/file.bin", "theirs");
    bool sent = !e.sent;
    std::string typed;
    SimRunResult run = line.Run(false, [&] {
      RzLink link;
      link.config.rz_args = e.rz_args;
      link.config.fault = e.fault;
      link.config.offsets = {20000};
      RzLinkStart(&link, line.model, line.root.path() + "/rx");
      if (e.escape_after_us != 0) SimPushKeyAt(SimNowMicros() + e.escape_after_us, 0x011B);
      sent = SendFile(StrFrom(e.name.c_str()));
      // Whatever the receiver still says reaches the line before the caller types.
      RzLinkFinish(&link, 20000000);
      SimAdvance(2000000);
      UartModelSend(line.model, "Secret\r");
      // The prompt's key wait on the caller's port, without the call watch's limits (not
      // started in this fixture).
      console_hooks.watch_limits = nullptr;
      caller_link.input_ready = [] { return InputReady(door_port); };
      caller_link.read_char = [] {
        uint8_t c = 0;
        ReadChar(door_port, &c);
        return c;
      };
      typed = ReadCallerLine();
      caller_link = CallerLink{};
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(sent, e.sent);
    EXPECT_EQ(typed, "Secret");
  }
}

}  // namespace
