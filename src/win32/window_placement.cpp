/*
 * Keeps the main window's normal frame and maximised state as five REG_DWORD values under one key
 * of the current user, and reads them back on the next start. RegistryKey closes the opened key on
 * every return path. Both functions walk the same value names by index, so the order in kNames
 * fixes which edge each slot holds.
 */
#include "win32/window_placement.h"

#include <array>
#include <cstdint>

namespace vorlentix::win32 {
namespace {

constexpr wchar_t kKey[] = L"Software\\Vorlentix\\Window";
// Slots 0 to 3 are left, top, right and bottom; slot 4 is the maximised flag.
constexpr std::array<const wchar_t*, 5> kNames {L"Left", L"Top", L"Right", L"Bottom", L"Maximized"};

class RegistryKey {
public:
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey()
    {
        if (key_)
            RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

} // namespace

std::optional<WINDOWPLACEMENT> keptPlacement()
{
    HKEY opened = nullptr;
    // No key yet, as on a first run, means no kept placement.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return std::nullopt;
    const RegistryKey key(opened);
    std::array<DWORD, kNames.size()> values {};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        DWORD type = 0;
        // Only four bytes fit, so a larger value under the same name fails the read and the whole
        // placement is dropped.
        DWORD size = sizeof(DWORD);
        if (RegQueryValueExW(key.get(), kNames[i], nullptr, &type, reinterpret_cast<BYTE*>(&values[i]), &size)
                != ERROR_SUCCESS
            || type != REG_DWORD)
            return std::nullopt;
    }
    WINDOWPLACEMENT placement {};
    placement.length = sizeof placement;
    // Stored as DWORDs; a frame on a monitor left of or above the first has negative edges.
    placement.rcNormalPosition = {static_cast<LONG>(static_cast<std::int32_t>(values[0])),
                                  static_cast<LONG>(static_cast<std::int32_t>(values[1])),
                                  static_cast<LONG>(static_cast<std::int32_t>(values[2])),
                                  static_cast<LONG>(static_cast<std::int32_t>(values[3]))};
    // Any nonzero flag counts as maximised.
    placement.showCmd = values[4] ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    const RECT& frame = placement.rcNormalPosition;
    // An empty or inverted frame, or one that touches no monitor now, is not restored.
    if (frame.right - frame.left <= 0 || frame.bottom - frame.top <= 0
        || MonitorFromRect(&frame, MONITOR_DEFAULTTONULL) == nullptr)
        return std::nullopt;
    return placement;
}

void keepPlacement(HWND window)
{
    WINDOWPLACEMENT placement {};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(window, &placement))
        return;
    HKEY created = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &created, nullptr)
        != ERROR_SUCCESS)
        return;
    const RegistryKey key(created);
    const RECT& frame = placement.rcNormalPosition;
    // Hidden to the tray from a maximised window, the placement still says maximised.
    const bool maximized = placement.showCmd == SW_SHOWMAXIMIZED || (placement.flags & WPF_RESTORETOMAXIMIZED);
    // Negative edges keep their bits: a left edge of -200 is stored as 4294967096 and read back as
    // -200 through the int32 cast.
    const std::array<DWORD, kNames.size()> values {
        static_cast<DWORD>(frame.left), static_cast<DWORD>(frame.top), static_cast<DWORD>(frame.right),
        static_cast<DWORD>(frame.bottom), maximized ? 1u : 0u};
    for (std::size_t i = 0; i < kNames.size(); ++i)
        RegSetValueExW(key.get(), kNames[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&values[i]), sizeof(DWORD));
}

} // namespace vorlentix::win32
