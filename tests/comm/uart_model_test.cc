// The simulated 16550A as a program sees it through the machine layer: register side effects,
// FIFO, interrupt identification and its priorities, delta bits, the request line, and the
// line's pacing by the divisor.
#include "platform/host/uart_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/sim.h"
#include "platform/machine.h"
#include "platform/pic.h"
#include "tests/comm/comm_fixture.h"

namespace {

constexpr uint16_t kBase = 0x3F8;

uint8_t In(uint16_t reg) {
  return PortIn8(uint16_t(kBase + reg));
}
void Out(uint16_t reg, uint8_t v) {
  PortOut8(uint16_t(kBase + reg), v);
}

void SetDivisor(uint16_t divisor, uint8_t lcr = 0x03) {
  Out(3, 0x80);
  Out(0, uint8_t(divisor));
  Out(1, uint8_t(divisor >> 8));
  Out(3, lcr);
}

class UartModelTest : public ::testing::Test {
 protected:
  UartModel* Attach(UartModelKind kind = UartModelKind::k16550A, int irq = 4) {
    SimReset(SimConfig());
    UartModelConfig c;
    c.base = kBase;
    c.irq = irq;
    c.kind = kind;
    return UartModelAttach(c);
  }
};

TEST_F(UartModelTest, PowerOnStateAndReadBackMasks) {
  UartModel* m = Attach();
  EXPECT_EQ(In(5), 0x60);  // THRE and TEMT
  EXPECT_EQ(In(2), 0x01);  // nothing pending, FIFOs off
  Out(1, 0xFF);
  EXPECT_EQ(In(1), 0x0F);
  Out(4, 0xFF);
  EXPECT_EQ(In(4), 0x1F);
  Out(4, 0);
  Out(7, 0x5A);
  EXPECT_EQ(In(7), 0x5A);
  SetDivisor(0x1234, 0x1B);
  EXPECT_EQ(UartModelPeek(m).divisor, 0x1234);
  Out(3, 0x9B);
  EXPECT_EQ(In(0), 0x34);
  EXPECT_EQ(In(1), 0x12);
  Out(3, 0x1B);
  EXPECT_EQ(In(3), 0x1B);
}

TEST_F(UartModelTest, KindsDifferInScratchAndFifo) {
  struct Case {
    UartModelKind kind;
    uint8_t scratch_back, iir_after_c1;
  } cases[] = {{UartModelKind::k8250B, 0xFF, 0x01},
               {UartModelKind::k16450, 0xF0, 0x01},
               {UartModelKind::k16550, 0xF0, 0x81},
               {UartModelKind::k16550A, 0xF0, 0xC1}};
  for (const Case& c : cases) {
    Attach(c.kind);
    Out(7, 0xF0);
    EXPECT_EQ(In(7), c.scratch_back);
    Out(2, 0xC1);
    EXPECT_EQ(In(2), c.iir_after_c1);
  }
}

// Enabling ETBEI with THR empty raises THRE; reading IIR while it reports THRE clears it, and
// so does writing THR; the line to the PIC needs OUT2.
TEST_F(UartModelTest, ThreInterruptRules) {
  UartModel* m = Attach();
  SetDivisor(1);
  Out(1, 0x02);
  EXPECT_FALSE(UartModelPeek(m).irq_line);  // OUT2 off
  Out(4, 0x08);
  EXPECT_TRUE(UartModelPeek(m).irq_line);
  EXPECT_EQ(In(2), 0x02);
  EXPECT_EQ(In(2), 0x01);
  EXPECT_FALSE(UartModelPeek(m).irq_line);
  // Writing IER again with THR still empty raises it again.
  Out(1, 0x02);
  EXPECT_EQ(UartModelPeek(m).iir, 0x02);
  // A byte goes to the shift register at once, so THR is empty again and THRE pending anew;
  // a second byte fills THR until the first is out.
  Out(0, 'a');
  EXPECT_EQ(In(5) & 0x60, 0x20);  // THR empty, shift register busy
  EXPECT_EQ(In(2), 0x02);
  Out(0, 'b');
  EXPECT_EQ(In(5) & 0x60, 0x00);
  EXPECT_EQ(In(2), 0x01);
  RunFor(100);
  EXPECT_EQ(In(2), 0x02);  // 'b' moved on into the shift register
  RunFor(100);
  EXPECT_EQ(In(5) & 0x60, 0x60);
  EXPECT_EQ(UartModelTransmittedText(m), "ab");
}

TEST_F(UartModelTest, LinePacingFollowsDivisorAndFormat) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    uint64_t char_ns;
  } cases[] = {{1, 0x03, 86805},     // 115200 8N1: 10 bits
               {12, 0x03, 1041666},  // 9600 8N1
               {48, 0x1A, 4166666},  // 2400 7E1: 10 bits
               {1, 0x0F, 104166}};   // 8O2: 12 bits
  for (const Case& c : cases) {
    UartModel* m = Attach();
    SetDivisor(c.divisor, c.lcr);
    Out(2, 0x07);
    EXPECT_EQ(UartModelCharTimeNs(m), c.char_ns);
    uint64_t start = SimNowMicros();
    for (char ch : std::string("0123456789ABCDEF")) Out(0, uint8_t(ch));
    ASSERT_TRUE(RunUntil([&] { return UartModelTransmitted(m).size() == 16; },
                         20 * c.char_ns / 1000 + 100));
    const std::vector<UartLineByte>& sent = UartModelTransmitted(m);
    EXPECT_NEAR(double(sent[0].time_us - start), c.char_ns / 1000.0, 20);
    EXPECT_NEAR(double(sent[15].time_us - sent[0].time_us), 15 * c.char_ns / 1000.0, 2);
    // The far end's bytes come in at the same pace.
    UartModelSend(m, "xyz");
    uint64_t sent_at = SimNowMicros();
    ASSERT_TRUE(
        RunUntil([&] { return UartModelPeek(m).receive_waiting == 3; }, 5 * c.char_ns / 1000, 1));
    EXPECT_NEAR(double(SimNowMicros() - sent_at), 3 * c.char_ns / 1000.0, 3);
    EXPECT_EQ(In(0), 'x');
    EXPECT_EQ(In(0), 'y');
    EXPECT_EQ(In(0), 'z');
  }
}

TEST_F(UartModelTest, FifoTriggerLevelsAndCharacterTimeout) {
  struct Case {
    uint8_t fcr;
    int trigger;
  } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const Case& c : cases) {
    UartModel* m = Attach();
    SetDivisor(1);
    Out(2, c.fcr);
    Out(1, 0x01);
    UartModelSend(m, std::string(size_t(c.trigger - 1), 'q'));
    RunFor(uint64_t(c.trigger) * 87 + 10, 1);
    if (c.trigger > 1) EXPECT_EQ(In(2), 0xC1) << "below the trigger level";
    UartModelSend(m, "r");
    RunFor(90, 1);
    EXPECT_EQ(In(2), 0xC4);
    // Reading below the level ends the interrupt; four idle character times bring the time-out.
    In(0);
    if (c.trigger > 1) {
      EXPECT_EQ(In(2), 0xC1);
      RunFor(4 * 87 + 5, 1);
      EXPECT_EQ(In(2), 0xCC);
    }
    while (In(5) & 0x01) In(0);
    EXPECT_EQ(In(2), 0xC1);
  }
}

TEST_F(UartModelTest, FcrResetsAndTurningFifosOffOrOnEmptiesThem) {
  UartModel* m = Attach();
  SetDivisor(1);
  Out(2, 0x01);
  UartModelSend(m, "12345");
  RunFor(600, 1);
  EXPECT_EQ(UartModelPeek(m).receive_waiting, 5);
  Out(2, 0x03);  // clear receive
  EXPECT_EQ(UartModelPeek(m).receive_waiting, 0);
  UartModelSend(m, "12");
  RunFor(200, 1);
  Out(2, 0x00);
  EXPECT_EQ(UartModelPeek(m).receive_waiting, 0);
  EXPECT_EQ(In(2), 0x01);
}

TEST_F(UartModelTest, OverrunWithAndWithoutFifo) {
  struct Case {
    bool fifo;
    const char* kept;
  } cases[] = {{false, "T"}, {true, "ABCDEFGHIJKLMNOP"}};
  for (const Case& c : cases) {
    UartModel* m = Attach();
    SetDivisor(1);
    Out(2, c.fifo ? 0x01 : 0x00);
    UartModelSend(m, "ABCDEFGHIJKLMNOPQRST");
    RunFor(21 * 87, 5);
    uint8_t lsr = In(5);
    EXPECT_EQ(lsr & 0x03, 0x03);  // DR and OE
    EXPECT_EQ(In(5) & 0x02, 0);   // OE cleared by the read
    std::string got;
    while (In(5) & 0x01) got.push_back(char(In(0)));
    EXPECT_EQ(got, c.kept);
    EXPECT_GT(UartModelPeek(m).overruns, 0);
  }
}

// Parity, framing and break show when their byte is the next to read, and bit 7 while such a
// byte waits in the FIFO.
TEST_F(UartModelTest, ErrorBitsBelongToTheirByte) {
  UartModel* m = Attach();
  SetDivisor(1);
  Out(2, 0x01);
  UartModelSend(m, "a");
  UartModelSendWithError(m, 'b', 0x04);
  UartModelSendWithError(m, 'c', 0x08);
  UartModelSendWithError(m, 'x', 0x10);
  RunFor(5 * 87, 5);
  EXPECT_EQ(In(5), 0x81 | 0x60);  // data, error in FIFO; 'a' itself is clean
  EXPECT_EQ(In(0), 'a');
  EXPECT_EQ(In(5) & 0x9F, 0x85);  // 'b' with its parity error
  EXPECT_EQ(In(5) & 0x0E, 0x00);  // cleared by the read
  EXPECT_EQ(In(0), 'b');
  EXPECT_EQ(In(5) & 0x1E, 0x08);
  EXPECT_EQ(In(0), 'c');
  EXPECT_EQ(In(5) & 0x9F, 0x80 | 0x10 | 0x01);  // the break byte itself still waits
  EXPECT_EQ(In(0), 0x00);                       // a break arrives as a zero byte
  EXPECT_EQ(In(5) & 0x9F, 0x00);
}

TEST_F(UartModelTest, InterruptPrioritiesFromLineStatusDownToModemStatus) {
  UartModel* m = Attach();
  SetDivisor(1);
  Out(1, 0x0F);
  UartModelSetCts(m, true);              // modem status
  UartModelSendWithError(m, 'p', 0x04);  // line status and received data
  RunFor(100, 5);                        // THRE is pending since IER was written
  EXPECT_EQ(In(2), 0x06);
  In(5);
  EXPECT_EQ(In(2), 0x04);
  In(0);
  EXPECT_EQ(In(2), 0x02);
  EXPECT_EQ(In(2), 0x00);  // the IIR read took THRE
  EXPECT_EQ(In(6), 0x11);  // CTS with its delta
  EXPECT_EQ(In(2), 0x01);
}

TEST_F(UartModelTest, DeltaBitsAndTrailingEdgeOfRing) {
  UartModel* m = Attach();
  UartModelSetDcd(m, true);
  UartModelSetDsr(m, true);
  EXPECT_EQ(In(6), 0xA0 | 0x0A);
  EXPECT_EQ(In(6), 0xA0);
  UartModelSetRing(m, true);
  EXPECT_EQ(In(6), 0xE0);  // no delta on the leading edge
  UartModelSetRing(m, false);
  EXPECT_EQ(In(6), 0xA4);
  UartModelSetDcd(m, false);
  UartModelSetCts(m, true);
  EXPECT_EQ(In(6), 0x30 | 0x09);
}

TEST_F(UartModelTest, LoopbackFeedsTheReceiverAndTheModemInputs) {
  UartModel* m = Attach();
  SetDivisor(1);
  Out(1, 0x01);
  Out(4, 0x10 | 0x08 | 0x02);     // loopback, OUT2, RTS
  EXPECT_EQ(In(6) & 0xF0, 0x90);  // CTS from RTS, DCD from OUT2
  Out(0, 'L');
  RunFor(100, 5);
  EXPECT_EQ(In(5) & 0x01, 0x01);
  EXPECT_FALSE(UartModelPeek(m).irq_line);  // OUT2 does not reach the IRQ in loopback
  EXPECT_EQ(In(0), 'L');
  EXPECT_TRUE(UartModelTransmitted(m).empty());
}

TEST_F(UartModelTest, PeerHoldsOffWhileRtsIsLow) {
  SimReset(SimConfig());
  UartModelConfig c;
  c.peer_honours_rts = true;
  UartModel* m = UartModelAttach(c);
  SetDivisor(1);
  Out(2, 0x01);
  Out(4, 0x02);
  UartModelSend(m, "abcdef");
  RunFor(2 * 87 + 20, 1);
  Out(4, 0x00);
  RunFor(10 * 87, 5);
  EXPECT_EQ(UartModelPeek(m).receive_waiting, 3);  // two in, the third finished on the line
  EXPECT_EQ(UartModelPendingToChip(m), 3u);
  Out(4, 0x02);
  RunFor(4 * 87, 5);
  EXPECT_EQ(UartModelPeek(m).receive_waiting, 6);
}

// The request line reaches a hooked handler through the interrupt controller, on the master
// (IRQ 4) and on the slave (IRQ 10).
int handled;
uint16_t handler_base;
bool CountingHandler() {
  ++handled;
  while (!(PortIn8(uint16_t(handler_base + 2)) & 1)) PortIn8(handler_base);
  PortOut8(kPicSlaveCommand, kPicEndOfInterrupt);
  PortOut8(kPicMasterCommand, kPicEndOfInterrupt);
  return true;
}

TEST_F(UartModelTest, InterruptsArriveThroughBothControllers) {
  struct Case {
    int irq;
    uint8_t vector;
  } cases[] = {{4, 0x0C}, {3, 0x0B}, {10, 0x72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.irq);
    UartModel* m = Attach(UartModelKind::k16550A, c.irq);
    handler_base = kBase;
    handled = 0;
    int slot = HookInterrupt(c.vector, CountingHandler);
    ASSERT_GE(slot, 0);
    if (c.irq < 8) {
      PortOut8(kPicMasterMask, uint8_t(PortIn8(kPicMasterMask) & ~(1 << c.irq)));
    } else {
      PortOut8(kPicSlaveMask, uint8_t(PortIn8(kPicSlaveMask) & ~(1 << (c.irq - 8))));
      PortOut8(kPicMasterMask, uint8_t(PortIn8(kPicMasterMask) & ~kPicCascadeBit));
    }
    EnableInterrupts();
    SetDivisor(1);
    Out(1, 0x01);
    Out(4, 0x08);
    for (int i = 0; i < 3; ++i) {
      UartModelSend(m, "k");
      RunFor(200, 5);
    }
    EXPECT_EQ(handled, 3);
    UnhookInterrupt(slot);
  }
}

TEST_F(UartModelTest, ResetTakesTheModelOffTheBus) {
  UartModel* m = Attach();
  Out(7, 0x42);
  EXPECT_EQ(In(7), 0x42);
  SimReset(SimConfig());
  EXPECT_EQ(In(7), 0xFF);
  UartModelConfig c;
  EXPECT_EQ(UartModelAttach(c), m);
  EXPECT_EQ(In(7), 0x00);
}

}  // namespace
