// Starting the WebView2 runtime without Microsoft's SDK: a WebView2Loader.dll
// beside the program when there is one, else the installed Evergreen
// runtime found through its registration, whose client library is asked for
// the environment directly.
#pragma once

#include <string>

#include "shell/win32/webview2.h"

namespace zelto::shell {

// Starts creating a WebView2 environment for `user_data_folder`; `handler`
// is called on this thread's message loop when it is ready or failed. The
// result is the entry's HRESULT (negative: nothing will call `handler`).
// `how` says which library answered, for the log.
HRESULT create_webview2_environment(
    const std::wstring& user_data_folder,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler, std::string& how);

}  // namespace zelto::shell
