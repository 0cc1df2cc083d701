// Win32 backend of platform/shared_mapping.h: a named section of the paging
// file. The name lives as long as some process holds a handle or a view, so
// nothing is ever left behind and `examine` is not needed here.
#include "platform/shared_mapping.h"

#include <windows.h>

namespace lmx::platform {
namespace {

// 259 UTF-16 units and the terminator.
constexpr int kWideNameUnits = 260;

MappingResult failure(MappingOutcome outcome, DWORD error) { return {outcome, static_cast<uint32_t>(error)}; }

}  // namespace

MappingResult SharedMapping::create(const char* name, std::size_t size, ExistingObjectTest /*examine*/) {
    close();
    wchar_t wide_name[kWideNameUnits];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide_name, kWideNameUnits) == 0) {
        return failure(MappingOutcome::create_failed, GetLastError());
    }
    const auto size64 = static_cast<uint64_t>(size);
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size64 >> 32),
                                        static_cast<DWORD>(size64 & 0xFFFFFFFFu), wide_name);
    if (section == nullptr) return failure(MappingOutcome::create_failed, GetLastError());
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(section);
        return failure(MappingOutcome::already_exists, ERROR_ALREADY_EXISTS);
    }
    void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (view == nullptr) {
        const DWORD error = GetLastError();
        CloseHandle(section);
        return failure(MappingOutcome::map_failed, error);
    }
    view_ = static_cast<uint8_t*>(view);
    size_ = size;
    handle_ = reinterpret_cast<intptr_t>(section);
    return {MappingOutcome::created, 0};
}

void SharedMapping::close() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    view_ = nullptr;
    size_ = 0;
    handle_ = -1;
}

}  // namespace lmx::platform
