// The check every recording path passes before a file is created: non-empty,
// strictly valid UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF), and ending in a file name (something after the root and the last
// '/' or '\').
#pragma once

namespace lmx {

bool is_strict_utf8(const char* text);
bool names_a_file(const char* path);

}  // namespace lmx
