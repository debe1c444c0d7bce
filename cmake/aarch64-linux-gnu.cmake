# Cross-builds the tools for 64-bit ARM Linux (a Raspberry Pi 4 or 5).
set(KEL_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
