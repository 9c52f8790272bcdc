// Owners of the system handles the keeper service holds: each closes its handle once, on
// every way out.
#pragma once

#include <windows.h>

#include <utility>

namespace vorlentix::win32::service {

// A handle and the one function that closes it. `Invalid` is what the opening function
// returns on failure (null for most, INVALID_HANDLE_VALUE, -1, for some).
template <typename H, auto Close, LONG_PTR Invalid = 0>
class Owned {
public:
    Owned() = default;
    explicit Owned(H handle) : handle_(handle) {}
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, invalid())) {}
    Owned& operator=(Owned&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.handle_, invalid()));
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    H get() const { return handle_; }
    explicit operator bool() const { return handle_ != invalid(); }
    void reset(H handle = invalid())
    {
        if (handle_ != invalid())
            Close(handle_);
        handle_ = handle;
    }

private:
    static H invalid() { return reinterpret_cast<H>(Invalid); }
    H handle_ = invalid();
};

// Events, timers.
using Handle = Owned<HANDLE, ::CloseHandle>;
// FindFirstChangeNotificationW answers INVALID_HANDLE_VALUE when it fails.
using ChangeNotification = Owned<HANDLE, ::FindCloseChangeNotification, -1>;
// The service control manager and its services.
using ServiceHandle = Owned<SC_HANDLE, ::CloseServiceHandle>;
using EventSource = Owned<HANDLE, ::DeregisterEventSource>;
using RegistryKey = Owned<HKEY, ::RegCloseKey>;

} // namespace vorlentix::win32::service
