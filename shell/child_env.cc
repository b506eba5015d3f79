#include "shell/child_env.h"

#include "platform/dos_services.h"
#include "rtl/heap.h"

namespace {

// Each entry is a length byte and its characters; null is a removed slot.
uint8_t** entries;
uint16_t entry_count;
uint16_t entry_capacity;
bool table_built;

uint8_t* NewEntry(const ShortString& text) {
  uint8_t* e = static_cast<uint8_t*>(HeapAlloc(size_t(text.len) + 1));
  if (e == nullptr) return nullptr;
  e[0] = text.len;
  for (int i = 0; i < text.len; ++i) e[1 + i] = uint8_t(text.chars[i]);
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

bool Append(const ShortString& text) {
  if (entry_count == entry_capacity && !Grow()) return false;
  uint8_t* e = NewEntry(text);
  if (e == nullptr) return false;
  entries[entry_count++] = e;
  return true;
}

bool BuildTable() {
  if (table_built) return true;
  if (!Grow()) return false;
  table_built = true;
  char text[256];
  for (uint16_t i = 0; DosEnvEntry(i, text, sizeof text); ++i) {
    if (text[0] == 0) continue;
    if (!Append(StrFrom(text))) break;
  }
  return true;
}

// Whether an entry holds the variable `name` (compared in capitals, followed by "=").
bool EntryNames(const uint8_t* e, const ShortString& name) {
  if (e == nullptr || e[0] <= name.len || e[1 + name.len] != '=') return false;
  for (int i = 0; i < name.len; ++i) {
    if (UpCase(char(e[1 + i])) != UpCase(name.chars[i])) return false;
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
  if (!empty_value) Append(text);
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
    StrAssignBytes(value, reinterpret_cast<const char*>(e + 2 + name.len), e[0] - name.len - 1);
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
    if (e == nullptr || e[0] == 0) continue;
    if (out != nullptr && size + e[0] + 1 <= capacity) {
      for (int k = 0; k < e[0]; ++k) out[size + k] = e[1 + k];
      out[size + e[0]] = 0;
    }
    size = uint16_t(size + e[0] + 1);
  }
  if (out != nullptr && size < capacity) out[size] = 0;
  return uint16_t(size + 1);
}

void ChildEnvStart() {
  entries = nullptr;
  entry_count = 0;
  entry_capacity = 0;
  table_built = false;
}
