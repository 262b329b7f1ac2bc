/*
 * Looks at or restores a program's top-level window from the Windows side. Under Wine a
 * minimised window has no X window to look at or click, so the end-to-end check asks here.
 *
 * Build: x86_64-w64-mingw32-gcc -municode -o win_window.exe win_window.c
 * Run:   wine win_window.exe iconic|zoomed|restore "window title"
 *
 * iconic and zoomed exit with 0 when the window is minimised or maximised, 1 when it is not;
 * restore asks the window to come back the way the taskbar does (WM_SYSCOMMAND SC_RESTORE).
 * Exit code 2: no such window within 10 s, or bad arguments.
 */
#include <windows.h>

#include <wchar.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3) {
        return 2;
    }
    HWND window = NULL;
    for (int attempt = 0; attempt < 100 && !window; ++attempt) {
        window = FindWindowW(NULL, argv[2]);
        if (!window) {
            Sleep(100);
        }
    }
    if (!window) {
        return 2;
    }
    if (wcscmp(argv[1], L"iconic") == 0) {
        return IsIconic(window) ? 0 : 1;
    }
    if (wcscmp(argv[1], L"zoomed") == 0) {
        return IsZoomed(window) ? 0 : 1;
    }
    if (wcscmp(argv[1], L"restore") == 0) {
        return PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0) ? 0 : 1;
    }
    return 2;
}
