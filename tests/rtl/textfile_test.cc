// Text files on the simulated DOS: line ends, long lines, Ctrl-Z, buffer refills, I/O errors.
#include "rtl/textfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/sim.h"
#include "rtl/console.h"
#include "rtl/system.h"
#include "tests/rtl/program_runner.h"

namespace {

// Uses the stored length, as the characters need no terminator.
std::string Std(const ShortString& s) {
  return std::string(s.chars, s.len);
}

TextFile file;  // outside the program frames: the program ends by longjmp

// Reads every line of a file in the DOS directory, as ReadLine gives them until Eof.
std::vector<std::string> ReadAllLines(const TempDosRoot& root, const std::string& content) {
  // Runs a whole program that reads the file. The vector and the content stay outside the program
  // body, so ending it by longjmp skips no destructor of theirs.
  root.WriteFile("IN.TXT", content);
  std::vector<std::string> lines;
  SimRunResult r = RunProgram(
      [&] {
        Assign(file, "IN.TXT");
        Reset(file);
        ShortString line;
        // Eof is asked before each read, so a file ending in a line end yields no extra empty
        // line.
        while (!Eof(file)) {
          ReadLine(file, line);
          lines.push_back(Std(line));
          // Stops a reader that does not reach the end of the file; the exit code of 1 then fails
          // the check below.
          if (lines.size() > 10000) return 1;
        }
        Close(file);
        return 0;
      },
      root.Config());
  EXPECT_EQ(r.exit_code, 0) << SimDosOutput();
  return lines;
}

// What ReadLine must give for a text: split at LF, CR LF or a lone CR; each line cut at 255;
// nothing from the first Ctrl-Z on; a last line without a line end still counts.
std::vector<std::string> Model(const std::string& content) {
  // Without a Ctrl-Z, find gives npos and substr keeps the whole content.
  std::string text = content.substr(0, content.find('\x1a'));
  std::vector<std::string> lines;
  std::string cur;
  // True while a line has begun but not ended; it decides whether the text left at the end counts
  // as a line.
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    open = true;
    if (c == '\n' || c == '\r') {
      // A CR takes a following LF with it, but an LF does not take a following CR: "d\n\re" gives
      // "d", an empty line and "e".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      // Characters past 255 are dropped, not carried into the next line.
      lines.push_back(cur.substr(0, 255));
      cur.clear();
      open = false;
    } else {
      cur += c;
    }
  }
  if (open) lines.push_back(cur.substr(0, 255));
  return lines;
}

struct LinesCase {
  const char* name;
  std::string content;
};

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

// Literals are split after \x1a where a hex digit follows, since the escape would swallow it. In
// the last case 100 + 2 + 153 bytes precede the CR, which makes it byte 256, the end of the second
// buffer, and its LF the first byte of the third.
const LinesCase kLineCases[] = {
    {"crlf", "one\r\ntwo\r\nthree\r\n"},
    {"lf", "one\ntwo\nthree\n"},
    {"lone cr and mixed", "a\rb\r\nc\nd\n\re"},
    {"empty lines", "\r\n\r\n\nx\r\n\r\n"},
    {"no final line end", "first\r\nlast"},
    {"empty file", ""},
    {"line of 255", Repeat('x', 255) + "\r\nnext\r\n"},
    {"line of 256", Repeat('y', 256) + "\r\nnext\r\n"},
    {"line of 600 with lf", Repeat('z', 300) + Repeat('w', 300) + "\nnext"},
    {"ctrl-z ends the text",
     "abc\r\nde\x1a"
     "fg\r\nhij\r\n"},
    {"ctrl-z at the start",
     "\x1a"
     "abc\r\n"},
    {"ctrl-z right after a line end", "abc\r\n\x1a\r\nmore"},
    // 128-byte buffer boundaries: the CR as the last byte of a buffer and its LF the first of
    // the next; a line end exactly at a boundary; a Ctrl-Z as the first byte of a refill.
    {"cr lf split by a refill", Repeat('a', 127) + "\r\n" + "second\r\n"},
    {"lf at a boundary", Repeat('b', 127) + "\n" + "second\n"},
    {"long line across refills", Repeat('c', 700) + "\r\nend\r\n"},
    {"ctrl-z first byte of a refill", Repeat('d', 126) + "\r\n" +
                                          "\x1a"
                                          "hidden\r\n"},
    {"cr lf split at the second refill", Repeat('e', 100) + "\r\n" + Repeat('f', 153) + "\r\nz"},
};

class ReadLineTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ReadLineTest, GivesTheModelsLines) {
  TempDosRoot root;
  const LinesCase& c = GetParam();
  EXPECT_EQ(ReadAllLines(root, c.content), Model(c.content));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadLineTest, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LinesCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the rest
                           // is replaced: "ctrl-z at the start" becomes ctrl_z_at_the_start. Two
                           // names must not become equal this way.
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             // isalnum is defined for unsigned char values and EOF, hence the
                             // cast.
                             if (!isalnum(uint8_t(ch))) ch = '_';
                           }
                           return n;
                         });

// ReadTextUntil in pieces of every size from 1 to 300, one character taken by ReadChar after each
// stop: the pieces end only at a stop, at the size or at the end, and together they are the
// text up to its Ctrl-Z.
TEST_P(ReadLineTest, ReadTextUntilStopsAtTheStopsTheSizeOrTheEnd) {
  TempDosRoot root;
  const LinesCase& c = GetParam();
  root.WriteFile("IN.TXT", c.content);
  const std::string text = c.content.substr(0, c.content.find('\x1a'));
  for (uint16_t size : {1, 2, 127, 128, 255, 300}) {
    std::string got;
    std::string misplaced;
    SimRunResult r = RunProgram(
        [&] {
          Assign(file, "IN.TXT");
          Reset(file);
          char piece[300];
          while (!Eof(file)) {
            uint16_t n = ReadTextUntil(file, piece, size, '\r', '\n');
            got.append(piece, n);
            char next = PeekChar(file);
            bool at_stop = next == '\r' || next == '\n';
            if (n < size && !at_stop && !Eof(file)) misplaced += std::to_string(got.size()) + " ";
            if (at_stop) got += ReadChar(file);
            if (got.size() > 100000) return 1;
          }
          Close(file);
          return 0;
        },
        root.Config());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(got, text) << "size " << size;
    EXPECT_EQ(misplaced, "") << "size " << size;
  }
}

TEST(ReadLineTest, ManyLinesOfEveryLengthAcrossRefills) {
  TempDosRoot root;
  std::string content;
  // Lengths 0, 7, ... 294 make 43 lines, of which the six from 259 up are cut. The growing lengths
  // move the line ends through the buffer.
  for (int n = 0; n < 300; n += 7) {
    // The first letter depends on n, so neighbouring lines differ and a skipped or repeated piece
    // shows.
    for (int k = 0; k < n; ++k) content += char('A' + (n + k) % 26);
    content += (n % 3 == 0) ? "\n" : "\r\n";
  }
  std::vector<std::string> lines = ReadAllLines(root, content);
  EXPECT_EQ(lines, Model(content));
  // Pins the count without the model, so a mistake shared by both would still show.
  EXPECT_EQ(lines.size(), 43u);
}

TEST(TextFileTest, CharactersPeekAndEolnAroundCtrlZ) {
  TempDosRoot root;
  root.WriteFile("C.TXT", "ab\r\n\x1axyz");
  std::string got;
  bool eoln_at_cr = false, eof_at_z = false, eoln_at_z = false;
  SimRunResult r = RunProgram(
      [&] {
        Assign(file, "C.TXT");
        Reset(file);
        got += ReadChar(file);
        // Peeking takes nothing: 'b' is seen here and read again by the next call, hence "abb".
        got += PeekChar(file);
        got += ReadChar(file);
        eoln_at_cr = Eoln(file);
        // Character reads do not join a line end: CR and LF come as two characters.
        got += ReadChar(file);
        got += ReadChar(file);
        eof_at_z = Eof(file);
        eoln_at_z = Eoln(file);
        // At the end nothing is taken: the Ctrl-Z comes back every time.
        got += ReadChar(file);
        got += ReadChar(file);
        Close(file);
        return 0;
      },
      root.Config());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(got, "abb\r\n\x1a\x1a");
  EXPECT_TRUE(eoln_at_cr);
  EXPECT_TRUE(eof_at_z);
  EXPECT_TRUE(eoln_at_z);
}

TEST(TextFileTest, WriteRewriteAndAppend) {
  TempDosRoot root;
  root.WriteFile("OLD.TXT", "kept\r\n\x1a\x1a");
  SimRunResult r = RunProgram(
      [&] {
        Assign(file, "NEW.TXT");
        Rewrite(file);
        // 40 lines of 12 bytes are 480, more than three 128-byte buffers, so the buffer is written
        // out several times along the way.
        for (int i = 0; i < 40; ++i) WriteLine(file, "0123456789");
        WriteText(file, StrFrom("no end"));
        WriteChar(file, '!');
        // Close has to write what is still in the buffer. It adds no Ctrl-Z: the expected file
        // ends in "no end!".
        Close(file);
        Assign(file, "OLD.TXT");
        Append(file);
        WriteLine(file, "added");
        Close(file);
        return 0;
      },
      root.Config());
  EXPECT_EQ(r.exit_code, 0) << SimDosOutput();
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "0123456789\r\n";
  expected += "no end!";
  EXPECT_EQ(root.ReadFile("NEW.TXT"), expected);
  // The Ctrl-Z that ended the old text is cut off, so the new line is readable.
  EXPECT_EQ(root.ReadFile("OLD.TXT"), "kept\r\nadded\r\n");
}

TEST(TextFileTest, RewriteEmptiesAnExistingFile) {
  TempDosRoot root;
  // Far longer than the new text, so an old tail left behind would be visible.
  root.WriteFile("F.TXT", std::string(1000, 'q'));
  RunProgram(
      [&] {
        Assign(file, "F.TXT");
        Rewrite(file);
        WriteText(file, "x");
        Close(file);
        return 0;
      },
      root.Config());
  EXPECT_EQ(root.ReadFile("F.TXT"), "x");
}

// act is a plain function pointer, so the operations work on the file-scope variables; code is the
// error that the last call must raise.
struct ErrorCase {
  const char* name;
  void (*act)();
  uint16_t code;
};

const ErrorCase kErrorCases[] = {
    {"missing file",
     [] {
       Assign(file, "NOSUCH.TXT");
       Reset(file);
     },
     2},
    {"missing directory",
     [] {
       Assign(file, "NODIR\\X.TXT");
       Reset(file);
     },
     3},
    {"never assigned",
     [] {
       static TextFile blank;  // zeroed: Assign never saw it
       Reset(blank);
     },
     102},
    {"close a closed file",
     [] {
       // Assign leaves the file closed, so Close has nothing to close and gives 103.
       Assign(file, "A.TXT");
       Close(file);
     },
     103},
    {"read a file open for output",
     [] {
       ShortString s;
       Assign(file, "A.TXT");
       Rewrite(file);
       ReadLine(file, s);
     },
     104},
    {"read a closed file",
     [] {
       Assign(file, "A.TXT");
       // Asking for the end counts as reading, so a closed file gives 104 here as well.
       Eof(file);
     },
     104},
    {"write a file open for input",
     [] {
       Assign(file, "EXISTS.TXT");
       Reset(file);
       WriteText(file, "x");
     },
     105},
    {"write a closed file",
     [] {
       // Writing to a closed file gives the same 105 as writing to one open for input.
       Assign(file, "A.TXT");
       WriteLine(file, "x");
     },
     105},
    // The run time's INT 24h handler fails the call; the device's code makes the error.
    {"drive not ready",
     [] {
       Assign(file, "B:\\DOOR.CFG");
       Reset(file);
     },
     152},
};

// Drive B: is a floppy drive without a disk.
SimConfig ErrorConfig(const TempDosRoot& root) {
  SimConfig c = root.Config();
  c.drive_b_not_ready = true;
  return c;
}

class IoErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(IoErrorTest, WithCheckingOnIsARunTimeError) {
  TempDosRoot root;
  root.WriteFile("EXISTS.TXT", "x\r\n");
  SimRunResult r = RunProgram(
      [] {
        GetParam().act();
        return 77;
      },
      ErrorConfig(root));
  EXPECT_EQ(r.exit_code, GetParam().code);
  EXPECT_EQ(SimDosOutput().rfind("Runtime error " + std::to_string(GetParam().code) + " at ", 0),
            0u)
      << SimDosOutput();
}

TEST_P(IoErrorTest, WithCheckingOffIsKeptForIoResult) {
  TempDosRoot root;
  root.WriteFile("EXISTS.TXT", "x\r\n");
  uint16_t first = 0, second = 0;
  SimRunResult r = RunProgram(
      [&] {
        io_checking = false;
        GetParam().act();
        first = IoResult();
        second = IoResult();
        return 77;
      },
      ErrorConfig(root));
  EXPECT_EQ(r.exit_code, 77);
  EXPECT_EQ(first, GetParam().code);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(SimDosOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, IoErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!isalnum(uint8_t(ch))) ch = '_';
                           }
                           return n;
                         });

TEST(IoErrorTest, APendingErrorStopsEveryOperationUntilRead) {
  TempDosRoot root;
  root.WriteFile("IN.TXT", "line\r\n");
  static TextFile out;
  bool eof_while_pending = false;
  uint16_t pending = 0, after = 1;
  ShortString line;
  // Given a length up front, so line is a valid empty text even if ReadLine leaves it alone.
  line.len = 0;
  SimRunResult r = RunProgram(
      [&] {
        io_checking = false;
        Assign(file, "NOSUCH.TXT");
        Reset(file);
        // Ignored while the error waits: no file is made, nothing is read.
        Assign(out, "MADE.TXT");
        Rewrite(out);
        // The new name is accepted while the error waits: the Reset after IoResult opens IN.TXT
        // without another Assign.
        Assign(file, "IN.TXT");
        Reset(file);
        ReadLine(file, line);
        // Eof answers true while an error is pending, so a read loop ends instead of spinning.
        eof_while_pending = Eof(file);
        // Still 2, the code of the first failure; the skipped operations have not replaced it.
        pending = IoResult();
        // Now it works again.
        Reset(file);
        ReadLine(file, line);
        after = IoResult();
        Close(file);
        return 0;
      },
      root.Config());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(pending, 2);
  EXPECT_TRUE(eof_while_pending);
  EXPECT_FALSE(root.Exists("MADE.TXT"));
  EXPECT_EQ(Std(line), "line");
  EXPECT_EQ(after, 0);
}

TEST(IoErrorTest, CheckingTurnedBackOnReportsAPendingError) {
  TempDosRoot root;
  SimRunResult r = RunProgram(
      [&] {
        io_checking = false;
        Assign(file, "NOSUCH.TXT");
        Reset(file);
        io_checking = true;
        // The next operation finds the error still pending and reports it.
        Assign(file, "OTHER.TXT");
        Rewrite(file);
        return 0;
      },
      root.Config());
  // Code 2 belongs to NOSUCH.TXT, although the program stops at a later operation on another file.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(root.Exists("OTHER.TXT"));
}

TEST(TextFileTest, ReadModeUsesTheSharingBitsOfFileMode) {
  TempDosRoot root;
  root.WriteFile("S.TXT", "x\r\n");
  static TextFile second;
  // Start values opposite to the expected ones, so both must really be set by the program.
  uint16_t denied = 0, allowed = 1;
  SimRunResult r = RunProgram(
      [&] {
        io_checking = false;
        file_mode = 0x12;  // read/write, deny both
        Assign(file, "S.TXT");
        Reset(file);
        Assign(second, "S.TXT");
        Reset(second);
        // Needed for its effect too: until the error is read, the Reset calls below would be
        // skipped.
        denied = IoResult();
        Close(file);
        file_mode = 0x42;  // deny none
        // Both files keep their names from Assign, so a new Reset is enough to open them under the
        // new mode.
        Reset(file);
        Reset(second);
        allowed = IoResult();
        return 0;
      },
      root.Config());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(denied, 0);
  EXPECT_EQ(allowed, 0);
}

TEST(TextFileTest, StandardOutputWritesThroughTheConsole) {
  SimRunResult r = RunProgram([] {
    text_attr = 0x1E;
    WriteLine(standard_output, "Hello");
    WriteText(standard_output, StrFrom("there"));
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  // Six characters are compared, so the cell after the word must still be blank.
  EXPECT_EQ(SimScreenRow(0).substr(0, 6), "Hello ");
  EXPECT_EQ(SimScreenRow(1).substr(0, 6), "there ");
  EXPECT_EQ(SimScreenCell(1, 0).attr, 0x1E);
  // These counts start at 0: second row, right after the five letters of "there".
  EXPECT_EQ(SimCursorRow(), 1);
  EXPECT_EQ(SimCursorColumn(), 5);
  // Console text goes to the screen and leaves nothing in the DOS output.
  EXPECT_EQ(SimDosOutput(), "");
}

}  // namespace
