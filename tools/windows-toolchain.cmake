# The toolchain of the "windows" preset: the MinGW-w64 toolchain file beside the prebuilt Qt for
# Windows, in the folder TIKLOR_WINDOWS_DIR (tools/windows-qt.cmake).
if(NOT DEFINED TIKLOR_WINDOWS_DIR)
    include(${CMAKE_CURRENT_LIST_DIR}/windows-qt.cmake)
endif()
# The compiler checks build projects of their own, which see only the variables listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TIKLOR_WINDOWS_DIR)
include(${TIKLOR_WINDOWS_DIR}/mingw-w64-x86_64.cmake)
