// The system's file and folder pickers (the common item dialog).
#include <shobjidl.h>

#include "shell/win32/wide_text.h"
#include "shell/win32/win32_shell.h"

namespace zelto::shell {

namespace {

// Calls Release on the held interface when the holder leaves scope. This way every early return in
// pick_paths releases whatever it has obtained so far.
template <typename T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
};

}  // namespace

// Returns an empty vector on failure or cancel. "files" picks several existing files, "folder"
// picks several folders, and any other mode picks one folder to save into.
std::vector<std::string> pick_paths(HWND owner, const std::string& mode) {
    std::vector<std::string> paths;
    Released<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&dialog.p)))) {
        return paths;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.p->GetOptions(&options);
    // FOS_NOCHANGEDIR leaves the process's current directory unchanged. FOS_FORCEFILESYSTEM limits
    // the choices to items that have file-system paths.
    options |= FOS_NOCHANGEDIR | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    if (mode == "files") {
        dialog.p->SetOptions(options | FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST);
        dialog.p->SetTitle(L"Zelto - choose files to send");
    } else if (mode == "folder") {
        dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_ALLOWMULTISELECT);
        dialog.p->SetTitle(L"Zelto - choose folders to send");
        dialog.p->SetOkButtonLabel(L"Send this folder");
    } else {
        dialog.p->SetOptions(options | FOS_PICKFOLDERS);
        dialog.p->SetTitle(L"Zelto - choose where to save");
        dialog.p->SetOkButtonLabel(L"Save here");
    }
    if (FAILED(dialog.p->Show(owner))) return paths;  // canceled, or it could not be shown

    Released<IShellItemArray> items;
    if (FAILED(dialog.p->GetResults(&items.p))) return paths;
    DWORD count = 0;
    items.p->GetCount(&count);
    // Items that fail to load or have no file-system path are skipped, so the result can be
    // shorter than count.
    for (DWORD i = 0; i < count; ++i) {
        Released<IShellItem> item;
        if (FAILED(items.p->GetItemAt(i, &item.p))) continue;
        wchar_t* path = nullptr;
        if (FAILED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path)
            continue;  // no file-system path
        paths.push_back(to_utf8(path));
        // GetDisplayName allocates the string with the COM task allocator, so it is freed here
        // after the conversion.
        CoTaskMemFree(path);
    }
    return paths;
}

}  // namespace zelto::shell
