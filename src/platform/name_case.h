// Names as the file system compares them, so that names it would take for
// one file are known before any is written.
#pragma once

#include <cstddef>

// The name as the file system may compare names, so that two names it
// may take for one give one text. On Windows every letter in one case, by
// the system's own upper-casing of the UTF-16 name (utf8 says the text is
// UTF-8, else it is in the system's code page); the result is UTF-8. On
// Linux each component that is valid UTF-8 upper-cased, then fully
// case-folded and decomposed (NFD), as the most permissive file systems
// there compare names; any other component with its ASCII letters made
// small. False when it does not fit in outSize bytes.
bool FoldNameCase(const char* name, bool utf8, char* out, size_t outSize);

// Whether a file system that reads UTF-8 leniently (exfat-fuse decodes
// overlong forms and lone surrogates, as FoldNameCase does on Linux)
// would read some component of the name as ".", "..", a separator or a
// NUL, or a lone surrogate, which it can't store: such a name is no plain
// name there. Never on Windows, whose names are converted strictly.
bool ReadsAsUnsafeName(const char* name);
