// Prints the report stamp of a few moments, so that builds for other systems
// can be compared with the native one: 64-bit time shows in the years after
// 2038, and the console's line ends in the bytes.
#include <cstdio>

#include "console.h"
#include "keltos.h"
#include "platform.h"

int main() {
  kel::binary_stdout();
  const long long moments[] = {0, 699786303, 2147483647, 2147483648LL, 4102444800LL};
  for (long long t : moments) kel::put_text(stdout, kel::format_stamp(t));
  return fflush(stdout) == 0 ? 0 : 1;
}
