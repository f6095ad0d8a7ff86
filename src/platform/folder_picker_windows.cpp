// The system's folder dialog (IFileOpenDialog picking folders), shown on the
// calling thread of the blocking pool.
#include <shobjidl.h>
#include <windows.h>

#include <utility>

#include "platform/folder_picker.hpp"

namespace qm::platform {

namespace {

// A COM interface pointer released with its owner.
template <class Interface>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  Interface* operator->() const { return pointer_; }
  Interface** put() { return &pointer_; }
  void** put_void() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

// COM for this thread, for as long as the dialog is up; a thread that runs
// COM in the other apartment model already keeps it running.
class ComScope {
 public:
  ComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// A dialog needs a desktop that someone sees and types on: not a service's
// hidden window station, and not while the session is locked or
// disconnected (the input desktop is then not this program's).
bool interactive_desktop() {
  USEROBJECTFLAGS flags{};
  if (!::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, nullptr) ||
      !(flags.dwFlags & WSF_VISIBLE))
    return false;
  HDESK input = ::OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (input == nullptr) return false;
  ::CloseDesktop(input);
  return true;
}

}  // namespace

std::optional<std::filesystem::path> pick_folder() {
  if (!interactive_desktop()) return std::nullopt;
  ComScope com;
  if (!com.usable()) return std::nullopt;

  Com<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                dialog.put_void())))
    return std::nullopt;
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options))) return std::nullopt;
  // Folders on the file system only: a library or a device has no path.
  if (FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST)))
    return std::nullopt;
  // Cancelling answers ERROR_CANCELLED, which is a failure like any other here.
  if (FAILED(dialog->Show(nullptr))) return std::nullopt;

  Com<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put()))) return std::nullopt;
  PWSTR chosen = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &chosen)) || chosen == nullptr) return std::nullopt;
  std::filesystem::path folder(chosen);
  ::CoTaskMemFree(chosen);
  if (folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace qm::platform
