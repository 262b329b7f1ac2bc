# The folder of the prebuilt Qt for Windows and of the MinGW-w64 toolchain file it was built with
# (docs/WINDOWS.md): the cache variable TIKLOR_WINDOWS_DIR, by default ../shared/windows, the
# folder shared/windows beside the repository. This is the one place that names the folder: the
# "windows" preset's toolchain (tools/windows-toolchain.cmake) and the Linux test build
# (tests/CMakeLists.txt) include this file, and the test build hands the folder to
# tools/windows.sh and tests/wine_test.py. Run as a script (cmake -P), it prints the folder.
cmake_path(SET tiklor_windows_default NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../../shared/windows")
set(TIKLOR_WINDOWS_DIR "${tiklor_windows_default}" CACHE PATH
    "Folder of the prebuilt Qt for Windows and its MinGW-w64 toolchain file (../shared/windows)")
if(CMAKE_SCRIPT_MODE_FILE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${TIKLOR_WINDOWS_DIR}")
endif()
