/*
 * Turns text into DOS pieces and writes them to a stdio stream, whose sticky error flag stops all
 * later console output.
 */
#include "console.h"

#include "text.h"

namespace kel {

bool put_text(FILE* f, std::string_view text) {
  return each_dos_piece(text, [f](const char* p, size_t n) {
           return fwrite(p, 1, n, f) == n;
         }) &&
         !ferror(f);
}

bool put_console(std::string_view text) { return !ferror(stdout) && put_text(stdout, text); }

bool flush_console() { return !ferror(stdout) && fflush(stdout) == 0 && !ferror(stdout); }

}  // namespace kel
