// Files of fixed-size records on the simulated DOS.
#include "rtl/recordfile.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos_services.h"
#include "platform/host/sim.h"
#include "rtl/system.h"
#include "tests/rtl/program_runner.h"

namespace {

RecordFile rec;  // outside the program frames: the program ends by longjmp

struct Rec {
  char text[10];
};

// Letters start at i and wrap after Z, so neighbouring records differ and a read at the wrong
// offset shows. Make(20) is "UVWXYZABCD".
Rec Make(int i) {
  Rec r;
  for (int k = 0; k < 10; ++k) r.text[k] = char('A' + (i + k) % 26);
  return r;
}

TEST(RecordFileTest, WriteSeekReadSizeAndPosition) {
  TempDosRoot root;
  uint32_t size = 0, pos_after_read = 0, pos_after_seek = 0;
  Rec got = {};
  SimRunResult r = RunProgram(
      [&] {
        Assign(rec, "DATA.DAT");
        Rewrite(rec, sizeof(Rec));
        for (int i = 0; i < 5; ++i) {
          Rec x = Make(i);
          WriteRecord(rec, &x);
        }
        // Sizes and positions count records, not bytes: five 10-byte records give 5, and reading
        // record 2 moves the position to 3.
        size = FileSize(rec);
        Seek(rec, 2);
        pos_after_seek = FilePos(rec);
        ReadRecord(rec, &got);
        pos_after_read = FilePos(rec);
        // Overwrite record 4 and extend by one.
        Seek(rec, 4);
        Rec y = Make(20);
        WriteRecord(rec, &y);
        WriteRecord(rec, &y);
        Close(rec);
        return 0;
      },
      root.Config());
  EXPECT_EQ(r.exit_code, 0) << SimDosOutput();
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(pos_after_seek, 2u);
  EXPECT_EQ(pos_after_read, 3u);
  EXPECT_EQ(std::string(got.text, 10), std::string(Make(2).text, 10));
  // Records 0 to 3 must be untouched. The first late write replaces record 4 and the second lands
  // at 5, making 60 bytes in all.
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += std::string(Make(i).text, 10);
  expected += std::string(Make(20).text, 10) + std::string(Make(20).text, 10);
  EXPECT_EQ(root.ReadFile("DATA.DAT"), expected);
}

// With 10-byte records, 25 bytes hold two whole ones. The third read finds only 5 bytes and ends
// the program with code 100, so the final return is not reached; size was stored before that.
TEST(RecordFileTest, PartialRecordIsError100AndFileSizeCountsWholeRecords) {
  TempDosRoot root;
  root.WriteFile("SHORT.DAT", std::string(25, 'x'));
  uint32_t size = 0;
  SimRunResult r = RunProgram(
      [&] {
        Assign(rec, "SHORT.DAT");
        Reset(rec, 10);
        size = FileSize(rec);
        Rec x;
        ReadRecord(rec, &x);
        ReadRecord(rec, &x);
        ReadRecord(rec, &x);  // 5 bytes left
        return 0;
      },
      root.Config());
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(r.exit_code, 100);
}

// Given a place for the count, a short read is reported there and not as an error. Of 35 bytes the
// first call delivers three whole records and the second none. Starting both counts at 99 proves
// that each call stores its result.
TEST(RecordFileTest, BlockReadWithCountIsNoErrorAtTheEnd) {
  TempDosRoot root;
  root.WriteFile("B.DAT", std::string(35, 'b'));
  uint16_t done = 99, again = 99;
  SimRunResult r = RunProgram(
      [&] {
        Assign(rec, "B.DAT");
        Reset(rec, 10);
        char buf[100];
        BlockRead(rec, buf, 10, &done);
        BlockRead(rec, buf, 10, &again);
        Close(rec);
        return 0;
      },
      root.Config());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(again, 0);
}

TEST(RecordFileTest, FarRecordsLargerThanTheTransferBuffer) {
  TempDosRoot root;
  constexpr uint16_t kSize = 15211;  // larger than any near buffer should be
  std::string back;
  SimRunResult r = RunProgram(
      [&] {
        uint16_t seg = 0;
        // DosAlloc counts 16-byte paragraphs, so the size is rounded up: 15211 bytes need 951
        // paragraphs, or 15216 bytes.
        if (DosAlloc((kSize + 15) / 16, &seg) != 0) return 1;
        FarPtr p = MakeFar(seg, 0);
        for (uint16_t i = 0; i < kSize; ++i) FarWrite8(FarAdvance(p, i), uint8_t(i * 7));
        Assign(rec, "BIG.DAT");
        Rewrite(rec, kSize);
        WriteRecordFar(rec, p);
        // Wiping the memory ensures that the bytes compared later came from the file and not from
        // the original pattern.
        FarFill(p, 0, kSize);
        Seek(rec, 0);
        ReadRecordFar(rec, p);
        Close(rec);
        for (uint16_t i = 0; i < kSize; ++i) back += char(FarRead8(FarAdvance(p, i)));
        DosFreeBlock(seg);
        return 0;
      },
      root.Config());
  EXPECT_EQ(r.exit_code, 0) << SimDosOutput();
  std::string expected;
  for (uint16_t i = 0; i < kSize; ++i) expected += char(uint8_t(i * 7));
  EXPECT_EQ(back, expected);
  EXPECT_EQ(root.ReadFile("BIG.DAT"), expected);
}

// act is a plain function pointer, so the cases capture nothing and work on file-level or static
// objects.
struct ErrorCase {
  const char* name;
  void (*act)();
  uint16_t code;
};

const ErrorCase kErrors[] = {
    {"missing",
     [] {
       Assign(rec, "NOSUCH.DAT");
       Reset(rec, 4);
     },
     2},
    {"never assigned",
     [] {
       // A separate object is needed because other cases and tests assign a name to rec.
       static RecordFile blank;
       Reset(blank, 4);
     },
     102},
    {"read unopened",
     [] {
       char b[4];
       // Assign gives the file a name but does not open it, which is why the code is 103 here and
       // not the 102 of a file without a name.
       Assign(rec, "X.DAT");
       ReadRecord(rec, b);
     },
     103},
    {"size of unopened",
     [] {
       Assign(rec, "X.DAT");
       FileSize(rec);
     },
     103},
    {"close unopened",
     [] {
       Assign(rec, "X.DAT");
       Close(rec);
     },
     103},
};

class RecordErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Each case runs twice. With checking on, the failing call ends the program with the error code,
// so 77 is not returned. With checking off, the body goes on, IoResult yields the same code, and
// exit code 77 proves that the end was reached.
TEST_P(RecordErrorTest, CheckedAndUnchecked) {
  TempDosRoot root;
  SimRunResult checked = RunProgram(
      [] {
        GetParam().act();
        return 77;
      },
      root.Config());
  EXPECT_EQ(checked.exit_code, GetParam().code);
  uint16_t result = 0;
  SimRunResult unchecked = RunProgram(
      [&] {
        io_checking = false;
        GetParam().act();
        result = IoResult();
        return 77;
      },
      root.Config());
  EXPECT_EQ(unchecked.exit_code, 77);
  EXPECT_EQ(result, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordErrorTest, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so spaces are replaced.
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (ch == ' ') ch = '_';
                           }
                           return n;
                         });

TEST(RecordFileTest, ResetOpensWithFileMode) {
  TempDosRoot root;
  root.WriteFile("LOCK.DAT", std::string(8, 'l'));
  static RecordFile other;
  // Each starting value would fail its check below, so a body that stops early cannot pass.
  uint16_t locked = 0, shared = 1, write_on_read_only = 0;
  SimRunResult r = RunProgram(
      [&] {
        io_checking = false;
        // Read and write access with all sharing denied, so the second open of the same file must
        // be refused.
        file_mode = 0x12;
        Assign(rec, "LOCK.DAT");
        Reset(rec, 4);
        Assign(other, "LOCK.DAT");
        Reset(other, 4);
        // The result is taken before Close and the reopening, so that the refusal is not mixed up
        // with their outcome.
        locked = IoResult();
        Close(rec);
        file_mode = 0x40;  // read only, deny none
        // Both variables keep their assigned names, so they can be opened again without another
        // Assign.
        Reset(rec, 4);
        Reset(other, 4);
        shared = IoResult();
        char b[4] = {'w', 'w', 'w', 'w'};
        WriteRecord(rec, b);
        // The open succeeded in read-only mode, so the refusal appears only at the write, and the
        // file must keep its eight original bytes.
        write_on_read_only = IoResult();
        return 0;
      },
      root.Config());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(locked, 0);
  EXPECT_EQ(shared, 0);
  EXPECT_EQ(write_on_read_only, kDosAccessDenied);
  EXPECT_EQ(root.ReadFile("LOCK.DAT"), std::string(8, 'l'));
}

}  // namespace
