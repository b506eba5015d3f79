// DOS file services of the simulated PC over a host directory: handles, names, sharing, search,
// directories, attributes and time stamps, and the console device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host/sim.h"
#include "platform/machine.h"
#include "tests/platform/sim_test_support.h"

namespace {

// A scratch host directory serves as drive C:, and the tests check each DOS call from both sides:
// registers returned by INT 21h and the files found on the host. SetUp restarts the simulator over
// that directory with sharing enforced; Reset can restart it with other settings while the files
// stay. The helpers for opening, creating, seeking and closing expect success, so tests of failing
// calls go to DosName or Call and read the carry flag and AX themselves. Handles hold state
// between calls, and most tests close theirs so that later opens, deletes and host reads see
// finished files.
class DosFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(true); }
  void Reset(bool sharing) {
    SimConfig c;
    c.dos_root = dir.path();
    c.enforce_sharing = sharing;
    SimReset(c);
  }
  // The mode byte joins access and sharing bits in AL. A failed open is reported but does not stop
  // the test, and the value returned is then the DOS error code, not a handle.
  uint16_t Open(const std::string& name, uint8_t mode) {
    Registers r = DosName(uint16_t(0x3D00 | mode), name);
    EXPECT_FALSE(Carry(r)) << name << " error " << r.ax;
    return r.ax;
  }
  uint16_t Create(const std::string& name) {
    Registers r = DosName(0x3C00, name, 0);
    EXPECT_FALSE(Carry(r)) << name << " error " << r.ax;
    return r.ax;
  }
  void Close(uint16_t h) { EXPECT_FALSE(Carry(Call(0x21, 0x3E00, h))); }
  // The signed offset travels as CX:DX, so -4 becomes FFFF:FFFC. The new position comes back in
  // DX:AX. The origin is 0 for the start, 1 for the current position and 2 for the end.
  uint32_t Seek(uint16_t h, uint8_t how, int32_t offset) {
    Registers r =
        Call(0x21, uint16_t(0x4200 | how), h, uint16_t(uint32_t(offset) >> 16), uint16_t(offset));
    EXPECT_FALSE(Carry(r));
    return uint32_t(r.dx) << 16 | r.ax;
  }
  ScratchDir dir;
};

TEST_F(DosFileTest, CreateWriteSeekReadTruncate) {
  uint16_t h = Create("DATA.BIN");
  // Handles 0 to 4 belong to the standard devices.
  EXPECT_GE(h, 5);
  Registers w = DosWrite(h, "0123456789");
  EXPECT_EQ(w.ax, 10);
  EXPECT_EQ(Seek(h, 0, 2), 2u);
  EXPECT_EQ(DosRead(h, 3), "234");
  // The read ended at position 5, so one back is 4; the next read asks for 100 bytes and gets the
  // 6 that are left.
  EXPECT_EQ(Seek(h, 1, -1), 4u);
  EXPECT_EQ(DosRead(h, 100), "456789");
  Registers eof;
  EXPECT_EQ(DosRead(h, 100, &eof), "");
  // Reading at the end of the file is a success with a count of zero, not an error.
  EXPECT_FALSE(Carry(eof));
  EXPECT_EQ(eof.ax, 0);
  EXPECT_EQ(Seek(h, 2, -4), 6u);
  // Writing zero bytes cuts the file at the position.
  EXPECT_EQ(DosWrite(h, "").ax, 0);
  EXPECT_EQ(Seek(h, 2, 0), 6u);
  // Seeking beyond the end and writing extends the file.
  EXPECT_EQ(Seek(h, 0, 0x12345), 0x12345u);
  DosWrite(h, "!");
  Close(h);
  std::string content = dir.Read("DATA.BIN");
  // One byte written at 0x12345 makes the file 0x12346 bytes long.
  EXPECT_EQ(content.size(), 0x12346u);
  EXPECT_EQ(content.substr(0, 6), "012345");
  EXPECT_EQ(content.back(), '!');
  // Create truncates an existing file.
  Close(Create("data.bin"));
  EXPECT_EQ(dir.Read("DATA.BIN"), "");
}

TEST_F(DosFileTest, NamesMatchHostFilesWithoutRegardToCase) {
  dir.Write("Mirt_Pas.Ini", "settings");
  std::filesystem::create_directory(dir.path() + "/Sub");
  dir.Write("Sub/Inner.Txt", "inner");
  dir.Write("longfilename.text", "x");
  // The spellings vary case, drive prefix, slash direction and dot components, and all must reach
  // the one host file.
  for (const char* name : {"MIRT_PAS.INI", "mirt_pas.ini", "C:\\Mirt_Pas.Ini", "c:/MIRT_PAS.INI",
                           "\\SUB\\..\\MIRT_PAS.INI", ".\\mirt_pas.ini"}) {
    Registers r = DosName(0x3D00, name);
    ASSERT_FALSE(Carry(r)) << name;
    EXPECT_EQ(DosRead(r.ax, 20), "settings") << name;
    Close(r.ax);
  }
  // Relative names follow the current directory.
  EXPECT_FALSE(Carry(DosName(0x3B00, "sub")));
  uint16_t h = Open("INNER.TXT", 0);
  EXPECT_EQ(DosRead(h, 20), "inner");
  Close(h);
  FarPtr buf = TransferBuffer();
  Registers cwd = {};
  cwd.ax = 0x4700;
  cwd.ds = buf.seg;
  // Function 47h writes the path to DS:SI without a drive or leading backslash. DL is zero here,
  // which means the current drive.
  cwd.si = uint16_t(buf.off + 512);
  Interrupt(0x21, &cwd);
  EXPECT_EQ(SimReadString(MakeFar(cwd.ds, cwd.si)), "SUB");
  // Going back to the root matters: the names below are relative, and the host checks look there.
  EXPECT_FALSE(Carry(DosName(0x3B00, "\\")));
  // Host names that are no 8.3 name are not there for DOS; DOS names longer than 8.3 are cut.
  EXPECT_EQ(DosName(0x3D00, "longfilename.text").ax, 2);
  Close(Create("VERYLONGNAME.TEXT"));
  EXPECT_TRUE(dir.Exists("VERYLONG.TEX"));
  // New files get upper-case host names.
  Close(Create("newfile.dat"));
  EXPECT_TRUE(dir.Exists("NEWFILE.DAT"));
}

struct ErrorCase {
  const char* what;
  uint16_t ax;
  const char* name;
  uint16_t error;
};

TEST_F(DosFileTest, ErrorCodes) {
  dir.Write("READONLY.TXT", "r");
  // The host's missing write permission is what DOS sees as the read-only attribute.
  chmod((dir.path() + "/READONLY.TXT").c_str(), 0444);
  dir.Write("PLAIN.TXT", "p");
  std::filesystem::create_directory(dir.path() + "/DIR");
  // AL is part of the function word: 0x3D03 asks for access 3 and 0x3D50 for sharing mode 5,
  // neither of which DOS defines. Each call is expected to fail and change nothing, so the cases
  // can share one set of files.
  const ErrorCase cases[] = {
      {"open missing file", 0x3D00, "NOFILE.TXT", 2},
      {"open in missing directory", 0x3D00, "NODIR\\PLAIN.TXT", 3},
      {"open on drive D", 0x3D00, "D:\\PLAIN.TXT", 3},
      {"bad access code", 0x3D03, "PLAIN.TXT", 12},
      {"bad sharing code", 0x3D50, "PLAIN.TXT", 12},
      {"read-only for writing", 0x3D01, "READONLY.TXT", 5},
      {"read-only for both", 0x3D02, "READONLY.TXT", 5},
      {"directory as a file", 0x3D00, "DIR", 5},
      {"create over read-only", 0x3C00, "READONLY.TXT", 5},
      {"create new over existing", 0x5B00, "PLAIN.TXT", 80},
      {"create in missing directory", 0x3C00, "NODIR\\X.TXT", 3},
      {"delete missing", 0x4100, "NOFILE.TXT", 2},
      {"delete read-only", 0x4100, "READONLY.TXT", 5},
      {"delete directory", 0x4100, "DIR", 5},
      {"mkdir existing", 0x3900, "DIR", 5},
      {"rmdir missing", 0x3A00, "NODIR", 3},
      {"rmdir root", 0x3A00, "\\", 16},
      {"chdir missing", 0x3B00, "NODIR", 3},
      {"chdir to a file", 0x3B00, "PLAIN.TXT", 3},
      {"attributes of missing", 0x4300, "NOFILE.TXT", 2},
      {"wildcard in open", 0x3D00, "*.TXT", 2},
  };
  for (const ErrorCase& c : cases) {
    Registers r = DosName(c.ax, c.name);
    EXPECT_TRUE(Carry(r)) << c.what;
    EXPECT_EQ(r.ax, c.error) << c.what;
    // The extended error belongs to the last failure, so it is asked for before any other DOS call
    // can replace it.
    Registers ext = Call(0x21, 0x5900);
    EXPECT_EQ(ext.ax, c.error) << c.what;
  }
  // Handle errors.
  EXPECT_EQ(Call(0x21, 0x3E00, 12).ax, 6);
  // Handle 12 is merely not open, while 200 lies beyond the 20-entry table; both are error 6.
  EXPECT_EQ(Call(0x21, 0x3E00, 200).ax, 6);
  uint16_t h = Open("PLAIN.TXT", 0);
  Registers w = DosWrite(h, "no");
  EXPECT_TRUE(Carry(w));
  EXPECT_EQ(w.ax, 5);
  Close(h);
  EXPECT_EQ(dir.Read("PLAIN.TXT"), "p");
  // Access is checked in both directions: a handle opened for writing only refuses to read.
  h = Open("PLAIN.TXT", 1);
  Registers rd;
  DosRead(h, 1, &rd);
  EXPECT_TRUE(Carry(rd));
  EXPECT_EQ(rd.ax, 5);
  Close(h);
}

TEST_F(DosFileTest, HandleTableRunsOut) {
  dir.Write("F.TXT", "f");
  std::vector<uint16_t> handles;
  for (;;) {
    // Read access with "deny none" lets the same file be opened again and again, so only the full
    // table can end the loop, with error 4.
    Registers r = DosName(0x3D40, "F.TXT");
    if (Carry(r)) {
      EXPECT_EQ(r.ax, 4);
      break;
    }
    handles.push_back(r.ax);
  }
  // 20 entries in the PSP's table, five of them taken by the standard devices.
  EXPECT_EQ(handles.size(), 15u);
  for (uint16_t h : handles) Close(h);
}

struct ShareCase {
  uint8_t first, second;
  bool allowed;
};

TEST_F(DosFileTest, SharingModesConflictAsWithShare) {
  dir.Write("SHARED.DAT", "s");
  // Access in bits 0-2 (0 read, 1 write, 2 both), sharing in bits 4-6 (0 compatibility,
  // 10h deny both, 20h deny write, 30h deny read, 40h deny none).
  const ShareCase cases[] = {
      {0x40, 0x42, true},  {0x42, 0x42, true},  {0x20, 0x20, true},  {0x20, 0x21, false},
      {0x21, 0x20, false}, {0x20, 0x40, true},  {0x40, 0x20, true},  {0x41, 0x20, false},
      {0x10, 0x40, false}, {0x40, 0x10, false}, {0x30, 0x31, false}, {0x31, 0x31, true},
      {0x31, 0x41, true},  {0x32, 0x40, false}, {0x02, 0x02, true},  {0x00, 0x00, true},
      {0x02, 0x40, false}, {0x40, 0x02, false}, {0x00, 0x20, true},  {0x20, 0x00, true},
      {0x42, 0x00, false}, {0x22, 0x00, false},
  };
  for (const ShareCase& c : cases) {
    uint16_t first = Open("SHARED.DAT", c.first);
    // The different spelling shows that conflicts are found by file, not by the name passed in.
    Registers second = DosName(uint16_t(0x3D00 | c.second), "shared.dat");
    EXPECT_EQ(!Carry(second), c.allowed) << std::hex << int(c.first) << " then " << int(c.second);
    if (Carry(second)) {
      EXPECT_EQ(second.ax, 32);
    } else {
      Close(second.ax);
    }
    // A handle left open here would conflict with the following cases.
    Close(first);
  }
  // Open files cannot be deleted or renamed.
  uint16_t h = Open("SHARED.DAT", 0x40);
  EXPECT_EQ(DosName(0x4100, "SHARED.DAT").ax, 32);
  Close(h);
  // The same delete works once the handle is closed, so the open handle was the cause of error 32.
  EXPECT_FALSE(Carry(DosName(0x4100, "SHARED.DAT")));
}

TEST_F(DosFileTest, SharingIsNotEnforcedWhenSwitchedOff) {
  Reset(false);
  dir.Write("SHARED.DAT", "s");
  // Mode 0x12 is read and write, deny both. With sharing enforced the second open would fail; the
  // check inside Open is the assertion.
  uint16_t first = Open("SHARED.DAT", 0x12);
  uint16_t second = Open("SHARED.DAT", 0x12);
  Close(second);
  Close(first);
}

TEST_F(DosFileTest, FindFirstAndNextFillTheDta) {
  dir.Write("b.txt", "12345");
  dir.Write("A.TXT", "");
  dir.Write("c.dat", "x");
  dir.Write("noext", "y");
  // This name does not fit 8.3, so it must be absent from each list below.
  dir.Write("long_name_here.txt", "z");
  std::filesystem::create_directory(dir.path() + "/SUBDIR.TXT");
  dir.Write("SUBDIR.TXT/inner.txt", "i");
  FarPtr dta = TransferBuffer();
  dta.off = uint16_t(dta.off + 256);
  Registers set = {};
  set.ax = 0x1A00;
  set.ds = dta.seg;
  set.dx = dta.off;
  Interrupt(0x21, &set);
  Registers get = Call(0x21, 0x2F00);
  EXPECT_TRUE(FarEqual(MakeFar(get.es, get.bx), dta));
  auto list = [&](const std::string& pattern, uint16_t attr) {
    std::vector<std::string> names;
    // Find first leaves its search state in the DTA and find next goes on from there. Error 18
    // ends the list, and also answers a pattern that matches nothing at all.
    Registers r = DosName(0x4E00, pattern, attr);
    while (!Carry(r)) {
      names.push_back(SimReadString(MakeFar(dta.seg, uint16_t(dta.off + 0x1E)), 13));
      r = Call(0x21, 0x4F00);
    }
    EXPECT_EQ(r.ax, 18) << pattern;
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(list("*.TXT", 0), (Names{"A.TXT", "B.TXT"}));
  // Attribute 10h adds directories to the ordinary files rather than selecting directories alone.
  EXPECT_EQ(list("*.TXT", 0x10), (Names{"A.TXT", "B.TXT", "SUBDIR.TXT"}));
  EXPECT_EQ(list("*.*", 0), (Names{"A.TXT", "B.TXT", "C.DAT", "NOEXT"}));
  // A pattern without a dot has an empty extension, so it matches only names that have none.
  EXPECT_EQ(list("*", 0), (Names{"NOEXT"}));
  EXPECT_EQ(list("?.*", 0), (Names{"A.TXT", "B.TXT", "C.DAT"}));
  EXPECT_EQ(list("b.txt", 0), (Names{"B.TXT"}));
  // A subdirectory lists its two dot entries; the root, searched above, has none.
  EXPECT_EQ(list("SUBDIR.TXT\\*.*", 0x10), (Names{".", "..", "INNER.TXT"}));
  EXPECT_EQ(list("NONE.*", 0), Names{});
  // The fields of an entry.
  Registers r = DosName(0x4E00, "B.TXT", 0);
  ASSERT_FALSE(Carry(r));
  EXPECT_EQ(FarRead8(MakeFar(dta.seg, uint16_t(dta.off + 0x15))), 0x20);
  // The size at DTA offset 1Ah is the five bytes written to b.txt; offset 15h holds the attribute.
  EXPECT_EQ(FarRead32(MakeFar(dta.seg, uint16_t(dta.off + 0x1A))), 5u);
  uint16_t date = FarRead16(MakeFar(dta.seg, uint16_t(dta.off + 0x18)));
  EXPECT_GE(date >> 9, 2020 - 1980);  // the host file's own date
  r = DosName(0x4E00, "SUBDIR.TXT", 0x10);
  EXPECT_EQ(FarRead8(MakeFar(dta.seg, uint16_t(dta.off + 0x15))), 0x10);
  // A missing directory in the pattern is error 3.
  EXPECT_EQ(DosName(0x4E00, "NODIR\\*.*", 0).ax, 3);
}

TEST_F(DosFileTest, DirectoriesRenameAndAttributes) {
  EXPECT_FALSE(Carry(DosName(0x3900, "NEWDIR")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/NEWDIR"));
  Close(Create("NEWDIR\\FILE.TXT"));
  EXPECT_EQ(DosName(0x3A00, "NEWDIR").ax, 5);  // not empty
  EXPECT_FALSE(Carry(DosName(0x3B00, "NEWDIR")));
  EXPECT_EQ(DosName(0x3A00, "\\NEWDIR").ax, 16);  // the current directory
  EXPECT_FALSE(Carry(DosName(0x3B00, "..")));
  // Rename: DS:DX old name, ES:DI new name, across directories for files.
  FarPtr from = PutString("newdir\\file.txt", 0);
  // The second name goes 128 bytes further on, since both must be in memory for the one call.
  FarPtr to = PutString("MOVED.TXT", 128);
  Registers r = {};
  r.ax = 0x5600;
  r.ds = from.seg;
  r.dx = from.off;
  r.es = to.seg;
  r.di = to.off;
  Interrupt(0x21, &r);
  EXPECT_FALSE(Carry(r)) << r.ax;
  EXPECT_TRUE(dir.Exists("MOVED.TXT"));
  // The move emptied the directory, so the removal that failed with error 5 now works.
  EXPECT_FALSE(Carry(DosName(0x3A00, "NEWDIR")));
  // Attributes: read-only comes from the host's permissions and goes back to them.
  Registers a = DosName(0x4300, "MOVED.TXT");
  EXPECT_EQ(a.cx, 0x20);
  // 0x21 is the archive bit 0x20 plus the read-only bit 0x01.
  EXPECT_FALSE(Carry(DosName(0x4301, "MOVED.TXT", 0x21)));
  EXPECT_EQ(DosName(0x4300, "MOVED.TXT").cx, 0x21);
  EXPECT_EQ(DosName(0x3D02, "MOVED.TXT").ax, 5);
  EXPECT_FALSE(Carry(DosName(0x4301, "MOVED.TXT", 0x20)));
  Close(Open("MOVED.TXT", 2));
  EXPECT_EQ(DosName(0x4300, "\\").ax, 2);
}

TEST_F(DosFileTest, WrittenFilesGetTheDosClockAtClose) {
  uint16_t h = Create("STAMP.TXT");
  DosWrite(h, "x");
  Close(h);
  h = Open("STAMP.TXT", 0);
  Registers t = Call(0x21, 0x5700, h);
  // 1997-01-05 12:00, the configured start of the clock.
  EXPECT_EQ(t.dx, uint16_t((1997 - 1980) << 9 | 1 << 5 | 5));
  // The hour is in the top five bits. Minutes and seconds are not compared, as the clock may have
  // moved since the reset.
  EXPECT_EQ(t.cx >> 11, 12);
  // Setting a stamp through the handle keeps it.
  Close(h);
  h = Open("STAMP.TXT", 2);
  // The write would make closing stamp the file with the clock, so this shows that the stamp set
  // through 5701h wins.
  DosWrite(h, "y");
  uint16_t date = uint16_t((1990 - 1980) << 9 | 6 << 5 | 15);
  // Seconds are stored in units of two, so 10 stands for 20 and the time is 08:30:20.
  uint16_t time = uint16_t(8 << 11 | 30 << 5 | 10);
  EXPECT_FALSE(Carry(Call(0x21, 0x5701, h, time, date)));
  Close(h);
  h = Open("STAMP.TXT", 0);
  t = Call(0x21, 0x5700, h);
  EXPECT_EQ(t.cx, time);
  EXPECT_EQ(t.dx, date);
  Close(h);
}

TEST_F(DosFileTest, DuplicatedHandlesShareThePosition) {
  dir.Write("POS.TXT", "abcdef");
  uint16_t h = Open("POS.TXT", 0);
  Registers d = Call(0x21, 0x4500, h);
  ASSERT_FALSE(Carry(d));
  EXPECT_EQ(DosRead(h, 2), "ab");
  EXPECT_EQ(DosRead(d.ax, 2), "cd");
  Close(h);
  // The duplicate outlives the original handle and goes on from position 4.
  EXPECT_EQ(DosRead(d.ax, 2), "ef");
  Close(d.ax);
}

TEST_F(DosFileTest, StandardOutputGoesToTheConsoleUntilRedirected) {
  SimClearDosOutput();
  DosWrite(1, "one\r\n");
  // Function 09h prints up to the dollar sign, which is not itself printed.
  FarPtr s = PutString("two$");
  Registers nine = {};
  nine.ax = 0x0900;
  nine.ds = s.seg;
  nine.dx = s.off;
  Interrupt(0x21, &nine);
  Call(0x21, 0x0200, 0, 0, '!');
  DosWrite(2, "E");
  EXPECT_EQ(SimDosOutput(), "one\r\ntwo!E");
  EXPECT_EQ(SimScreenRow(0).substr(0, 3), "one");
  EXPECT_EQ(SimScreenRow(1).substr(0, 5), "two!E");
  // Handle 1 onto a file: output goes there, not to the console.
  uint16_t f = Create("OUT.TXT");
  // The copy keeps the console reachable. Function 46h then makes handle 1 refer to the file, and
  // the second 46h puts the console back from the copy.
  Registers saved = Call(0x21, 0x4500, 1);
  EXPECT_FALSE(Carry(Call(0x21, 0x4600, f, 1)));
  DosWrite(1, "into file");
  // Character output has to follow handle 1 too, which is why the file ends in a dot.
  Call(0x21, 0x0200, 0, 0, '.');
  EXPECT_FALSE(Carry(Call(0x21, 0x4600, saved.ax, 1)));
  Close(saved.ax);
  Close(f);
  DosWrite(1, "back");
  EXPECT_EQ(dir.Read("OUT.TXT"), "into file.");
  EXPECT_EQ(SimDosOutput(), "one\r\ntwo!Eback");
}

TEST_F(DosFileTest, DeviceInformationAndConsoleInput) {
  struct Info {
    uint16_t handle;
    uint16_t bits;
    uint16_t value;
  };
  uint16_t f = Create("FILE.TXT");
  // Bit 7 marks a device and bits 0 and 1 the standard input and output. A disk file has bit 7
  // clear and its drive number in the low six bits, where 2 is C:.
  for (Info i : {Info{0, 0x80, 0x80}, Info{1, 0x83, 0x83}, Info{f, 0x80, 0}}) {
    Registers r = Call(0x21, 0x4400, i.handle);
    EXPECT_FALSE(Carry(r));
    EXPECT_EQ(r.dx & i.bits, i.value) << i.handle;
    if (i.handle == f) EXPECT_EQ(r.dx & 0x3F, 2);            // drive C:
    EXPECT_EQ(Call(0x21, 0x440A, i.handle).dx & 0x8000, 0);  // never remote
  }
  Close(f);
  EXPECT_EQ(Call(0x21, 0x4400, 15).ax, 6);
  uint16_t nul = Open("NUL", 2);
  // Bit 2 marks the NUL device, which reports the full count as written.
  EXPECT_EQ(Call(0x21, 0x4400, nul).dx & 0x84, 0x84);
  EXPECT_EQ(DosWrite(nul, "gone").ax, 4);
  Close(nul);
  // Console input: cooked line from handle 0, echoed on the screen, not into the output.
  SimClearDosOutput();
  // The backspace removes the x and CR ends the line, so the read returns four bytes, "hi" with CR
  // and LF, although 100 were allowed.
  SimTypeText("hx\bi\r");
  EXPECT_EQ(DosRead(0, 100), "hi\r\n");
  EXPECT_EQ(SimDosOutput(), "");
  EXPECT_EQ(SimScreenRow(0).substr(0, 3), "hi ");
  // Character input functions and the status check.
  EXPECT_EQ(LowByte(Call(0x21, 0x0B00).ax), 0x00);
  // A function key has no character, so it takes two reads: first 0, then the scan code 3Bh.
  SimPushKey(0x3B00);
  SimTypeText("k");
  EXPECT_EQ(LowByte(Call(0x21, 0x0B00).ax), 0xFF);
  EXPECT_EQ(LowByte(Call(0x21, 0x0800).ax), 0x00);
  EXPECT_EQ(LowByte(Call(0x21, 0x0700).ax), 0x3B);
  // DL=FFh turns function 06h into input that does not wait; the zero flag tells that no key was
  // ready.
  Registers direct = Call(0x21, 0x0600, 0, 0, 0xFF);
  EXPECT_FALSE(Zero(direct));
  EXPECT_EQ(LowByte(direct.ax), 'k');
  EXPECT_TRUE(Zero(Call(0x21, 0x0600, 0, 0, 0xFF)));
}

TEST_F(DosFileTest, CreateUniqueMakesDistinctNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // DOS appends the new name to the path in this same buffer, so the path is written again each
    // round.
    FarPtr p = PutString("C:\\", 0);
    Registers r = {};
    r.ax = 0x5A00;
    r.ds = p.seg;
    r.dx = p.off;
    Interrupt(0x21, &r);
    ASSERT_FALSE(Carry(r));
    names.push_back(SimReadString(p, 64));
    Close(r.ax);
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  for (const std::string& n : names) {
    EXPECT_EQ(n.substr(0, 3), "C:\\");
    EXPECT_TRUE(dir.Exists(n.substr(3))) << n;
  }
}

TEST_F(DosFileTest, DriveAndSpaceQueries) {
  // Here 0 is A:, so 2 is C:. Function 36h counts from 1 and uses 0 for the current drive, so its
  // DL=1 below asks for the absent A:.
  EXPECT_EQ(LowByte(Call(0x21, 0x1900).ax), 2);
  Registers r = Call(0x21, 0x3600, 0, 0, 0);
  EXPECT_NE(r.ax, 0xFFFF);
  EXPECT_EQ(r.cx, 512);
  EXPECT_LE(r.bx, r.dx);
  EXPECT_EQ(Call(0x21, 0x3600, 0, 0, 1).ax, 0xFFFF);
  // AL is the major and AH the minor version, so this is DOS 5.0.
  EXPECT_EQ(Call(0x21, 0x3000).ax, 0x0005);
}

}  // namespace
