/*
 * Hands control to kelday_main, whose result, kWaiting or kLate included, becomes the process's
 * exit status.
 */
#include "kelday.h"

int main(int argc, char** argv) { return kel::day::kelday_main(argc, argv); }
