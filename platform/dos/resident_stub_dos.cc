// The resident stub's C++ side in the DOS build: the assembly (resident_stub.S) does the work.
#include "platform/resident_stub.h"

extern "C" uint32_t PdResidentCode(uint32_t method, uint16_t* sizes);
extern "C" uint32_t PdRunResidentStub(uint8_t* image, const uint8_t* saved, SwapOutRoutine swap_out,
                                      void* context);

bool ResidentCode(uint8_t method, FarPtr* stub, uint16_t* stub_bytes, FarPtr* swap_in,
                  uint16_t* swap_in_bytes) {
  uint16_t sizes[3];
  // The result packs segment and offset of the swap-in code; sizes gets the stub's length, the
  // swap-in length and the stub's offset in that same segment, in this order.
  uint32_t at = PdResidentCode(method, sizes);
  // Zero means there is no code for this method; the out parameters then stay untouched.
  if (at == 0) return false;
  *swap_in = MakeFar(uint16_t(at >> 16), uint16_t(at));
  *swap_in_bytes = sizes[1];
  *stub = MakeFar(uint16_t(at >> 16), sizes[2]);
  *stub_bytes = sizes[0];
  return true;
}

uint32_t RunResidentStub(uint8_t* image, const uint8_t* saved, SwapOutRoutine swap_out,
                         void* context) {
  return PdRunResidentStub(image, saved, swap_out, context);
}
