// The DOS and BIOS service wrappers against the simulated PC's DOS and BIOS.
#include "platform/dos_services.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/host/sim.h"
#include "tests/rtl/program_runner.h"

namespace {

// Turns a char buffer into a std::string, so that EXPECT_EQ compares the characters; given two C
// strings it would compare their addresses.
std::string Text(const char* s) {
  return std::string(s);
}

TEST(DosFilesTest, NearBuffersLargerThanTheTransferBufferGoThroughInPieces) {
  TempDosRoot root;
  std::string data;
  // The bytes i * 13 repeat after 256, so i / 256 shifts each block of 256 by one. A piece copied
  // twice, skipped or put at the wrong multiple of 256 therefore changes the data.
  for (int i = 0; i < 5000; ++i) data += char(i * 13 + i / 256);
  std::string back(6000, '\0');
  uint16_t written = 0, read = 0, tail_read = 99;
  uint32_t size = 0;
  // Each step that fails ends the program with its own number, so a failed check of exit_code
  // tells which call went wrong.
  SimRunResult r = RunProgram(
      [&] {
        uint16_t h = 0;
        if (DosCreate("BIG.BIN", 0, &h)) return 1;
        if (DosWrite(h, data.data(), uint16_t(data.size()), &written)) return 2;
        // Seeking 0 bytes from the end reports the position there, which is the file's size. The
        // seek back to the start has to follow, or the read would begin at the end of the file and
        // get nothing.
        if (DosSeek(h, 0, kSeekFromEnd, &size)) return 3;
        if (DosSeek(h, 0, kSeekFromStart, nullptr)) return 4;
        // Asks for 1000 bytes more than the file has. That is no error: the call succeeds and the
        // count says 5000.
        if (DosRead(h, &back[0], 6000, &read)) return 5;
        // At the end of the file a read still succeeds, with a count of 0. tail_read starts at 99,
        // so the 0 must come from the call.
        if (DosRead(h, &back[0], 10, &tail_read)) return 6;
        return int(DosClose(h));
      },
      root.Config());
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(written, 5000);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(read, 5000);
  EXPECT_EQ(tail_read, 0);
  EXPECT_EQ(back.substr(0, 5000), data);
  EXPECT_EQ(root.ReadFile("BIG.BIN"), data);
}

TEST(DosFilesTest, SeekFromCurrentAndEndAndTruncateByZeroWrite) {
  TempDosRoot root;
  root.WriteFile("S.BIN", "0123456789");
  uint32_t p1 = 0, p2 = 0;
  char c = 0;
  SimRunResult r = RunProgram(
      [&] {
        uint16_t h = 0, done = 0;
        if (DosOpen("S.BIN", kOpenReadWrite, &h)) return 1;
        DosSeek(h, 3, kSeekFromStart, nullptr);
        // From 3 forward by 2 gives position 5, where the read takes '5' and moves on to 6. Four
        // back from the end of the 10 bytes is 6 again.
        DosSeek(h, 2, kSeekFromCurrent, &p1);
        DosRead(h, &c, 1, &done);
        DosSeek(h, -4, kSeekFromEnd, &p2);
        // For DOS a write of no bytes sets the file's length to the current position, here 6, so
        // "6789" is cut off.
        DosWrite(h, "", 0, &done);
        return int(DosClose(h));
      },
      root.Config());
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(p1, 5u);
  EXPECT_EQ(c, '5');
  EXPECT_EQ(p2, 6u);
  EXPECT_EQ(root.ReadFile("S.BIN"), "012345");
}

TEST(DosFilesTest, ErrorsComeBackAsCodes) {
  TempDosRoot root;
  root.WriteFile("HERE.TXT", "x");
  uint16_t missing = 0, no_dir = 0, create_new = 0, bad_handle = 0, delete_missing = 0;
  SimRunResult r = RunProgram(
      [&] {
        uint16_t h = 0, done = 0;
        missing = DosOpen("NOPE.TXT", kOpenRead, &h);
        // A missing directory has its own code, different from that of a missing file in a
        // directory that exists.
        no_dir = DosOpen("NODIR\\NOPE.TXT", kOpenRead, &h);
        // Must fail without touching the file; the check of its contents at the end would catch a
        // create that emptied it.
        create_new = DosCreateNew("HERE.TXT", 0, &h);
        char b;
        // The program has opened nothing under handle 200, so the read must report the handle and
        // not a count.
        bad_handle = DosRead(200, &b, 1, &done);
        delete_missing = DosDelete("NOPE.TXT");
        return 0;
      },
      root.Config());
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(missing, kDosFileNotFound);
  EXPECT_EQ(no_dir, kDosPathNotFound);
  EXPECT_EQ(create_new, kDosFileExists);
  EXPECT_EQ(bad_handle, kDosInvalidHandle);
  EXPECT_EQ(delete_missing, kDosFileNotFound);
  EXPECT_EQ(root.ReadFile("HERE.TXT"), "x");
}

TEST(DosFilesTest, CreateUniqueRenameAttributesDelete) {
  TempDosRoot root;
  char unique[80] = "";
  uint16_t attributes = 0, attributes_after = 0;
  SimRunResult r = RunProgram(
      [&] {
        uint16_t h = 0, done = 0;
        // The buffer goes in as an empty path and comes back holding the name that was chosen,
        // which the rename then uses. Its size is passed because the name needs room there.
        if (DosCreateUnique(unique, sizeof unique, 0, &h)) return 1;
        DosWrite(h, "u", 1, &done);
        DosClose(h);
        if (DosRename(unique, "RENAMED.TXT")) return 2;
        if (DosSetAttributes("RENAMED.TXT", kAttrReadOnly)) return 3;
        if (DosGetAttributes("RENAMED.TXT", &attributes)) return 4;
        // A read-only file cannot be opened for writing or deleted.
        if (DosOpen("RENAMED.TXT", kOpenWrite, &h) != kDosAccessDenied) return 5;
        if (DosDelete("RENAMED.TXT") != kDosAccessDenied) return 6;
        // The attribute has to be cleared before the last delete, whose code becomes the exit
        // code; on a read-only file it would be refused as above.
        DosSetAttributes("RENAMED.TXT", 0);
        DosGetAttributes("RENAMED.TXT", &attributes_after);
        return int(DosDelete("RENAMED.TXT"));
      },
      root.Config());
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_GT(strlen(unique), 0u);
  // Compares the read-only bit alone, so that other attribute bits may be set without failing the
  // test.
  EXPECT_EQ(attributes & kAttrReadOnly, kAttrReadOnly);
  EXPECT_EQ(attributes_after & kAttrReadOnly, 0);
  EXPECT_FALSE(root.Exists("RENAMED.TXT"));
}

TEST(DosSearchTest, TwoSearchesAtOnceEachFindEveryMatch) {
  TempDosRoot root;
  // D.DAT matches only the second pattern, so the two searches have different lengths and cannot
  // pass by sharing one position.
  for (const char* n : {"A.TXT", "B.TXT", "C.TXT", "D.DAT"}) root.WriteFile(n, std::string(3, 'z'));
  std::set<std::string> first, second;
  uint16_t end_code = 0;
  uint32_t size = 0;
  SimRunResult r = RunProgram(
      [&] {
        DosSearch a, b;
        if (DosFindFirst("*.TXT", 0, &a)) return 1;
        first.insert(a.name);
        size = a.size;
        if (DosFindFirst("*.*", 0, &b)) return 2;
        second.insert(b.name);
        // Interleaved: each record carries its own search.
        for (;;) {
          // The loop goes on until both searches fail in the same round. With 3 and 4 matches, the
          // first ends in round three and the second in round four, so the first is asked once
          // more after its end and must report the end again.
          uint16_t ea = DosFindNext(&a);
          if (ea == 0) first.insert(a.name);
          uint16_t eb = DosFindNext(&b);
          if (eb == 0) second.insert(b.name);
          if (ea && eb) {
            end_code = ea;
            break;
          }
        }
        return 0;
      },
      root.Config());
  ASSERT_EQ(r.exit_code, 0);
  // Sets, because the order in which DOS returns directory entries is not part of the check.
  EXPECT_EQ(first, (std::set<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  EXPECT_EQ(second, (std::set<std::string>{"A.TXT", "B.TXT", "C.TXT", "D.DAT"}));
  EXPECT_EQ(end_code, kDosNoMoreFiles);
  EXPECT_EQ(size, 3u);
}

TEST(DosProcessTest, ClockVersionEnvironmentAndProgramPath) {
  SimConfig c;
  c.year = 2001;
  c.month = 12;
  c.day = 31;
  c.hour = 14;
  c.minute = 5;
  c.second = 7;
  c.environment = {"PCEXPRESS=C:\\BBS\\", "EMPTY="};
  c.program_path = "C:\\DOORS\\PASSDOOR.EXE";
  DosDate d = {};
  DosTime t = {};
  uint16_t version = 0;
  // The starting values are the opposite of what is expected: "x" must become empty, found_missing
  // must turn false and past_end too, so a call that does nothing fails the test.
  char value[64] = "", empty[8] = "x", small[4] = "", path[80] = "", entry[80] = "";
  bool found = false, found_empty = false, found_missing = true, past_end = true;
  std::vector<std::string> entries;
  SimRunResult r = RunProgram(
      [&] {
        DosGetDate(&d);
        DosGetTime(&t);
        version = DosVersion();
        // The name is given in lower case and must still find PCEXPRESS.
        found = DosGetEnv("pcexpress", value, sizeof value);
        found_empty = DosGetEnv("EMPTY", empty, sizeof empty);
        // A name that is only the beginning of PCEXPRESS must not match it; the comparison has to
        // reach the '='.
        found_missing = DosGetEnv("PCEXPRES", small, sizeof small);
        // Four bytes hold three characters and the NUL, so "C:\BBS\" becomes "C:\".
        DosGetEnv("PCEXPRESS", small, sizeof small);
        // Entries are numbered from 0 without gaps, so the loop ends at the first index past the
        // last one, which is entries.size().
        for (uint16_t i = 0; DosEnvEntry(i, entry, sizeof entry); ++i) entries.push_back(entry);
        past_end = DosEnvEntry(uint16_t(entries.size()), entry, sizeof entry);
        DosProgramPath(path, sizeof path);
        return 0;
      },
      c);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(d.year, 2001);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
  EXPECT_EQ(d.day_of_week, 1);  // a Monday
  EXPECT_EQ(t.hour, 14);
  EXPECT_EQ(t.minute, 5);
  // The comparison relies on the major version being in the high byte: 0x0300 is DOS 3.0.
  EXPECT_GE(version, 0x0300);
  EXPECT_TRUE(found);
  EXPECT_EQ(Text(value), "C:\\BBS\\");
  EXPECT_TRUE(found_empty);
  EXPECT_EQ(Text(empty), "");
  EXPECT_FALSE(found_missing);
  EXPECT_EQ(Text(small), "C:\\");  // cut to the buffer
  // Two strings come from the configuration and stand first; the environment must hold at least
  // two more after them.
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0], "PCEXPRESS=C:\\BBS\\");
  EXPECT_EQ(entries[1], "EMPTY=");
  EXPECT_FALSE(past_end);
  EXPECT_EQ(Text(path), "C:\\DOORS\\PASSDOOR.EXE");
}

// Stands in for the program that DosExec starts; its return value is the child's exit code.
int ChildExits3(void*, const SimExecRequest&) {
  return 3;
}

TEST(DosProcessTest, ExecPassesProgramAndTailAndGivesTheChildsResult) {
  uint16_t err = 1, result = 0, missing = 0;
  SimRunResult r = RunProgram([&] {
    SimSetChildProgram(ChildExits3, nullptr);
    err = DosExec("C:\\COMMAND.COM", "/C ECHO hi", 0);
    result = DosChildResult();
    // With the child program taken away again, the next DosExec has nothing to run and must report
    // a missing file.
    SimSetChildProgram(nullptr, nullptr);
    missing = DosExec("C:\\NOPE.EXE", "", 0);
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(err, 0);
  // The low byte is the child's exit code, the high byte how it ended; 0 there is a normal end.
  EXPECT_EQ(result, 0x0003);
  EXPECT_EQ(missing, kDosFileNotFound);
  ASSERT_GE(SimExecRequests().size(), 1u);
  EXPECT_EQ(SimExecRequests()[0].path, "C:\\COMMAND.COM");
  EXPECT_EQ(SimExecRequests()[0].command_tail, "/C ECHO hi");
  // Environment segment 0 tells DOS to give the child a copy of the parent's environment.
  EXPECT_EQ(SimExecRequests()[0].environment_segment, 0);
}

TEST(DosMemoryTest, AllocateResizeFreeAndTheLargestBlock) {
  uint16_t too_big = 0, largest = 0, seg = 0, ok = 1, grow = 0, grown_largest = 0, freed = 1,
           not_a_block = 0;
  SimRunResult r = RunProgram([&] {
    // 0xFFFF paragraphs are 16 bytes short of 1 MB, more than DOS can have free. The refusal also
    // reports the largest free block, in paragraphs.
    too_big = DosAlloc(0xFFFF, &seg, &largest);
    ok = DosAlloc(0x100, &seg);
    // 0x100 paragraphs are 4096 bytes, so offset 0xFFF is the last byte of the block.
    FarWrite8(MakeFar(seg, 0xFFF), 0x5A);
    // A refused resize reports the largest size possible for this block, which cannot be less than
    // the 0x100 paragraphs it already has.
    grow = DosResizeBlock(seg, 0xFFFF, &grown_largest);
    // One paragraph into the block: no memory control block in front of it.
    FarWrite8(MakeFar(seg, 0), 0);
    // DOS looks for the control block in the paragraph before the given segment, which here is
    // seg:0. The zero written there is neither 'M' nor 'Z', the marks of a control block, so the
    // result does not depend on old memory contents.
    not_a_block = DosFreeBlock(uint16_t(seg + 1));
    freed = DosFreeBlock(seg);
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(too_big, kDosNotEnoughMemory);
  EXPECT_GT(largest, 0x100);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(grow, kDosNotEnoughMemory);
  EXPECT_GE(grown_largest, 0x100);
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(not_a_block, kDosInvalidBlock);
}

TEST(DosHandlesTest, DeviceInformationAndRemoteQueries) {
  TempDosRoot root;
  root.WriteFile("F.TXT", "f");
  // file_info starts with all bits set, so the device bit checked below must have been cleared by
  // the call.
  uint16_t out_info = 0, file_info = 0xFFFF;
  bool remote_handle = true, remote_drive = true;
  uint16_t time = 0, date = 0;
  SimRunResult r = RunProgram(
      [&] {
        uint16_t h = 0;
        DosHandleInfo(kStdOutput, &out_info);
        DosOpen("F.TXT", kOpenRead, &h);
        DosHandleInfo(h, &file_info);
        DosHandleIsRemote(h, &remote_handle);
        // Drive 0 is the current drive.
        DosDriveIsRemote(0, &remote_drive);
        DosGetFileTime(h, &time, &date);
        DosClose(h);
        return 0;
      },
      root.Config());
  ASSERT_EQ(r.exit_code, 0);
  // Bit 7 of the device information is set for a character device, such as the console, and clear
  // for a file on disk.
  EXPECT_NE(out_info & 0x80, 0);
  EXPECT_EQ(file_info & 0x80, 0);
  EXPECT_FALSE(remote_handle);
  EXPECT_FALSE(remote_drive);
  // Packed DOS date: the year from 1980 in bits 9-15; a file written now is after 1990.
  EXPECT_GT(date >> 9, 10);
}

TEST(BiosTest, DataAreaKeyboardAndVideoQueries) {
  SimConfig c;
  c.vga = false;
  c.colour = false;
  uint32_t t0 = 0, t1 = 0;
  uint8_t shift = 0, mode = 0;
  uint16_t seg = 0, rows = 0, cols = 0, dcc = 1, peek = 0, key = 0;
  bool waiting_empty = true, waiting = false, ega = true;
  uint8_t row = 0, col = 0;
  SimRunResult r = RunProgram(
      [&] {
        t0 = BiosTicks();
        // One million microseconds is one second, 18.2 timer ticks. Whole ticks can only differ by
        // 18 or 19, hence the tolerance.
        SimAdvance(1000000);
        t1 = BiosTicks();
        SimSetShiftFlags(0x02);
        shift = BiosShiftFlags();
        mode = BiosVideoMode();
        seg = BiosTextSegment();
        rows = BiosScreenRows();
        cols = BiosScreenColumns();
        ega = BiosEgaPresent();
        dcc = BiosDisplayCombination();
        // A caller that only wants to know whether a key waits may pass no place for it.
        waiting_empty = BiosKeyWaiting(nullptr);
        SimPushKey(0x3B00);
        // Looking at the key must leave it in the buffer, so the read after it returns the same
        // word.
        waiting = BiosKeyWaiting(&peek);
        key = BiosReadKey();
        BiosSetCursor(7, 33);
        BiosGetCursor(&row, &col);
        return 0;
      },
      c);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NEAR(double(t1 - t0), 18.2, 1.0);
  EXPECT_EQ(shift, 0x02);
  EXPECT_EQ(mode, 7);
  EXPECT_EQ(seg, 0xB000);
  EXPECT_EQ(rows, 25);
  EXPECT_EQ(cols, 80);
  EXPECT_FALSE(ega);
  // Without a VGA the query goes unanswered and the wrapper gives 0; dcc starts at 1 to show that
  // it was set.
  EXPECT_EQ(dcc, 0);
  EXPECT_FALSE(waiting_empty);
  EXPECT_TRUE(waiting);
  EXPECT_EQ(peek, 0x3B00);
  EXPECT_EQ(key, 0x3B00);
  EXPECT_EQ(row, 7);
  EXPECT_EQ(col, 33);
  EXPECT_EQ(SimCursorRow(), 7);
  EXPECT_EQ(SimCursorColumn(), 33);
}

TEST(BiosTest, VgaAnswersTheAdapterQueries) {
  bool ega = false;
  uint16_t dcc = 0, seg = 0;
  // No configuration is passed, so this checks the simulator's default machine, a colour VGA.
  SimRunResult r = RunProgram([&] {
    ega = BiosEgaPresent();
    dcc = BiosDisplayCombination();
    seg = BiosTextSegment();
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(ega);
  EXPECT_EQ(dcc, 0x08);  // VGA with a colour display
  EXPECT_EQ(seg, 0xB800);
}

}  // namespace
