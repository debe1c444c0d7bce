/*
 * Hands the command line to kelsum_main and exits with its status.
 */
#include "kelsum.h"

int main(int argc, char** argv) { return kel::kelsum_main(argc, argv); }
