/*
 * Creates a WebView2 browser in a window and passes navigation, size and focus on to it. The
 * runtime answers asynchronously: the environment's handler asks for the controller, whose handler
 * marks the shared Creation as finished, while wait() pumps the thread's messages so that these
 * answers can arrive. create() then takes the results over and sets the view up. A failure at any
 * step gives null, and the destructor undoes what was reached so far, COM last.
 */
#include "app/win32/webview_browser.hpp"

#include <chrono>
#include <functional>
#include <utility>

#include "app/win32/webview_runtime.hpp"
#include "base/win32.hpp"

namespace zarnik::app::win32 {

namespace {

using namespace webview2;
using Microsoft::WRL::ComPtr;

// What the runtime's answers leave for the creator, which may have stopped waiting.
struct Creation {
  // Set after a failure too; whether there is a controller tells the outcome.
  bool finished = false;
  bool abandoned = false;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
};

// A completion handler over a function.
template <class Interface, class Result>
class Completion final : public Counted<Interface> {
 public:
  using Done = std::function<void(HRESULT, Result*)>;

  // Counted from the pointer made here.
  static ComPtr<Interface> make(const IID& iid, Done done) {
    // The count starts at 0 and ComPtr adds the first reference.
    return ComPtr<Interface>(new Completion(iid, std::move(done)));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != iid_) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // The pointer handed out is a reference of its own, which the receiver releases.
    this->AddRef();
    *out = static_cast<Interface*>(this);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Result* value) override {
    done_(result, value);
    return S_OK;
  }

 private:
  Completion(const IID& iid, Done done) : iid_(iid), done_(std::move(done)) {}
  // Private, as the object ends through Release() in the base, never by a direct delete.
  ~Completion() override = default;

  const IID iid_;
  const Done done_;
};

using EnvironmentDone = Completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   ICoreWebView2Environment>;
using ControllerDone =
    Completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>;

// The runtime's library stays loaded for the run once its entry point was called: a creation
// given up on may still call back into it.
CreateEnvironment load(const std::wstring& library) {
  // The flag makes the library's own dependencies be looked for in its folder first; it needs a
  // full path.
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return nullptr;
  auto* entry = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, kCreateEnvironment)));
  // Nothing in the library has run yet, so it can still be unloaded.
  if (!entry) FreeLibrary(module);
  return entry;
}

ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controllerDone(
    std::shared_ptr<Creation> creation) {
  return ControllerDone::make(kControllerCompletedHandler,
                              [creation](HRESULT result, ICoreWebView2Controller* made) {
                                if (creation->abandoned) {
                                  // The creator has already given up, so nobody else would close
                                  // this late controller.
                                  if (made) made->Close();
                                  return;
                                }
                                // The assignment adds a reference, which keeps the controller
                                // beyond this call.
                                if (SUCCEEDED(result)) creation->controller = made;
                                creation->finished = true;
                              });
}

ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> environmentDone(
    std::shared_ptr<Creation> creation, HWND window) {
  return EnvironmentDone::make(
      kEnvironmentCompletedHandler,
      [creation, window](HRESULT result, ICoreWebView2Environment* made) {
        if (creation->abandoned) return;
        if (FAILED(result) || !made) {
          creation->finished = true;
          return;
        }
        creation->environment = made;
        // If the request itself fails, no answer will follow; finishing here spares the creator
        // the rest of the wait.
        if (FAILED(made->CreateCoreWebView2Controller(window, controllerDone(creation).Get()))) {
          creation->finished = true;
        }
      });
}

// The runtime answers through the thread's messages, which run here until it has answered or
// the patience is spent.
bool wait(const Creation& creation, std::chrono::milliseconds patience) {
  // One deadline for both answers: of 10 seconds, an environment that takes 4 leaves 6 for the
  // controller.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!creation.finished) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond is cut to 0 and counts as spent.
    if (left.count() <= 0) return false;
    // MWMO_INPUTAVAILABLE also wakes for messages that were seen earlier but are still in the
    // queue.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG msg;
    // Checked before each message, so that those after the answer are left to the thread's normal
    // loop.
    while (!creation.finished && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The quit message was just removed from the queue; it is posted again for the outer loop,
        // and the creation counts as failed.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<Browser> Browser::create(HWND window, const BrowserRuntime& runtime,
                                         const WindowOptions& options) {
  const std::wstring library = findRuntime(runtime.folders);
  if (library.empty()) return nullptr;
  std::unique_ptr<Browser> browser(new Browser);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return nullptr;
  // Set only after success, since each successful CoInitializeEx needs exactly one CoUninitialize.
  browser->apartment_ = true;
  const CreateEnvironment entry = load(library);
  if (!entry) return nullptr;

  const auto creation = std::make_shared<Creation>();
  const std::wstring dataFolder = base::win::widen(options.dataFolder);
  const HRESULT started =
      entry(true, kInstalledRuntime, dataFolder.empty() ? nullptr : dataFolder.c_str(), nullptr,
            environmentDone(creation, window).Get());
  if (FAILED(started)) return nullptr;
  if (!wait(*creation, runtime.patience)) {
    creation->abandoned = true;
    // A handler may still hold the Creation, so the environment is released here, before the
    // browser's destructor leaves COM.
    creation->environment.Reset();
    return nullptr;
  }

  browser->environment_ = std::move(creation->environment);
  browser->controller_ = std::move(creation->controller);
  // Finished without a controller means that one of the two steps failed.
  if (!browser->controller_) return nullptr;
  if (FAILED(browser->controller_->get_CoreWebView2(browser->view_.GetAddressOf())) ||
      !browser->view_) {
    return nullptr;
  }
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(browser->view_->get_Settings(settings.GetAddressOf())) || !settings ||
      FAILED(settings->put_AreDevToolsEnabled(options.devtools))) {
    return nullptr;
  }
  browser->fit(window);
  return browser;
}

// The order matters: the references go before CoUninitialize, and the controller is closed before
// its own is dropped.
Browser::~Browser() {
  view_.Reset();
  if (controller_) controller_->Close();
  controller_.Reset();
  environment_.Reset();
  if (apartment_) CoUninitialize();
}

void Browser::navigate(const std::string& url) {
  // create() hands out only browsers with a view and a controller, so the methods below do not
  // test for them.
  view_->Navigate(base::win::widen(url).c_str());
}

void Browser::fit(HWND window) {
  RECT bounds;
  // If the size cannot be read, the browser keeps its old bounds.
  if (GetClientRect(window, &bounds)) controller_->put_Bounds(bounds);
}

void Browser::focus() {
  controller_->MoveFocus(kMoveFocusProgrammatic);
}

void Browser::moved() {
  controller_->NotifyParentWindowPositionChanged();
}

}  // namespace zarnik::app::win32
