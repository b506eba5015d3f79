#include "shell/child_env.h"

#include "platform/dos_services.h"
#include "rtl/heap.h"

namespace {

// Each entry is a 16-bit length and its characters; null is a removed slot. The length is not a
// short string's: a variable of the door's environment is taken whole, however long (a short
// string would cut it at 255 characters).
uint8_t** entries;
uint16_t entry_count;
uint16_t entry_capacity;
bool table_built;

uint16_t EntryLength(const uint8_t* e) {
  return uint16_t(e[0] | (e[1] << 8));
}
const uint8_t* EntryText(const uint8_t* e) {
  return e + 2;
}

uint8_t* AllocEntry(uint16_t length) {
  uint8_t* e = static_cast<uint8_t*>(HeapAlloc(size_t(length) + 2));
  if (e == nullptr) return nullptr;
  e[0] = uint8_t(length);
  e[1] = uint8_t(length >> 8);
  return e;
}

uint8_t* NewEntry(const ShortString& text) {
  uint8_t* e = AllocEntry(text.len);
  if (e == nullptr) return nullptr;
  for (int i = 0; i < text.len; ++i) e[2 + i] = uint8_t(text.chars[i]);
  return e;
}

bool Grow() {
  uint16_t capacity = uint16_t(entry_capacity == 0 ? 16 : entry_capacity * 2);
  uint8_t** grown = static_cast<uint8_t**>(HeapAlloc(sizeof(uint8_t*) * capacity));
  if (grown == nullptr) return false;
  for (uint16_t i = 0; i < entry_count; ++i) grown[i] = entries[i];
  HeapFree(entries);
  entries = grown;
  entry_capacity = capacity;
  return true;
}

bool Append(uint8_t* e) {
  if (e == nullptr) return false;
  if (entry_count == entry_capacity && !Grow()) {
    HeapFree(e);
    return false;
  }
  entries[entry_count++] = e;
  return true;
}

bool BuildTable() {
  if (table_built) return true;
  if (!Grow()) return false;
  table_built = true;
  FarPtr at;
  uint16_t length;
  for (uint16_t i = 0; DosEnvEntryAt(i, &at, &length); ++i) {
    if (length == 0) continue;
    uint8_t* e = AllocEntry(length);
    if (e == nullptr) break;
    FarReadBlock(e + 2, at, length);
    if (!Append(e)) break;
  }
  return true;
}

// Whether an entry holds the variable `name` (compared in capitals, followed by "=").
bool EntryNames(const uint8_t* e, const ShortString& name) {
  if (e == nullptr || EntryLength(e) <= name.len || EntryText(e)[name.len] != '=') return false;
  for (int i = 0; i < name.len; ++i) {
    if (UpCase(char(EntryText(e)[i])) != UpCase(name.chars[i])) return false;
  }
  return true;
}

}  // namespace

void SetChildEnv(const ShortString& assignment) {
  int eq = StrPosChar('=', assignment);
  if (eq == 0) return;
  if (!BuildTable()) return;
  ShortString text = assignment;
  for (int i = 0; i < eq; ++i) text.chars[i] = UpCase(text.chars[i]);
  ShortString name = StrCopy(text, 1, eq - 1);
  bool empty_value = eq == text.len;
  for (uint16_t i = 0; i < entry_count; ++i) {
    if (!EntryNames(entries[i], name)) continue;
    HeapFree(entries[i]);
    entries[i] = empty_value ? nullptr : NewEntry(text);
    return;
  }
  if (!empty_value) Append(NewEntry(text));
}

ShortString GetChildEnv(const ShortString& name) {
  ShortString value;
  StrClear(value);
  if (!table_built) {
    char cname[256];
    char text[256];
    StrToC(name, cname, sizeof cname);
    if (DosGetEnv(cname, text, sizeof text)) StrAssign(value, text);
    return value;
  }
  for (uint16_t i = 0; i < entry_count; ++i) {
    const uint8_t* e = entries[i];
    if (!EntryNames(e, name)) continue;
    // A value longer than a short string is cut here only: the entry itself stays whole.
    int length = EntryLength(e) - name.len - 1;
    StrAssignBytes(value, reinterpret_cast<const char*>(EntryText(e) + name.len + 1),
                   length > 255 ? 255 : length);
    return value;
  }
  return value;
}

bool ChildEnvExists() {
  return table_built;
}

uint16_t ChildEnvBlock(uint8_t* out, uint16_t capacity) {
  if (!table_built) return 0;
  uint16_t size = 0;
  for (uint16_t i = 0; i < entry_count; ++i) {
    const uint8_t* e = entries[i];
    if (e == nullptr || EntryLength(e) == 0) continue;
    uint16_t length = EntryLength(e);
    // Whole entries only, and no more than DOS takes: the rest is left out.
    if (uint32_t(size) + length + 2 > kDosEnvironmentLimit) break;
    if (out != nullptr && size + length + 1 <= capacity) {
      for (uint16_t k = 0; k < length; ++k) out[size + k] = EntryText(e)[k];
      out[size + length] = 0;
    }
    size = uint16_t(size + length + 1);
  }
  if (out != nullptr && size < capacity) out[size] = 0;
  return uint16_t(size + 1);
}

void ChildEnvBlockFar(FarPtr out) {
  uint16_t size = 0;
  for (uint16_t i = 0; table_built && i < entry_count; ++i) {
    const uint8_t* e = entries[i];
    if (e == nullptr || EntryLength(e) == 0) continue;
    uint16_t length = EntryLength(e);
    if (uint32_t(size) + length + 2 > kDosEnvironmentLimit) break;
    FarWriteBlock(FarAdvance(out, size), EntryText(e), length);
    FarWrite8(FarAdvance(out, uint16_t(size + length)), 0);
    size = uint16_t(size + length + 1);
  }
  FarWrite8(FarAdvance(out, size), 0);
}

void ChildEnvStart() {
  entries = nullptr;
  entry_count = 0;
  entry_capacity = 0;
  table_built = false;
}
