// Looks at and acts on the windows of a running Zelto from inside the same
// wine desktop, for the shell tests: what a user would see (titles, sizes,
// dialog texts and buttons) and what a user would do (close, press a button,
// start a second copy). One command per run; prints its findings on one line
// and exits 0, or 1 when what it waits for does not appear.
//
//   shell_probe window CLASS [ms]        wait for a top-level window of CLASS:
//                                        "left top width height visible iconic title"
//   shell_probe shrink CLASS             ask for 200 x 200; prints the size it got
//   shell_probe close CLASS              post WM_CLOSE
//   shell_probe minimize CLASS           minimize the window
//   shell_probe dialog TITLE [ms]        wait for a visible dialog titled TITLE:
//                                        its child texts, "|"-separated
//   shell_probe press TITLE BUTTON [ms]  click the button labelled BUTTON in that window
//   shell_probe type TITLE TEXT [ms]     put TEXT in the first edit box of that window
//   shell_probe gone TITLE [ms]          wait until no visible window has that title
//   shell_probe resize CLASS W H         ask for W x H
//   shell_probe foreground               the class of the foreground window
//   shell_probe workarea                 "left top width height" of the primary work area
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring wide(const char* s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    return w;
}

std::string narrow(const std::wstring& w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring text_of(HWND window) {
    wchar_t buf[1024] = L"";
    GetWindowTextW(window, buf, 1024);
    return buf;
}

// A button's label without its mnemonic ampersand.
std::wstring plain(std::wstring s) {
    std::wstring out;
    for (wchar_t c : s) {
        if (c != L'&') out += c;
    }
    return out;
}

struct Find {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK find_titled(HWND window, LPARAM param) {
    auto* find = reinterpret_cast<Find*>(param);
    wchar_t cls[64] = L"";
    GetClassNameW(window, cls, 64);
    // Dialogs only: message boxes and the common item dialogs.
    if (IsWindowVisible(window) && lstrcmpW(cls, L"#32770") == 0 && text_of(window) == find->title) {
        find->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND wait_for(int ms, HWND (*look)(const std::wstring&), const std::wstring& key) {
    for (int waited = 0;; waited += 100) {
        if (HWND w = look(key)) return w;
        if (waited >= ms) return nullptr;
        Sleep(100);
    }
}

HWND by_class(const std::wstring& cls) { return FindWindowW(cls.c_str(), nullptr); }

HWND by_title(const std::wstring& title) {
    Find find{title};
    EnumWindows(find_titled, reinterpret_cast<LPARAM>(&find));
    return find.found;
}

BOOL CALLBACK list_child(HWND child, LPARAM param) {
    auto* out = reinterpret_cast<std::wstring*>(param);
    if (!IsWindowVisible(child)) return TRUE;
    const std::wstring text = plain(text_of(child));
    if (text.empty()) return TRUE;
    if (!out->empty()) *out += L"|";
    *out += text;
    return TRUE;
}

struct Press {
    std::wstring label;
    HWND button = nullptr;
};

BOOL CALLBACK find_edit(HWND child, LPARAM param) {
    wchar_t cls[64] = L"";
    GetClassNameW(child, cls, 64);
    if (lstrcmpiW(cls, L"Edit") == 0 && IsWindowVisible(child)) {
        *reinterpret_cast<HWND*>(param) = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK find_button(HWND child, LPARAM param) {
    auto* press = reinterpret_cast<Press*>(param);
    wchar_t cls[64] = L"";
    GetClassNameW(child, cls, 64);
    if (lstrcmpiW(cls, L"Button") == 0 && IsWindowVisible(child) && plain(text_of(child)) == press->label) {
        press->button = child;
        return FALSE;
    }
    return TRUE;
}

int timeout(int argc, char** argv, int index) { return argc > index ? std::atoi(argv[index]) : 10000; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "foreground") {
        wchar_t cls[256] = L"";
        GetClassNameW(GetForegroundWindow(), cls, 256);
        std::printf("%s\n", narrow(cls).c_str());
        return 0;
    }
    if (command == "workarea") {
        RECT r{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
        std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        return 0;
    }
    if (argc < 3) return 2;
    const std::wstring key = wide(argv[2]);
    if (command == "window") {
        HWND w = wait_for(timeout(argc, argv, 3), by_class, key);
        if (!w) return 1;
        RECT r{};
        GetWindowRect(w, &r);
        std::printf("%ld %ld %ld %ld %d %d %s\n", r.left, r.top, r.right - r.left, r.bottom - r.top,
                    IsWindowVisible(w) ? 1 : 0, IsIconic(w) ? 1 : 0, narrow(text_of(w)).c_str());
        return 0;
    }
    if (command == "shrink") {
        HWND w = by_class(key);
        if (!w) return 1;
        SetWindowPos(w, nullptr, 0, 0, 200, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT r{};
        GetWindowRect(w, &r);
        std::printf("%ld %ld\n", r.right - r.left, r.bottom - r.top);
        return 0;
    }
    if (command == "resize") {
        HWND w = by_class(key);
        if (!w || argc < 5) return 1;
        SetWindowPos(w, nullptr, 0, 0, std::atoi(argv[3]), std::atoi(argv[4]),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    if (command == "close") {
        HWND w = by_class(key);
        return w && PostMessageW(w, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (command == "minimize") {
        HWND w = by_class(key);
        return w && ShowWindow(w, SW_MINIMIZE) >= 0 ? 0 : 1;
    }
    if (command == "dialog") {
        HWND w = wait_for(timeout(argc, argv, 3), by_title, key);
        if (!w) return 1;
        std::wstring texts;
        EnumChildWindows(w, list_child, reinterpret_cast<LPARAM>(&texts));
        std::printf("%s\n", narrow(texts).c_str());
        return 0;
    }
    if (command == "press") {
        if (argc < 4) return 2;
        HWND w = wait_for(timeout(argc, argv, 4), by_title, key);
        if (!w) return 1;
        Press press{wide(argv[3])};
        EnumChildWindows(w, find_button, reinterpret_cast<LPARAM>(&press));
        if (!press.button) return 1;
        PostMessageW(press.button, BM_CLICK, 0, 0);
        return 0;
    }
    if (command == "type") {
        if (argc < 4) return 2;
        HWND w = wait_for(timeout(argc, argv, 4), by_title, key);
        if (!w) return 1;
        HWND edit = nullptr;
        EnumChildWindows(w, find_edit, reinterpret_cast<LPARAM>(&edit));
        if (!edit) return 1;
        const std::wstring text = wide(argv[3]);
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        return 0;
    }
    if (command == "gone") {
        const int ms = timeout(argc, argv, 3);
        for (int waited = 0; by_title(key); waited += 100) {
            if (waited >= ms) return 1;
            Sleep(100);
        }
        return 0;
    }
    return 2;
}
