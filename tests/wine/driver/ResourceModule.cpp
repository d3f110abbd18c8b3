#include "tests/wine/driver/ResourceModule.h"

#include "tests/wine/driver/DriverError.h"
#include "tests/wine/driver/Utf.h"

namespace rigdriver {

ResourceModule::ResourceModule(const std::wstring& file)
    : module_(
          LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
    if (!module_) ThrowLastError("LoadLibraryExW(" + ToUtf8(file) + ")");
}

ResourceModule::~ResourceModule() { FreeLibrary(module_); }

}  // namespace rigdriver
