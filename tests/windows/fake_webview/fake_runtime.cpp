// A fake WebView2 runtime library: the runtime's entry point and the few objects the window
// uses, answering through the calling thread's messages as the real runtime does.
#include <deque>
#include <functional>
#include <string>

#include "app/win32/webview_com.hpp"
#include "fake_runtime.hpp"

using namespace zarnik::app::win32::webview2;
using namespace zarnik::testing::fake_webview;

namespace {

// Read when a call arrives, not when its answer is delivered, so a change made in between does not
// alter an answer already on its way.
Behaviour behaviour = Behaviour::succeed;
// In devtools, -1 means the switch was never set; 0 and 1 are the values it was set to.
Record record{.devtools = -1};
std::deque<std::function<void()>> later;

// Timers repeat until killed, so this one is stopped first. One tick empties the whole queue in
// order, including work added by the functions it runs; a later tick may then find nothing. Each
// function leaves the queue before it is called, so it may post more work or run a nested message
// loop without being run twice.
void CALLBACK answer(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  while (!later.empty()) {
    auto fn = std::move(later.front());
    later.pop_front();
    fn();
  }
}

// Runs `fn` from the thread's message loop, after the call that asked for it has returned.
void post(std::function<void()> fn) {
  later.push_back(std::move(fn));
  // With no window the system makes a new timer and passes its id to the callback. The callback
  // runs only when this thread dispatches messages, so a caller that never pumps them gets no
  // answer.
  SetTimer(nullptr, 0, 0, answer);
}

void copy(const wchar_t* text, wchar_t* to, size_t room) {
  // Takes null as empty text and cuts long text: a room of 4 turns "abcdef" into "abc".
  // std::wstring::copy writes no terminator, so the end of the text comes from the zeroes of a
  // fresh record.
  std::wstring(text ? text : L"").copy(to, room - 1);
}

// Counts the objects alive, for the tests to see that every reference was released.
template <class Interface>
class Object : public Counted<Interface> {
 public:
  Object() { ++record.live; }
  ~Object() override { --record.live; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
};

// A new object with the one reference its receiver takes.
template <class T>
T* made() {
  T* object = new T;
  object->AddRef();
  return object;
}

// Only the developer tools switch works; the other settings answer E_NOTIMPL. Its state lives in
// the shared record, not in the object, so separate Settings objects agree and the value can be
// read after they are gone.
class Settings final : public Object<ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) override {
    *enabled = record.devtools == 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
    // Folds any nonzero BOOL to 1, which the getter compares against.
    record.devtools = enabled ? 1 : 0;
    return S_OK;
  }
};

class WebView final : public Object<ICoreWebView2> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = made<Settings>();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // Nothing is loaded; the address is only noted for the test to read.
    copy(uri, record.navigated, std::size(record.navigated));
    return S_OK;
  }
};

// Holds one reference to its view, given up by Close or, failing that, by the destructor. A null
// view_ marks a closed controller. The view itself lives on while a caller still holds its own
// reference.
class Controller final : public Object<ICoreWebView2Controller> {
 public:
  Controller() : view_(made<WebView>()) {}
  ~Controller() override {
    if (view_) view_->Release();
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    record.bounds = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, INT64*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override {
    ++record.focused;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*, INT64*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, INT64*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, INT64*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown*, INT64*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    ++record.closed;
    view_->Release();
    // Cleared so that the destructor does not release the view a second time and get_CoreWebView2
    // can tell that the controller is closed.
    view_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    if (!view_) return E_UNEXPECTED;
    // The caller receives a reference of its own to release, apart from the one the controller
    // keeps.
    view_->AddRef();
    *webview = view_;
    return S_OK;
  }

 private:
  WebView* view_;
};

// Hands the handler a new `Made`, or only the failure, once the caller has returned.
template <class Made, class Handler>
void answer(Handler* handler, HRESULT result) {
  // The caller may drop its handler as soon as its call returns, so a reference is held until
  // Invoke is done.
  handler->AddRef();
  post([handler, result] {
    Made* object = SUCCEEDED(result) ? made<Made>() : nullptr;
    handler->Invoke(result, object);
    // Drops the reference from made, so a handler that wants the object must add its own during
    // Invoke. The count then goes from 1 to 2 and back to 1; without that it reaches 0 and the
    // object goes away.
    if (object) object->Release();
    handler->Release();
  });
}

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // The call itself succeeds even for failController: the failure arrives later through the
    // handler, with a null controller.
    answer<Controller>(handler, behaviour == Behaviour::failController ? E_FAIL : S_OK);
    return S_OK;
  }
};

}  // namespace

extern "C" {

// The loader finds the runtime's entry point by this name.
// NOLINTNEXTLINE(readability-identifier-naming)
__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int, LPCWSTR folder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Counted before the behaviour is looked at, so refused and unanswered calls are included.
  ++record.calls;
  // Noted separately because copy makes a null folder and an empty one look the same.
  record.folderGiven = folder != nullptr;
  copy(folder, record.folder, std::size(record.folder));
  // Fails at once and leaves the handler uncalled, unlike failEnvironment, where the call succeeds
  // and the handler gets the error.
  if (behaviour == Behaviour::refuse) return E_FAIL;
  if (behaviour == Behaviour::neverAnswer) {
    handler->AddRef();  // kept, as a hung runtime would
    return S_OK;
  }
  answer<Environment>(handler, behaviour == Behaviour::failEnvironment
                                   ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                                   : S_OK);
  return S_OK;
}

// A new behaviour starts a new record; only the objects still alive carry over.
__declspec(dllexport) void fakeBehave(Behaviour next) {
  behaviour = next;
  // Objects still alive will lower the count when they go: with two alive, a count reset to 0
  // would end at -2. Answers already queued are not cancelled.
  record = Record{.live = record.live, .devtools = -1};
}

// Points at the one record, which fakeBehave overwrites in place, so a pointer taken earlier also
// shows later changes.
__declspec(dllexport) const Record* fakeRecorded() {
  return &record;
}
}
