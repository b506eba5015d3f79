#include "shell/path_parser.h"

#include "platform/critical_error.h"
#include "platform/dos_services.h"
#include "shell/child_env.h"

namespace {

ShortString interpreter_path;
ShortString interpreter_arguments;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsSlash(char c) {
  return c == '\\' || c == '/';
}

void SkipBlanks(const ShortString& s, int* i) {
  while (*i <= s.len && IsBlank(s.chars[*i - 1])) ++*i;
}

void ToC(const ShortString& s, char* out) {
  StrToC(s, out, 128);
}

// "D:" followed by the directory without its final backslash (the root keeps it).
ShortString DirectoryForDos(char drive, const ShortString& dir) {
  ShortString s;
  StrAssignChar(s, drive);
  StrAppendChar(s, ':');
  StrAppend(s, dir);
  if (s.len > 3) s.len--;
  return s;
}

// The components of `text` resolved onto `dir` ("\" ... "\"): "." stays, ".." goes up, a
// sequence of three or more dots is malformed.
int Resolve(ShortString& dir, const ShortString& text) {
  int i = 1;
  while (i <= text.len) {
    int start = i;
    while (i <= text.len && !IsSlash(text.chars[i - 1])) ++i;
    ShortString part = StrCopy(text, start, i - start);
    ++i;
    if (part.len == 0) continue;
    bool dots = true;
    for (int k = 0; k < part.len; ++k) dots = dots && part.chars[k] == '.';
    if (dots && part.len == 1) continue;
    if (dots && part.len == 2) {
      if (dir.len > 1) {
        dir.len--;
        while (dir.len > 0 && dir.chars[dir.len - 1] != '\\') dir.len--;
      }
      continue;
    }
    if (dots) return kPathBadName;
    StrAppend(dir, StrUpperCase(part));
    StrAppendChar(dir, '\\');
    if (dir.len > kPathDirectoryMax) return kPathTooLong;
  }
  return 0;
}

int ParseInner(ShortString& path, bool files_only) {
  int i = 1;
  SkipBlanks(path, &i);
  ShortString s = StrCopy(path, i, kShortStringMax);
  int findings = 0;
  char drive;
  if (s.len >= 2 && s.chars[1] == ':') {
    drive = UpCase(s.chars[0]);
    if (drive < 'A' || drive > 'Z') return kPathBadDrive;
    findings |= kPathDrive;
    StrDelete(s, 1, 2);
  } else {
    drive = char('A' + DosCurrentDrive());
  }
  int last_slash = 0;
  for (int k = 1; k <= s.len; ++k) {
    if (IsSlash(s.chars[k - 1])) last_slash = k;
  }
  ShortString dir_text = StrCopy(s, 1, last_slash);
  ShortString name_text = StrCopy(s, last_slash + 1, kShortStringMax);
  if (dir_text.len > 0) findings |= kPathDirectory;

  ShortString dir;
  StrAssign(dir, "\\");
  if (dir_text.len == 0 || !IsSlash(dir_text.chars[0])) {
    char current[80];
    if (DosCurrentDirectory(uint8_t(drive - 'A' + 1), current, sizeof current) != kDosOk) {
      return kPathDriveUnreadable;
    }
    int r = Resolve(dir, StrFrom(current));
    if (r < 0) return r;
  }
  int r = Resolve(dir, dir_text);
  if (r < 0) return r;

  // The directory must exist: change into it and back.
  char saved[80];
  char text[128];
  if (DosCurrentDirectory(uint8_t(drive - 'A' + 1), saved, sizeof saved) != kDosOk) {
    return kPathDriveUnreadable;
  }
  ToC(DirectoryForDos(drive, dir), text);
  uint16_t err = DosChangeDirectory(text);
  if (err == kDosPathNotFound || err == kDosFileNotFound) return kPathNoDirectory;
  if (err != kDosOk) return kPathDriveUnreadable;
  ShortString back;
  StrAssignChar(back, drive);
  StrAppend(back, ":\\");
  StrAppend(back, saved);
  ToC(back, text);
  DosChangeDirectory(text);

  ShortString name = name_text;
  ShortString ext;
  StrClear(ext);
  int dot = StrPosChar('.', name_text);
  if (dot > 0) {
    name = StrCopy(name_text, 1, dot - 1);
    ext = StrCopy(name_text, dot + 1, kShortStringMax);
  }
  name = StrUpperCase(name);
  ext = StrUpperCase(ext);
  StrTruncate(name, 8);
  StrTruncate(ext, 3);
  if (StrPosChar('?', name) || StrPosChar('*', name) || StrPosChar('?', ext) ||
      StrPosChar('*', ext)) {
    findings |= kPathWildcard;
  }
  if (name.len > 0) findings |= kPathName;
  if (ext.len > 0) findings |= kPathExtension;

  if (name.len > 0 && !(findings & kPathWildcard)) {
    ShortString full;
    StrAssignChar(full, drive);
    StrAppendChar(full, ':');
    StrAppend(full, dir);
    StrAppend(full, name);
    if (ext.len > 0) {
      StrAppendChar(full, '.');
      StrAppend(full, ext);
    }
    ToC(full, text);
    DosSearch search;
    if (DosFindFirst(text, kAttrHidden | kAttrSystem | kAttrDirectory, &search) == kDosOk) {
      int attr = search.attributes & 0x7F;
      if (!(attr & kAttrDirectory)) {
        findings |= kPathFileFound | (attr << kPathAttributeShift);
      } else if (!files_only) {
        StrAppend(dir, name);
        if (ext.len > 0) {
          StrAppendChar(dir, '.');
          StrAppend(dir, ext);
        }
        StrAppendChar(dir, '\\');
        if (dir.len > kPathDirectoryMax) return kPathTooLong;
        StrClear(name);
        StrClear(ext);
        findings = (findings & ~(kPathName | kPathExtension)) | kPathDirectory |
                   (attr << kPathAttributeShift);
      }
    }
  } else if (name.len == 0) {
    if (dir.len == 1) {
      findings |= kAttrDirectory << kPathAttributeShift;
    } else {
      uint16_t attr = 0;
      ToC(DirectoryForDos(drive, dir), text);
      if (DosGetAttributes(text, &attr) == kDosOk) findings |= (attr & 0x7F) << kPathAttributeShift;
    }
  }

  StrAssignChar(path, drive);
  StrAppendChar(path, ':');
  StrAppend(path, dir);
  StrAppend(path, name);
  if (ext.len > 0) {
    StrAppendChar(path, '.');
    StrAppend(path, ext);
  }
  return findings;
}

// A name counts when it is a file (not a directory); ".BAT" makes it a batch file.
int Classify(const ShortString& path, int findings) {
  if (!(findings & kPathFileFound)) return kFoundNothing;
  int n = path.len;
  bool bat = n >= 4 && StrEqual(StrCopy(path, n - 3, 4), ".BAT");
  return bat ? kFoundBatch : kFoundProgram;
}

// Step 3 of the search for one candidate (with or without extension).
int TryName(ShortString& name, int* error) {
  ShortString p = name;
  int r = ParsePath(p, true);
  if (r < 0) {
    *error = r;
    return kFoundNothing;
  }
  if (r & kPathExtension) {
    int kind = Classify(p, r);
    if (kind != kFoundNothing) name = p;
    return kind;
  }
  static const char* const kExtensions[] = {".COM", ".EXE", ".BAT"};
  for (const char* e : kExtensions) {
    ShortString c = p;
    StrAppend(c, e);
    int rc = ParsePath(c, true);
    if (rc < 0) continue;
    int kind = Classify(c, rc);
    if (kind != kFoundNothing) {
      name = c;
      return kind;
    }
  }
  return kFoundNothing;
}

}  // namespace

bool IsNameEnd(char c) {
  switch (c) {
    case ';':
    case ',':
    case '=':
    case '+':
    case '/':
    case '"':
    case '[':
    case ']':
    case '|':
    case '<':
    case '>':
    case ' ':
    case '\t':
      return true;
    default:
      return false;
  }
}

int ParsePath(ShortString& path, bool files_only) {
  BeginCriticalErrorWatch();
  int r = ParseInner(path, files_only);
  if (EndCriticalErrorWatch()) r = kPathCriticalError;
  return r;
}

int FindProgram(ShortString& name) {
  if (name.len == 0) {
    return CommandInterpreter(nullptr, nullptr) ? kFoundInterpreter : kPathNoInterpreter;
  }
  ShortString p = name;
  int r = ParsePath(p, true);
  if (r < 0) return r;
  if ((r & kPathWildcard) || !(r & kPathName)) return kPathBadName;
  int error = 0;
  ShortString candidate = name;
  int kind = TryName(candidate, &error);
  if (kind != kFoundNothing) {
    name = candidate;
    return kind;
  }
  if (r & (kPathDrive | kPathDirectory)) return kFoundNothing;
  ShortString path_list = GetChildEnv(StrFrom("PATH"));
  int i = 1;
  while (i <= path_list.len) {
    int start = i;
    while (i <= path_list.len && path_list.chars[i - 1] != ';') ++i;
    ShortString dir = StrCopy(path_list, start, i - start);
    ++i;
    if (dir.len == 0) continue;
    if (!IsSlash(dir.chars[dir.len - 1])) StrAppendChar(dir, '\\');
    ShortString c = dir;
    StrAppend(c, name);
    int e = 0;
    kind = TryName(c, &e);
    if (kind != kFoundNothing) {
      name = c;
      return kind;
    }
  }
  return kFoundNothing;
}

bool CommandInterpreter(ShortString* path, ShortString* arguments) {
  if (interpreter_path.len == 0) {
    ShortString spec = GetChildEnv(StrFrom("COMSPEC"));
    int i = 1;
    SkipBlanks(spec, &i);
    int start = i;
    while (i <= spec.len && !IsNameEnd(spec.chars[i - 1])) ++i;
    ShortString p = StrCopy(spec, start, i - start);
    SkipBlanks(spec, &i);
    ShortString args = StrCopy(spec, i, kShortStringMax);
    if (args.len > 0) StrAppendChar(args, ' ');
    int kind = p.len > 0 ? FindProgram(p) : kFoundNothing;
    if (kind != kFoundProgram) {
      StrAssign(p, "COMMAND.COM");
      StrClear(args);
      kind = FindProgram(p);
    }
    if (kind == kFoundProgram) {
      interpreter_path = p;
      interpreter_arguments = args;
    }
  }
  if (interpreter_path.len == 0) return false;
  if (path != nullptr) *path = interpreter_path;
  if (arguments != nullptr) *arguments = interpreter_arguments;
  return true;
}

void PathParserStart() {
  StrClear(interpreter_path);
  StrClear(interpreter_arguments);
}
