/*
 * Passes the command line to keltos_main, whose result becomes the exit status.
 */
#include "keltos.h"

int main(int argc, char** argv) { return kel::keltos_main(argc, argv); }
