#include "shell/win32/webview2_loader.h"

#include "shell/win32/wide_text.h"

namespace zelto::shell {

namespace {

// The Evergreen runtime's product id in the updater's registration
// (documented for detecting an installed runtime). "pv" under Clients holds
// its version; "EBWebView" under ClientState the folder of that version.
constexpr wchar_t kRuntimeGuid[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kClientsKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\";
constexpr wchar_t kClientStateKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr wchar_t kClientLibrary[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr wchar_t kLoaderLibrary[] = L"WebView2Loader.dll";
constexpr int kRuntimeKindInstalled = 0;
constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

std::wstring registry_text(HKEY root, const std::wstring& key, const wchar_t* value) {
    // The updater is a 32-bit program: a machine-wide registration sits in
    // the 32-bit view (WOW6432Node) on 64-bit Windows.
    DWORD type = 0;
    DWORD size = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
    if (RegGetValueW(root, key.c_str(), value, flags, &type, nullptr, &size) != ERROR_SUCCESS || size < 2)
        return {};
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, key.c_str(), value, flags, &type, text.data(), &size) != ERROR_SUCCESS) return {};
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

// The installed runtime's client library, machine-wide first, then this
// user's; empty when neither registration names a usable version.
std::wstring installed_client_library() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const std::wstring version = registry_text(root, std::wstring(kClientsKey) + kRuntimeGuid, L"pv");
        if (version.empty() || version == L"0.0.0.0") continue;  // "0.0.0.0": uninstalled
        std::wstring folder = registry_text(root, std::wstring(kClientStateKey) + kRuntimeGuid, L"EBWebView");
        if (folder.empty()) continue;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        const std::wstring library = folder + kClientLibrary;
        if (GetFileAttributesW(library.c_str()) != INVALID_FILE_ATTRIBUTES) return library;
    }
    return {};
}

std::wstring beside_program(const wchar_t* name) {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    if (n == 0 || n >= std::size(path)) return {};
    std::wstring folder(path, n);
    const size_t slash = folder.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    return folder.substr(0, slash + 1) + name;
}

}  // namespace

HRESULT create_webview2_environment(
    const std::wstring& user_data_folder,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler, std::string& how) {
    // Both libraries stay loaded for the process's life: the environment's
    // objects live in them.
    const std::wstring loader_path = beside_program(kLoaderLibrary);
    if (!loader_path.empty() && GetFileAttributesW(loader_path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (HMODULE loader = LoadLibraryW(loader_path.c_str())) {
            auto create = reinterpret_cast<webview2::CreateEnvironmentWithOptionsFn>(
                reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
            if (create) {
                how = "WebView2Loader.dll beside the program";
                return create(nullptr, user_data_folder.c_str(), nullptr, handler);
            }
            FreeLibrary(loader);
        }
    }
    const std::wstring client_path = installed_client_library();
    if (client_path.empty()) {
        how = "no WebView2 runtime installed";
        return kNoRuntime;
    }
    how = "runtime " + to_utf8(client_path.c_str());
    HMODULE client = LoadLibraryW(client_path.c_str());
    if (!client) return HRESULT_FROM_WIN32(GetLastError());
    auto create = reinterpret_cast<webview2::CreateEnvironmentInternalFn>(
        reinterpret_cast<void*>(GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!create) {
        FreeLibrary(client);
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    return create(true, kRuntimeKindInstalled, user_data_folder.c_str(), nullptr, handler);
}

}  // namespace zelto::shell
