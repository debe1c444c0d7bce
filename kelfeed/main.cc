/*
 * Passes the process's arguments unchanged to kelfeed_main, whose result becomes the exit status.
 */
#include "kelfeed.h"

int main(int argc, char** argv) { return kel::feed::kelfeed_main(argc, argv); }
