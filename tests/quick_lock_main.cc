// keltos or kelsum, named by the first argument, with a lock wait of one
// second instead of a minute.
#include <cstring>

#include "kelsum.h"
#include "keltos.h"
#include "platform.h"

int main(int argc, char** argv) {
  kel::lock_wait_seconds = 1;
  if (argc > 1 && strcmp(argv[1], "kelsum") == 0)
    return kel::kelsum_main(argc - 1, argv + 1);
  return kel::keltos_main(argc - 1, argv + 1);
}
