/*
 * Looks at and works a program's top-level windows from the Windows side. Under Wine a hidden
 * or minimised window has no X window to look at or click, and the window that holds the
 * program's taskbar button is never shown at all, so the end-to-end check asks here.
 *
 * Build: x86_64-w64-mingw32-gcc -municode -o win_window.exe win_window.c
 * Run:   wine win_window.exe <command> "window title" ["other window title"]
 *
 * Questions; exit code 0 for yes, 1 for no:
 *   iconic, zoomed, visible  the window is minimised, maximised, shown
 *   foreground               it is the foreground window
 *   minimize-box             its title bar has a minimise box
 *   no-size                  its outer rectangle is empty
 *   owned-by OTHER           the window titled OTHER owns it
 * Requests, as the taskbar makes them; exit code 0 when delivered:
 *   minimize, restore, close      WM_SYSCOMMAND with SC_MINIMIZE, SC_RESTORE, SC_CLOSE
 *   show-minimized, show-restored ShowWindowAsync with SW_MINIMIZE, SW_RESTORE: minimising and
 *                                 restoring without a system command
 * info prints the window's title, class, styles, owner and rectangle.
 * Exit code 2: no such window within 10 s, or bad arguments.
 *
 * Run:   wine win_window.exe monitors
 * prints the monitors as Windows sees them: first "monitors N" (SM_CMONITORS), then one line
 * "monitor L,T-R,B work L,T-R,B" per monitor, "primary" added to the primary's; last, "primary
 * work L,T-R,B": the work area of MonitorFromPoint(0, 0, MONITOR_DEFAULTTOPRIMARY).
 */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static HWND find_window(const wchar_t *title)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        HWND window = FindWindowW(NULL, title);
        if (window) {
            return window;
        }
        Sleep(100);
    }
    return NULL;
}

static BOOL CALLBACK print_monitor(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data)
{
    (void)dc;
    (void)rect;
    (void)data;
    MONITORINFO info = {.cbSize = sizeof info};
    if (GetMonitorInfoW(monitor, &info)) {
        printf("monitor %ld,%ld-%ld,%ld work %ld,%ld-%ld,%ld%s\n", info.rcMonitor.left,
               info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom,
               info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom,
               (info.dwFlags & MONITORINFOF_PRIMARY) ? " primary" : "");
    }
    return TRUE;
}

static int print_monitors(void)
{
    printf("monitors %d\n", GetSystemMetrics(SM_CMONITORS));
    if (!EnumDisplayMonitors(NULL, NULL, print_monitor, 0)) {
        return 1;
    }
    const POINT origin = {0, 0};
    MONITORINFO info = {.cbSize = sizeof info};
    if (!GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &info)) {
        return 1;
    }
    printf("primary work %ld,%ld-%ld,%ld\n", info.rcWork.left, info.rcWork.top,
           info.rcWork.right, info.rcWork.bottom);
    return 0;
}

static int system_command(HWND window, WPARAM command)
{
    return PostMessageW(window, WM_SYSCOMMAND, command, 0) ? 0 : 1;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 2 && wcscmp(argv[1], L"monitors") == 0) {
        return print_monitors();
    }
    if (argc < 3) {
        return 2;
    }
    const wchar_t *command = argv[1];
    HWND window = find_window(argv[2]);
    if (!window) {
        return 2;
    }
    LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    if (wcscmp(command, L"iconic") == 0) {
        return IsIconic(window) ? 0 : 1;
    }
    if (wcscmp(command, L"zoomed") == 0) {
        return IsZoomed(window) ? 0 : 1;
    }
    if (wcscmp(command, L"visible") == 0) {
        return IsWindowVisible(window) ? 0 : 1;
    }
    if (wcscmp(command, L"foreground") == 0) {
        return GetForegroundWindow() == window ? 0 : 1;
    }
    if (wcscmp(command, L"minimize-box") == 0) {
        return (style & WS_MINIMIZEBOX) ? 0 : 1;
    }
    if (wcscmp(command, L"no-size") == 0) {
        RECT rect;
        return GetWindowRect(window, &rect) && IsRectEmpty(&rect) ? 0 : 1;
    }
    if (wcscmp(command, L"owned-by") == 0 && argc == 4) {
        HWND owner = find_window(argv[3]);
        return owner && GetWindow(window, GW_OWNER) == owner ? 0 : 1;
    }
    if (wcscmp(command, L"minimize") == 0) {
        return system_command(window, SC_MINIMIZE);
    }
    if (wcscmp(command, L"restore") == 0) {
        return system_command(window, SC_RESTORE);
    }
    if (wcscmp(command, L"close") == 0) {
        return system_command(window, SC_CLOSE);
    }
    if (wcscmp(command, L"show-minimized") == 0) {
        return ShowWindowAsync(window, SW_MINIMIZE) ? 0 : 1;
    }
    if (wcscmp(command, L"show-restored") == 0) {
        return ShowWindowAsync(window, SW_RESTORE) ? 0 : 1;
    }
    if (wcscmp(command, L"info") == 0) {
        wchar_t title[256] = L"";
        GetWindowTextW(window, title, 256);
        wchar_t class_name[256] = L"";
        GetClassNameW(window, class_name, 256);
        RECT rect = {0};
        GetWindowRect(window, &rect);
        printf("title \"%ls\", class %ls, style 0x%08lx, extended style 0x%08lx, owner %p, "
               "rectangle %ld,%ld-%ld,%ld\n",
               title, class_name, (unsigned long)style,
               (unsigned long)GetWindowLongPtrW(window, GWL_EXSTYLE),
               (void *)GetWindow(window, GW_OWNER), rect.left, rect.top, rect.right,
               rect.bottom);
        return 0;
    }
    return 2;
}
