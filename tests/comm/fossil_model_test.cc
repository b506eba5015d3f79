// The simulated resident FOSSIL on its own, through INT 14h: what the driver's tests rely on
// (pacing at the set rate, the status bits, flow control, overrun) and the functions the driver
// does not use (block moves, flush).
#include "platform/host/fossil_model.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/sim.h"

namespace {

Registers Call(uint8_t function, uint8_t al = 0, uint16_t dx = 0) {
  Registers r = {};
  r.ax = MakeWord(function, al);
  r.dx = dx;
  Interrupt(0x14, &r);
  return r;
}

std::string ReadString(FarPtr p) {
  return SimReadString(p, 80);
}

TEST(FossilModel, AnswersOnlyItsPortAndDescribesItself) {
  SimReset(SimConfig());
  FossilModelConfig config;
  config.port = 1;
  config.input_size = 300;
  config.output_size = 200;
  config.line_params = 0xE3;
  FossilModel* m = FossilModelAttach(config);
  Registers none = Call(0x04, 0, 0);
  EXPECT_EQ(none.ax, 0x0400);  // nobody answered port 0
  Registers init = Call(0x04, 0, 1);
  EXPECT_EQ(init.ax, 0x1954);
  EXPECT_EQ(init.bx, 0x051B);
  EXPECT_TRUE(FossilModelPeek(m).dtr);

  FarPtr buffer = TransferBuffer();
  FarFill(buffer, 0xEE, 32);
  Registers r = {};
  r.ax = 0x1B00;
  r.dx = 1;
  r.cx = 12;  // less than the structure: only that much is written
  r.es = buffer.seg;
  r.di = buffer.off;
  Interrupt(0x14, &r);
  EXPECT_EQ(r.ax, 12);
  EXPECT_EQ(r.cx, 0x3058);
  EXPECT_EQ(r.dx, 0x2030);
  EXPECT_EQ(FarRead16(buffer), 19);
  EXPECT_EQ(FarRead8(FarAdvance(buffer, 2)), 5);
  FarPtr ident = MakeFar(FarRead16(FarAdvance(buffer, 6)), FarRead16(FarAdvance(buffer, 4)));
  EXPECT_EQ(ReadString(ident), "Simulated FOSSIL driver");
  EXPECT_EQ(FarRead16(FarAdvance(buffer, 8)), 300);
  EXPECT_EQ(FarRead16(FarAdvance(buffer, 10)), 300);
  EXPECT_EQ(FarRead8(FarAdvance(buffer, 12)), 0xEE);
  r.ax = 0x1B00;
  r.dx = 1;
  r.cx = 21;
  Interrupt(0x14, &r);
  EXPECT_EQ(r.ax, 19);
  EXPECT_EQ(FarRead16(FarAdvance(buffer, 12)), 200);
  EXPECT_EQ(FarRead16(FarAdvance(buffer, 14)), 200);
  EXPECT_EQ(FarRead8(FarAdvance(buffer, 16)), 80);
  EXPECT_EQ(FarRead8(FarAdvance(buffer, 17)), 25);
  EXPECT_EQ(FarRead8(FarAdvance(buffer, 18)), 0xE3);
  EXPECT_EQ(FarRead8(FarAdvance(buffer, 19)), 0xEE);
}

TEST(FossilModel, LinePacedAtTheSetRateWithBlockMoves) {
  SimReset(SimConfig());
  FossilModel* m = FossilModelAttach(FossilModelConfig());
  Call(0x04);
  Call(0x00, 0xE3);  // 9600 8N1: 1042 us a character
  FarPtr buffer = TransferBuffer();
  FarWriteBlock(buffer, "block", 5);
  Registers r = {};
  r.ax = 0x1900;
  r.cx = 5;
  r.es = buffer.seg;
  r.di = buffer.off;
  Interrupt(0x14, &r);
  EXPECT_EQ(r.ax, 5);
  uint64_t start = SimNowMicros();
  Call(0x08);  // waits until it is all out
  EXPECT_EQ(FossilModelTransmittedText(m), "block");
  EXPECT_NEAR(double(SimNowMicros() - start), 5 * 1041.7, 120.0);
  std::vector<FossilModelLineByte> sent = FossilModelTakeTransmitted(m);
  EXPECT_NEAR(double(sent[4].time_us - sent[3].time_us), 1041.7, 2.0);

  FossilModelSend(m, "incoming");
  SimAdvance(2 * 1042 + 500);
  EXPECT_EQ(FossilModelPeek(m).input_waiting, 2);
  SimAdvance(10 * 1042);
  FarFill(buffer, 0, 16);
  r.ax = 0x1800;
  r.cx = 5;
  Interrupt(0x14, &r);
  EXPECT_EQ(r.ax, 5);
  r.ax = 0x1800;
  r.cx = 16;
  r.di = uint16_t(buffer.off + 5);
  Interrupt(0x14, &r);
  EXPECT_EQ(r.ax, 3);
  EXPECT_EQ(ReadString(buffer), "incoming");
}

TEST(FossilModel, StatusBitsOverrunAndFlowControl) {
  SimReset(SimConfig());
  FossilModelConfig config;
  config.input_size = 8;
  config.output_size = 2;
  FossilModel* m = FossilModelAttach(config);
  Call(0x04);
  EXPECT_EQ(Call(0x03).ax, 0x6038);  // output empty with room; AL bit 3, CTS, DSR
  FossilModelSetCarrier(m, true);
  EXPECT_EQ(LowByte(Call(0x03).ax), 0xB8);
  // Without flow control a full input buffer loses what comes, once reported as overrun.
  FossilModelSend(m, "0123456789");
  SimAdvance(12 * 521);
  EXPECT_EQ(FossilModelPeek(m).input_waiting, 8);
  EXPECT_EQ(FossilModelPeek(m).lost, 2);
  EXPECT_EQ(HighByte(Call(0x03).ax) & 0x03, 0x03);
  EXPECT_EQ(HighByte(Call(0x03).ax) & 0x03, 0x01);
  EXPECT_EQ(Call(0x0C).ax, '0');
  EXPECT_EQ(Call(0x02).ax, '0');
  Call(0x0A);
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF);

  // CTS/RTS: RTS drops at six of eight and the far end waits; it rises below two.
  Call(0x0F, 0xF2);
  FossilModelSend(m, "abcdefghij");
  SimAdvance(12 * 521);
  EXPECT_EQ(FossilModelPeek(m).input_waiting, 6);
  EXPECT_FALSE(FossilModelPeek(m).rts);
  for (int i = 0; i < 5; ++i) Call(0x02);
  EXPECT_TRUE(FossilModelPeek(m).rts);
  SimAdvance(12 * 521);
  EXPECT_EQ(FossilModelPeek(m).input_waiting, 5);
  EXPECT_EQ(FossilModelPeek(m).lost, 2);
  // XON/XOFF on transmit: a received XOFF holds output until XON, neither is stored.
  Call(0x0A);
  Call(0x0F, 0xF1);
  FossilModelSend(m, "\x13");
  SimAdvance(2 * 521);
  EXPECT_EQ(Call(0x0B, 'x').ax, 1);
  SimAdvance(4 * 521);
  EXPECT_EQ(FossilModelTransmittedText(m), "");
  EXPECT_EQ(Call(0x0B, 'y').ax, 1);
  EXPECT_EQ(Call(0x0B, 'z').ax, 0);  // two bytes of room
  FossilModelSend(m, "\x11");
  SimAdvance(6 * 521);
  EXPECT_EQ(FossilModelTransmittedText(m), "xy");
  EXPECT_EQ(FossilModelPeek(m).input_waiting, 0);
}

}  // namespace
