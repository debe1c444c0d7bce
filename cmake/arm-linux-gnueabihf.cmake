# Cross-builds the tools for 32-bit ARM Linux with hardware floating point
# (Raspberry Pi OS on the older boards).
set(KEL_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
