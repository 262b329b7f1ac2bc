#include "TaskbarButton.h"

#include "ApplicationTitle.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>

#include <windows.h>

namespace {

constexpr wchar_t ClassName[] = L"TiklorApplication";

HICON programIcon(int size)
{
    // The icon resource that tiklor.rc embeds; shared icons belong to the system.
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"IDI_ICON1", IMAGE_ICON,
                                         size, size, LR_DEFAULTCOLOR | LR_SHARED));
}

// The application window: it holds the taskbar button, owns the main window and hides and
// shows the main window as the application is minimised and restored.
class ApplicationWindow : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit ApplicationWindow(QWidget &mainWindow);
    ~ApplicationWindow() override;

    bool isValid() const { return m_handle != nullptr; }
    void show();

    bool nativeEventFilter(const QByteArray &eventType, void *message,
                           qintptr *result) override;

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void putAway();
    void bringBack();
    void passActivation();
    void activateShown();

    QWidget &m_main;
    HWND m_mainHandle;
    HWND m_handle = nullptr;
    // The main window is hidden because the application is minimised.
    bool m_away = false;
};

ApplicationWindow::ApplicationWindow(QWidget &mainWindow)
    : QObject(&mainWindow), m_main(mainWindow),
      m_mainHandle(reinterpret_cast<HWND>(mainWindow.winId()))
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = programIcon(GetSystemMetrics(SM_CXICON));
    windowClass.hIconSm = programIcon(GetSystemMetrics(SM_CXSMICON));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = ClassName;
    if (RegisterClassExW(&windowClass) == 0) {
        return;
    }
    const QString title = applicationTitle(QCoreApplication::applicationFilePath());
    // No size, in the middle of the screen: nothing of it is ever seen, and the system's
    // minimise and restore animations leave from and come back to the middle.
    m_handle = CreateWindowExW(
        0, ClassName, reinterpret_cast<const wchar_t *>(title.utf16()),
        WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
        GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr,
        nullptr, instance, this);
    if (!m_handle) {
        UnregisterClassW(ClassName, instance);
        return;
    }
    // An owned window gets no taskbar button of its own.
    SetWindowLongPtrW(m_mainHandle, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_handle));
    QCoreApplication::instance()->installNativeEventFilter(this);
}

ApplicationWindow::~ApplicationWindow()
{
    if (!m_handle) {
        return;
    }
    QCoreApplication::instance()->removeNativeEventFilter(this);
    // Destroying an owner destroys the windows it owns, and Qt destroys the main window itself
    // right after this.
    if (IsWindow(m_mainHandle)) {
        SetWindowLongPtrW(m_mainHandle, GWLP_HWNDPARENT, 0);
    }
    SetWindowLongPtrW(m_handle, GWLP_USERDATA, 0);
    DestroyWindow(m_handle);
    UnregisterClassW(ClassName, GetModuleHandleW(nullptr));
}

void ApplicationWindow::show()
{
    if (m_main.windowState() & Qt::WindowMinimized) {
        // Started minimised: only the button shows, and the main window first appears when
        // the user restores the application.
        m_away = true;
        ShowWindow(m_handle, SW_SHOWMINNOACTIVE);
        return;
    }
    ShowWindow(m_handle, SW_SHOWNOACTIVATE);
    m_main.show();
}

LRESULT CALLBACK ApplicationWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam,
                                               LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto *creation = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto *self = reinterpret_cast<ApplicationWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) {
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return self->handle(hwnd, message, wParam, lParam);
}

LRESULT ApplicationWindow::handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SYSCOMMAND:
        // A click on the taskbar button and the button's menu arrive here.
        switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
            // The window leaves first, so that the animation shows the program going away.
            putAway();
            ShowWindow(hwnd, SW_MINIMIZE);
            return 0;
        case SC_RESTORE:
            if (IsIconic(hwnd)) {
                ShowWindow(hwnd, SW_RESTORE);
                bringBack();
                return 0;
            }
            break;
        default:
            break;
        }
        break;
    case WM_SIZE:
        // Win+M and the shell's other commands minimise and restore without a system command.
        if (wParam == SIZE_MINIMIZED) {
            putAway();
        } else if (wParam == SIZE_RESTORED) {
            bringBack();
        }
        return 0;
    case WM_ACTIVATE: {
        const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
        if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) {
            passActivation();
        }
        return result;
    }
    case WM_CLOSE:
        // The button's "Close window" ends the program as the main window's close box does.
        // Qt ends its event loop only when a visible window closes, and the main window is
        // hidden while the application is minimised.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_main.close()) {
                    QCoreApplication::quit();
                }
            },
            Qt::QueuedConnection);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool ApplicationWindow::nativeEventFilter(const QByteArray &eventType, void *message,
                                          qintptr *result)
{
    if (eventType != "windows_generic_MSG") {
        return false;
    }
    const auto *msg = static_cast<const MSG *>(message);
    if (msg->hwnd != m_mainHandle) {
        return false;
    }
    switch (msg->message) {
    case WM_SHOWWINDOW:
        // Qt hands a window without a Qt transient parent back to the desktop each time it
        // shows it, which would give the window a taskbar button of its own; it is owned again
        // here, before it appears.
        if (msg->wParam && GetWindow(m_mainHandle, GW_OWNER) != m_handle) {
            SetWindowLongPtrW(m_mainHandle, GWLP_HWNDPARENT,
                              reinterpret_cast<LONG_PTR>(m_handle));
        }
        return false;
    case WM_SYSCOMMAND: {
        // Asked of the window, minimising and restoring are the application's business, so
        // that the button and the window never disagree.
        const WPARAM command = msg->wParam & 0xFFF0;
        if (command == SC_MINIMIZE || (command == SC_RESTORE && m_away)) {
            PostMessageW(m_handle, WM_SYSCOMMAND, command, 0);
            *result = 0;
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

void ApplicationWindow::putAway()
{
    if (m_away) {
        return;
    }
    m_away = true;
    // A box the window shows (an error) goes with it and comes back with it; Qt still counts
    // it as shown, so its modal loop goes on.
    ShowOwnedPopups(m_mainHandle, FALSE);
    // Hidden first, so that Qt records the state without minimising the window itself: an
    // owned window minimised on its own would sit on the desktop as a small title bar.
    m_main.hide();
    m_main.setWindowState(m_main.windowState() | Qt::WindowMinimized);
}

void ApplicationWindow::bringBack()
{
    if (!m_away) {
        return;
    }
    m_away = false;
    // The window comes back as it left, maximised or not. Its show event sees a window that
    // is no longer minimised, as on a restore of an ordinary window.
    m_main.setWindowState(m_main.windowState() & ~Qt::WindowMinimized);
    m_main.show();
    ShowOwnedPopups(m_mainHandle, TRUE);
    m_main.raise();
    activateShown();
}

void ApplicationWindow::passActivation()
{
    // The application window is never seen: whatever activates it (Alt+Tab, a click on the
    // button of a program in the background) means the main window, or the box it shows.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_away && m_main.isVisible()) {
                activateShown();
            }
        },
        Qt::QueuedConnection);
}

void ApplicationWindow::activateShown()
{
    // While a box is up, the window waits for it: the box gets the focus.
    QWidget *modal = QApplication::activeModalWidget();
    (modal ? modal : &m_main)->activateWindow();
}

} // namespace

void showOnTaskbar(QWidget &mainWindow)
{
    auto *application = new ApplicationWindow(mainWindow);
    if (!application->isValid()) {
        // Without its own window the program still runs, with the window's own button.
        delete application;
        mainWindow.show();
        return;
    }
    application->show();
}
