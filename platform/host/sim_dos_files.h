// The simulated DOS's files: names and paths over the host directory, the system file table and
// the PSP's handle table, handle I/O, IOCTL, find first/next, FCB name parsing, directories and
// files by name.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/sim_dos_state.h"

namespace sim_dos {

// Resolves a DOS path to the host. The directories on the way must exist; the last component
// may be missing (exists is false) or a device.
Resolved Resolve(const std::string& path, bool wild_last = false);
std::string ReadPath(uint16_t seg, uint16_t off);
uint32_t JftAddress();
int JftSize();
// The system file behind a handle, or null.
SystemFile* FileOf(uint16_t handle, int* index = nullptr);
void CloseHandle(uint16_t handle);
int FreeHandle();
// Creating (3Ch and its relatives): the new file is open for reading and writing in
// compatibility mode, whatever its read-only attribute says.
void CreateFile(const Resolved& res, uint16_t attr, bool must_be_new, Registers* r);
void OpenFile(const Resolved& res, uint8_t mode, Registers* r);
void WriteHandle(uint16_t handle, const uint8_t* data, uint16_t n, Registers* r);
void ReadHandle(uint16_t handle, FarPtr buffer, uint16_t n, Registers* r);
void Seek(Registers* r);
void Ioctl(Registers* r);
void FindNext(Registers* r);
void FindFirst(Registers* r);
// Parses a name at s[*pos] into fcb[0..11]; returns AL as DOS does.
uint8_t ParseFcbName(const std::string& s, size_t* pos, uint8_t flags, uint8_t* fcb);
void ParseName(Registers* r);
void MakeDirectory(Registers* r);
void RemoveDirectory(Registers* r);
void ChangeDirectory(Registers* r);
void CurrentDirectory(Registers* r);
void Delete(Registers* r);
void Rename(Registers* r);
void FileAttributes(Registers* r);
void FileTime(Registers* r);
void CreateUnique(Registers* r);
void ExtendedOpen(Registers* r);
void SetUpFiles();

}  // namespace sim_dos
