/*
 * Hands text to stdio piece by piece; as a buffered write may fail only later, put_text and
 * flush_console also test the stream's error flag.
 */
#include "console.h"

#include "run.h"
#include "text.h"

namespace kel {

bool put_text(FILE* f, std::string_view text) {
  return each_dos_piece(text, [f](const char* p, size_t n) {
           return fwrite(p, 1, n, f) == n;
         }) &&
         !ferror(f);
}

void put_console(std::string_view text) {
  if (!put_text(stdout, text)) fail_console();
}

void flush_console() {
  if (fflush(stdout) != 0 || ferror(stdout)) fail_console();
}

}  // namespace kel
